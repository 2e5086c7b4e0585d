#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "main/HelpComponent.h"
#include "support/ComponentTesting.h"

// Without a display nothing is ever under the mouse, so the box can only be
// seen emptying itself; the tooltips themselves are shown in the windowed tests.

TEST (HelpComponent, IsAnEditableBoxNamedHelpThatRefreshesEvery123ms)
{
    ASSERT_TRUE (juce::Desktop::getInstance().getMainMouseSource().canHover());

    HelpComponent help;

    EXPECT_EQ (help.getName(), "Help");
    EXPECT_EQ (help.getPasswordCharacter(), 0);
    EXPECT_FALSE (help.isReadOnly());
    EXPECT_TRUE (help.isTimerRunning());
    EXPECT_EQ (help.getTimerInterval(), 123);
    EXPECT_TRUE (help.getText().isEmpty());
}

TEST (HelpComponent, TypedTextIsReplacedOnTheNextTick)
{
    HelpComponent help;
    help.setBounds (0, 0, 280, 100);
    help.setMultiLine (true, true);

    int changeMessages = 0;
    help.onTextChange = [&] { ++changeMessages; };

    help.insertTextAtCaret ("typed by the user");
    ASSERT_EQ (help.getText(), "typed by the user");

    // One tick of the timer puts the tip (here none) back.
    help.timerCallback();
    EXPECT_TRUE (help.getText().isEmpty());

    // The running timer does it by itself.
    help.insertTextAtCaret ("typed again");
    ASSERT_EQ (help.getText(), "typed again");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return help.getText().isEmpty(); }));

    // The box is refilled quietly: listeners hear of the user's typing, not of the tips.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (changeMessages, 2);
}
