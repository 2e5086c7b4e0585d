#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The "Remote Control" tab page of the main panel. */
class RemoteControl  : public juce::Component
{
public:
    RemoteControl();
    ~RemoteControl() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteControl)
};
