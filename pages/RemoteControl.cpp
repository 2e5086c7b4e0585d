#include "RemoteControl.h"

RemoteControl::RemoteControl()
{
    setSize (600, 400);
}

RemoteControl::~RemoteControl() = default;

void RemoteControl::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void RemoteControl::resized()
{
}
