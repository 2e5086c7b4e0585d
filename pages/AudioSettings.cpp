#include "AudioSettings.h"

AudioSettings::AudioSettings()
{
    setSize (600, 400);
}

AudioSettings::~AudioSettings() = default;

void AudioSettings::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void AudioSettings::resized()
{
}
