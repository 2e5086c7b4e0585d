#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The "Trigger Settings" tab page of the main panel. */
class TriggerSettings  : public juce::Component
{
public:
    TriggerSettings();
    ~TriggerSettings() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerSettings)
};
