/*
 * Builds the MIDI page (channel and pitch-bend selectors, a release-time slider and two ignore
 * toggles) and turns each user change into a call on the linked OutputComponent; this page sends
 * nothing over a serial link. Value setters used by program code pass dontSendNotification, so
 * they never reach comboBoxChanged, sliderValueChanged or buttonClicked. setMode disables the
 * whole page for pendaluxMode, and enableControls and disableControls then switch it only while
 * that mode is set. Combo item ids encode the values, so the combos must be filled before
 * resetControls selects by id.
 */
#include "MidiSettings.h"

#include "document/OutputComponent.h"
#include "document/TriggerInfo.h"
#include "main/WindowElements.h"

using WindowElements::setUpLabel;
using WindowElements::setUpComboBox;

namespace
{
    // Channel combo ids: Omni is id 1 and channel n is id n + 1, so channel 16 is id 17.
    // Pitch-bend ids 1 to 5 equal the semitone text shown, and 2 is the default.
    constexpr int omniChannelId = 1;
    constexpr int highestChannel = 16;
    constexpr int defaultPitchBendId = 2;
    constexpr int numPitchBendIds = 5;
}

//==============================================================================
MidiSettings::MidiSettings()
{
    channelLabel.reset (new juce::Label ("new label", TRANS("Channel")));
    addAndMakeVisible (channelLabel.get());
    setUpLabel (*channelLabel);
    // Bounds are fixed here rather than in resized.
    channelLabel->setBounds (96, 56, 64, 24);

    channelComboBox.reset (new juce::ComboBox ("channel combo box"));
    addAndMakeVisible (channelComboBox.get());
    channelComboBox->setTooltip (TRANS("This specifies the MIDI Channel number that the Pendalux or Korvane will respond to.\n"
                                       "\n"
                                       "When set to \"Omni\", all MIDI messages will be honored, regardless of channel number.\n"));
    setUpComboBox (*channelComboBox, this);
    channelComboBox->setBounds (160, 56, 112, 24);

    pitchComboBox.reset (new juce::ComboBox ("pitch combo box"));
    addAndMakeVisible (pitchComboBox.get());
    pitchComboBox->setTooltip (TRANS("The number of semi-tones up and down covered by the MIDI Pitch Bend message."));
    setUpComboBox (*pitchComboBox, this);
    pitchComboBox->setBounds (440, 56, 70, 24);

    pitchLabel.reset (new juce::Label ("new label", TRANS("Pitch Bend\n"
                                                          "Semitones")));
    addAndMakeVisible (pitchLabel.get());
    setUpLabel (*pitchLabel);
    pitchLabel->setBounds (352, 52, 79, 32);

    releaseSlider.reset (new juce::Slider ("release slider"));
    addAndMakeVisible (releaseSlider.get());
    releaseSlider->setTooltip (TRANS("This is the default release time, in milliseconds, for MIDI Note-Off events."));
    // 0 to 127 in whole steps; setReleaseTime relies on this range to keep loaded values inside
    // it.
    releaseSlider->setRange (0, 127, 1);
    releaseSlider->setSliderStyle (juce::Slider::LinearBar);
    releaseSlider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
    releaseSlider->addListener (this);
    releaseSlider->setBounds (160, 112, 144, 24);

    releaseLabel.reset (new juce::Label ("new label", TRANS("Release Time")));
    addAndMakeVisible (releaseLabel.get());
    setUpLabel (*releaseLabel);
    releaseLabel->setBounds (64, 112, 96, 24);

    ignoreVelocityToggleButton.reset (new juce::ToggleButton ("ignore velocity toggle button"));
    addAndMakeVisible (ignoreVelocityToggleButton.get());
    ignoreVelocityToggleButton->setTooltip (TRANS("When checked, MIDI Note-On velocity will be ignored and audio will be played as if the volume is 127 (max)."));
    ignoreVelocityToggleButton->setButtonText (TRANS("Ignore Velocity"));
    ignoreVelocityToggleButton->addListener (this);
    ignoreVelocityToggleButton->setBounds (128, 163, 136, 24);

    ignoreOffToggleButton.reset (new juce::ToggleButton ("ignore off toggle button"));
    addAndMakeVisible (ignoreOffToggleButton.get());
    ignoreOffToggleButton->setTooltip (TRANS("When checked, MIDI Note-Off messages will be ignored."));
    ignoreOffToggleButton->setButtonText (TRANS("Ignore Note-Off Messages"));
    ignoreOffToggleButton->addListener (this);
    ignoreOffToggleButton->setBounds (328, 163, 200, 24);

    setSize (600, 400);

    // Combo items carry their meaning in their ids and are not translated.
    channelComboBox->addItem ("Omni", omniChannelId);

    // Channel 1 gets id 2 and channel 16 id 17, one above its number, which leaves id 1 for Omni.
    for (int channel = 1; channel <= highestChannel; ++channel)
        channelComboBox->addItem (juce::String (channel), channel + 1);

    for (int id = 1; id <= numPitchBendIds; ++id)
        pitchComboBox->addItem (juce::String (id), id);

    // Must run after the items exist; before that, selecting ids 1 and 2 would match nothing.
    resetControls();

    // No setMode() here: every control stays enabled until the main panel applies a mode.
    outputComponent = nullptr;
    mode = korvaneStereoMode;
}

MidiSettings::~MidiSettings()
{
    // Releases the controls in creation order rather than in the reverse declaration order the
    // members would otherwise use.
    channelLabel = nullptr;
    channelComboBox = nullptr;
    pitchComboBox = nullptr;
    pitchLabel = nullptr;
    releaseSlider = nullptr;
    releaseLabel = nullptr;
    ignoreVelocityToggleButton = nullptr;
    ignoreOffToggleButton = nullptr;
}

//==============================================================================
void MidiSettings::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void MidiSettings::resized()
{
    // Every control has fixed bounds, set in the constructor.
}

//==============================================================================
void MidiSettings::setOutputComponent (OutputComponent* newOutputComponent)
{
    outputComponent = newOutputComponent;

    if (outputComponent != nullptr)
        outputComponent->setMidiSettings (this);
}

void MidiSettings::setMode (int newMode)
{
    mode = newMode;
    // Every mode except pendaluxMode enables the whole page, and pendaluxMode disables all of it.
    setControlsEnabled (mode != pendaluxMode);
}

void MidiSettings::resetControls()
{
    channelComboBox->setSelectedId (omniChannelId, juce::dontSendNotification);
    releaseSlider->setValue (0, juce::dontSendNotification);
    ignoreVelocityToggleButton->setToggleState (false, juce::dontSendNotification);
    ignoreOffToggleButton->setToggleState (false, juce::dontSendNotification);
    pitchComboBox->setSelectedId (defaultPitchBendId, juce::dontSendNotification);
}

void MidiSettings::enableControls()
{
    // Acts only in pendaluxMode, where setMode left the page disabled; in any other mode the page
    // keeps the enablement setMode gave it.
    if (mode == pendaluxMode)
        setControlsEnabled (true);
}

void MidiSettings::disableControls()
{
    if (mode == pendaluxMode)
        setControlsEnabled (false);
}

// Labels switch together with their controls, so the whole page greys out at once.
void MidiSettings::setControlsEnabled (bool shouldBeEnabled)
{
    channelLabel->setEnabled (shouldBeEnabled);
    channelComboBox->setEnabled (shouldBeEnabled);
    pitchComboBox->setEnabled (shouldBeEnabled);
    pitchLabel->setEnabled (shouldBeEnabled);
    releaseSlider->setEnabled (shouldBeEnabled);
    releaseLabel->setEnabled (shouldBeEnabled);
    ignoreVelocityToggleButton->setEnabled (shouldBeEnabled);
    ignoreOffToggleButton->setEnabled (shouldBeEnabled);
}

int MidiSettings::getMidiFlags() const
{
    int midiFlags = 0;

    // The two toggles map one to one onto ignoreVelocityFlag and ignoreNoteOffFlag; no other bit
    // is set here.
    if (ignoreVelocityToggleButton->getToggleState())
        midiFlags |= ignoreVelocityFlag;

    if (ignoreOffToggleButton->getToggleState())
        midiFlags |= ignoreNoteOffFlag;

    return midiFlags;
}

//==============================================================================
bool MidiSettings::setMidiFlags (int newFlags)
{
    // Only the two toggle flags are tested; other bits in newFlags, such as serialMidiFlag, leave
    // no trace on the page.
    ignoreVelocityToggleButton->setToggleState ((newFlags & ignoreVelocityFlag) != 0, juce::dontSendNotification);
    ignoreOffToggleButton->setToggleState ((newFlags & ignoreNoteOffFlag) != 0, juce::dontSendNotification);
    return true;
}

bool MidiSettings::selectChannel (int channel)
{
    // No lower bound: a negative channel selects an id that no item has, and the
    // combo then shows nothing, as a file's "#MCHN" line with such a value asks.
    if (channel <= highestChannel)
        channelComboBox->setSelectedId (channel + 1, juce::dontSendNotification);

    return true;
}

bool MidiSettings::selectPitchBendId (int id)
{
    // Ids above 5 change nothing, and an id of 0 or less matches no item.
    if (id <= numPitchBendIds)
        pitchComboBox->setSelectedId (id, juce::dontSendNotification);

    return true;
}

bool MidiSettings::setReleaseTime (int value)
{
    // The slider keeps the value within 0 to 127.
    releaseSlider->setValue (value, juce::dontSendNotification);
    return true;
}

//==============================================================================
void MidiSettings::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    // Without a linked document view, a user change only moves the control.
    if (outputComponent == nullptr)
        return;

    if (comboBoxThatHasChanged == channelComboBox.get())
        outputComponent->setMidiChannel (channelComboBox->getSelectedId());
    else if (comboBoxThatHasChanged == pitchComboBox.get())
        outputComponent->setPitchBend (pitchComboBox->getSelectedId());
}

void MidiSettings::sliderValueChanged (juce::Slider* sliderThatWasMoved)
{
    if (outputComponent == nullptr)
        return;

    if (sliderThatWasMoved == releaseSlider.get())
        outputComponent->setMidiRelease (static_cast<int> (releaseSlider->getValue()));
}

void MidiSettings::buttonClicked (juce::Button* buttonThatWasClicked)
{
    if (outputComponent == nullptr)
        return;

    // Both toggles share one handler, so each click rewrites both flags together.
    if (buttonThatWasClicked != ignoreVelocityToggleButton.get()
         && buttonThatWasClicked != ignoreOffToggleButton.get())
        return;

    // On the Pendalux a "#MIDI" line also says that the serial port speaks MIDI.
    outputComponent->setMidiFlags (getMidiFlags() | (mode == pendaluxMode ? serialMidiFlag : 0));
}
