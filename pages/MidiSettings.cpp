#include "MidiSettings.h"

MidiSettings::MidiSettings()
{
    setSize (600, 400);
}

MidiSettings::~MidiSettings() = default;

void MidiSettings::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void MidiSettings::resized()
{
}
