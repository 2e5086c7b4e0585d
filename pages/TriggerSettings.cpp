#include "TriggerSettings.h"

TriggerSettings::TriggerSettings()
{
    setSize (600, 400);
}

TriggerSettings::~TriggerSettings() = default;

void TriggerSettings::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void TriggerSettings::resized()
{
}
