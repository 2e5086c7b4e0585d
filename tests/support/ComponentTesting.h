#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TestTiming.h"

//==============================================================================
/** Runs the message loop until the condition holds; false when the time-out passed first. */
bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMs = longWaitMs());

/** The first component below the parent, depth first, of the type and (when given) matching. */
template <typename Type>
Type* findDescendant (juce::Component& parent, std::function<bool (Type&)> matches = nullptr)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<Type*> (child))
            if (matches == nullptr || matches (*c))
                return c;

        if (auto* found = findDescendant<Type> (*child, matches))
            return found;
    }

    return nullptr;
}

/** The modal component in front, if any. */
juce::Component* topModalComponent();

/** Waits until the window is on the screen and the window manager has stopped moving it:
    the X server shows it, where the framework believes it to be. */
::testing::AssertionResult waitForSettledWindow (juce::Component& window);

/** Clicks a toggle as a user does: the click arrives through the message loop,
    toggles the button and then tells its listeners. */
void clickToggle (juce::Button& button);

/** Checks the settings every label of the window shares: a plain "Regular" font of
    the given height, centred-left, not editable, and the colours of its editor. */
::testing::AssertionResult isWindowLabel (const juce::Label& label, float fontHeight = 15.0f);

/** Checks that the main panel's four tabs share its 642-pixel bar evenly, edge to
    edge: each asks for 642 / 4 + 10 = 170 and all are scaled down together to 160.
    Tabs measured from their names, as the framework's own look does, fail. */
::testing::AssertionResult hasEvenPanelTabs (const juce::TabbedComponent& tabs);
