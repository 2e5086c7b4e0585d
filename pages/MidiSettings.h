#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The "MIDI Settings" tab page of the main panel. */
class MidiSettings  : public juce::Component
{
public:
    MidiSettings();
    ~MidiSettings() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiSettings)
};
