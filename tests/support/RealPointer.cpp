#include "RealPointer.h"

#include "AppProcess.h"

namespace RealPointer
{
    void moveTo (juce::Point<int> screenPosition)
    {
        runCommand ({ "xdotool", "mousemove", juce::String (screenPosition.x), juce::String (screenPosition.y) });
    }

    void setButtonDown (bool down)
    {
        runCommand ({ "xdotool", down ? "mousedown" : "mouseup", "1" });
    }

    ::testing::AssertionResult pointAt (juce::Component& target, juce::Point<int> localPosition)
    {
        auto isUnderPointer = [&target]
        {
            auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
            return under == &target || (under != nullptr && target.isParentOf (under)
                                                           && dynamic_cast<juce::TooltipClient*> (under) == nullptr);
        };

        const Deadline deadline;

        for (int attempt = 0; ! deadline.hasPassed(); ++attempt)
        {
            moveTo (target.localPointToGlobal (localPosition) + juce::Point<int> (attempt % 2, 0));

            if (runMessageLoopUntil (isUnderPointer, 500))
                return ::testing::AssertionSuccess();
        }

        return ::testing::AssertionFailure() << "the pointer never reached " << target.getName();
    }

    ::testing::AssertionResult pointAt (juce::Component& target)
    {
        return pointAt (target, target.getLocalBounds().getCentre());
    }

    ::testing::AssertionResult click (juce::Component& target)
    {
        auto result = pointAt (target);

        if (result)
            runCommand ({ "xdotool", "click", "1" });

        return result;
    }
}
