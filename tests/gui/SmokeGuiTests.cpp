/*
 * Checks that the GUI test run has at least one display to draw on.
 */
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

TEST (SmokeGui, HasDisplay)
{
    EXPECT_GT (juce::Desktop::getInstance().getDisplays().displays.size(), 0);
}
