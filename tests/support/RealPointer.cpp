/*
 * Drives the X pointer with xdotool commands and checks, through the framework's main mouse
 * source, that the framework has seen where the pointer went. moveTo and setButtonDown each run
 * one command and turn its result into a test assertion. pointAt repeats moves and runs the
 * message loop until the component under the mouse is the target or a child of it without its own
 * tooltip; click builds on pointAt. describeState gathers the framework's and the display's view
 * into the text that ends a failed pointAt.
 */
#include "RealPointer.h"

#include "AppProcess.h"
#include "XDisplayState.h"

namespace
{
    juce::String describeComponent (const juce::Component* c)
    {
        if (c == nullptr)
            return "nothing";

        // A component with no name falls back to its component ID; when both are empty it is
        // reported as unnamed, and either way its screen bounds follow.
        auto name = c->getName().isNotEmpty() ? c->getName() : c->getComponentID();
        return (name.isNotEmpty() ? "\"" + name + "\"" : juce::String ("an unnamed component"))
                 + " (" + c->getScreenBounds().toString() + ")";
    }
}

namespace RealPointer
{
    ::testing::AssertionResult moveTo (juce::Point<int> screenPosition)
    {
        // The coordinates are screen pixels, passed to xdotool as decimal text.
        const auto result = runCommandWithResult ({ "xdotool", "mousemove", juce::String (screenPosition.x),
                                                                            juce::String (screenPosition.y) });
        if (result.succeeded())
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << result.describe();
    }

    ::testing::AssertionResult setButtonDown (bool down)
    {
        // Button 1 is the left button, and xdotool presses or releases it wherever the pointer is
        // at that moment.
        const auto result = runCommandWithResult ({ "xdotool", down ? "mousedown" : "mouseup", "1" });

        if (result.succeeded())
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << result.describe();
    }

    juce::String describeState (juce::Component& target)
    {
        juce::StringArray lines;
        auto* peer = target.getPeer();
        const auto mouse = juce::Desktop::getInstance().getMainMouseSource();

        juce::String framework = "framework: the target at " + target.getScreenBounds().toString();

        if (peer != nullptr)
        {
            framework << ", its window at " << peer->getBounds().toString();

            // The frame is reported only when the peer has one.
            if (const auto frame = peer->getFrameSizeIfPresent())
                framework << " inside a frame of " << frame->getLeft() << ", " << frame->getTop() << ", "
                          << frame->getRight() << ", " << frame->getBottom() << " (left, top, right, bottom)";
        }
        else
        {
            framework << ", not on the desktop";
        }

        lines.add (framework);
        lines.add ("framework: pointer last seen at " + mouse.getScreenPosition().roundToInt().toString()
                     + " over " + describeComponent (mouse.getComponentUnderMouse())
                     + (mouse.isDragging() ? ", dragging" : ""));

        // The display's own lines come last; the peer handed over is null when the target is not
        // on the desktop.
        lines.addArray (XDisplayState::describe (peer));
        return lines.joinIntoString ("\n");
    }

    ::testing::AssertionResult pointAt (juce::Component& target, juce::Point<int> localPosition)
    {
        auto isUnderPointer = [&target]
        {
            auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
            // A descendant that is a TooltipClient does not count, so the pointer has to rest on
            // the target or on a plain part of it.
            return under == &target || (under != nullptr && target.isParentOf (under)
                                                           && dynamic_cast<juce::TooltipClient*> (under) == nullptr);
        };

        const Deadline deadline;
        juce::Point<int> position;
        juce::String firstFailure;
        int numMoves = 0, numFailedMoves = 0;

        for (int attempt = 0; ! deadline.hasPassed(); ++attempt)
        {
            // The point is recomputed on every attempt so that a window that has moved is
            // followed, and odd attempts add one pixel in x so that two moves in a row never go to
            // the same point. For example, local (10, 5) in a component at screen (100, 200)
            // alternates between (110, 205) and (111, 205).
            position = target.localPointToGlobal (localPosition) + juce::Point<int> (attempt % 2, 0);
            const auto moved = moveTo (position);
            ++numMoves;

            if (! moved)
            {
                ++numFailedMoves;

                // Only the first failure's message is kept. A failed move does not end the loop,
                // because the wait below still runs after it.
                if (firstFailure.isEmpty())
                    firstFailure = moved.message();
            }

            // Each attempt hands the wait a limit of 500, while the outer deadline bounds the
            // whole loop.
            if (runMessageLoopUntil (isUnderPointer, 500))
                return ::testing::AssertionSuccess();
        }

        auto failure = ::testing::AssertionFailure();
        failure << "the pointer never reached " << describeComponent (&target) << " after " << numMoves
                << " moves, the last to " << position.toString() << "\n";

        if (numFailedMoves > 0)
            failure << numFailedMoves << " of the moves failed, the first: " << firstFailure << "\n";

        return failure << describeState (target);
    }

    ::testing::AssertionResult pointAt (juce::Component& target)
    {
        return pointAt (target, target.getLocalBounds().getCentre());
    }

    ::testing::AssertionResult click (juce::Component& target)
    {
        // The click is sent only after the framework has seen the pointer over the target; on
        // success, pointAt's result is returned unchanged.
        auto result = pointAt (target);

        if (! result)
            return result;

        const auto clicked = runCommandWithResult ({ "xdotool", "click", "1" });

        if (clicked.succeeded())
            return result;

        return ::testing::AssertionFailure() << clicked.describe();
    }
}
