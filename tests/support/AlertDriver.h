#pragma once

#include "ComponentTesting.h"

//==============================================================================
/** The alert window on the desktop now, if any. */
juce::AlertWindow* findAlertWindow();

/**
    Answers the next alert windows as a user would: each time one appears, it
    records its title and message and clicks the button with the given text.
    Works also for the modal alerts that run their own loop, since it answers
    from a timer on the message thread.
*/
class AlertAnswerer  : private juce::Timer
{
public:
    explicit AlertAnswerer (juce::String buttonToClick);
    ~AlertAnswerer() override;

    /** The titles and messages ("title. message") of the alerts answered so far. */
    juce::StringArray answered;

private:
    void timerCallback() override;

    juce::String buttonText;
    juce::Component::SafePointer<juce::AlertWindow> lastAnswered;
};
