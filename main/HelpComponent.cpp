#include "HelpComponent.h"

//==============================================================================
HelpComponent::HelpComponent()
    : juce::TextEditor ("Help", 0)
{
    // A touch screen has no pointer resting over a control, so there is
    // nothing to follow.
    if (juce::Desktop::getInstance().getMainMouseSource().canHover())
        startTimer (refreshIntervalMs);
}

HelpComponent::~HelpComponent()
{
    stopTimer();
}

//==============================================================================
void HelpComponent::timerCallback()
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto* component = source.isMouse() ? source.getComponentUnderMouse() : nullptr;

    juce::String newText;

    if (auto* client = dynamic_cast<juce::TooltipClient*> (component))
        if (! component->isCurrentlyBlockedByAnotherModalComponent())
            newText = client->getTooltip();

    // Leave the editor alone while the tip stays the same, so that it is
    // neither rebuilt nor repainted and keeps its scroll position.
    if (newText != getText())
        setText (newText, false);
}
