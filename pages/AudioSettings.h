#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The "Audio Settings" tab page of the main panel. */
class AudioSettings  : public juce::Component
{
public:
    AudioSettings();
    ~AudioSettings() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettings)
};
