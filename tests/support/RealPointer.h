#pragma once

#include "ComponentTesting.h"

//==============================================================================
/**
    The X pointer of the virtual display, driven from outside as a user's mouse is
    (xdotool). Moving it this way leaves the framework to find out by itself which
    component is under it, as it does for a real mouse.
*/
namespace RealPointer
{
    /** Moves the pointer to a point of the screen; a failure says why xdotool could not. */
    ::testing::AssertionResult moveTo (juce::Point<int> screenPosition);

    /** Presses or releases the left button where the pointer is. */
    ::testing::AssertionResult setButtonDown (bool down);

    /** Moves the pointer onto a point of the component and waits until the desktop sees
        it over the component, or over a part of it that has no tooltip of its own. A
        window that has just been mapped can miss a motion, so the move is repeated, a
        pixel apart, until it is seen; false when the long wait runs out first.
    */
    ::testing::AssertionResult pointAt (juce::Component& target, juce::Point<int> localPosition);
    ::testing::AssertionResult pointAt (juce::Component& target);

    /** Points at the middle of the component and clicks the left button once. */
    ::testing::AssertionResult click (juce::Component& target);

    /** What the framework and the X server each know about the pointer and the
        component's window: where the server has the pointer and which window is under
        it, whether another client holds a grab, where the window really is and whether
        it can be seen, and where the framework believes the window and the component
        to be. Every failure of pointAt() ends with it.
    */
    juce::String describeState (juce::Component& target);
}
