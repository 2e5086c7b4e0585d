/*
 * Checks that a JUCE TextEditor stores and returns text with no display attached.
 */
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

TEST (Smoke, ComponentsWorkWithoutDisplay)
{
    juce::TextEditor editor;
    editor.setMultiLine (true);
    editor.setText ("hello");
    EXPECT_EQ (editor.getText(), "hello");
}
