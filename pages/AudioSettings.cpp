/*
 * Builds the audio page's eight volume sliders, four input-mix toggles and the Live Control and
 * Amp Power toggles. Each user change goes first to the linked OutputComponent and then, while
 * liveControl is set and a Communicator is stored, to the board. getVolumeSliders, getVolumeLabels
 * and getMixToggleButtons turn the numbered members into fixed-size arrays, so handlers and
 * setters work by index, with the array position giving the output number or the flag bit. Setters
 * called by program code pass dontSendNotification, so they never reach the handlers.
 */
#include "AudioSettings.h"

#include "document/OutputComponent.h"
#include "document/TriggerInfo.h"
#include "main/WindowElements.h"
#include "serial/Communicator.h"

#include <algorithm>
#include <iterator>

using WindowElements::setUpLabel;

namespace
{
    // Volume bounds in dB shared by all eight sliders; setVolumeSlider relies on the slider to
    // keep stored values inside them.
    constexpr double minimumVolume = -50.0;
    constexpr double maximumVolume = 10.0;

    // The slider steps in whole dB, so values read back are integral; the text box on the left is
    // editable, not read-only, and 80 by 20 pixels. Registering the page as listener is what
    // routes user moves to sliderValueChanged.
    void setUpVolumeSlider (juce::Slider& slider, const juce::String& tooltip, juce::Slider::Listener* listener)
    {
        slider.setTooltip (tooltip);
        slider.setRange (minimumVolume, maximumVolume, 1);
        slider.setSliderStyle (juce::Slider::LinearBar);
        slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
        slider.addListener (listener);
    }

    // Sets only the tooltip, caption and listener; the toggle's state is set later by
    // resetControls.
    void setUpToggleButton (juce::ToggleButton& button, const juce::String& tooltip,
                            const juce::String& text, juce::Button::Listener* listener)
    {
        button.setTooltip (tooltip);
        button.setButtonText (text);
        button.addListener (listener);
    }
}

//==============================================================================
AudioSettings::AudioSettings()
{
    volumeSlider1.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider1.get());
    setUpVolumeSlider (*volumeSlider1, TRANS("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair."), this);

    volumeLabel1.reset (new juce::Label ("new label", TRANS("Output 1 Volume (dB)")));
    addAndMakeVisible (volumeLabel1.get());
    setUpLabel (*volumeLabel1);

    volumeSlider2.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider2.get());
    setUpVolumeSlider (*volumeSlider2, TRANS("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair."), this);

    volumeLabel2.reset (new juce::Label ("new label", TRANS("Output 2 Volume (dB)")));
    addAndMakeVisible (volumeLabel2.get());
    setUpLabel (*volumeLabel2);

    volumeSlider3.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider3.get());
    setUpVolumeSlider (*volumeSlider3, TRANS("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair."), this);

    volumeLabel3.reset (new juce::Label ("new label", TRANS("Output 3 Volume (dB)")));
    addAndMakeVisible (volumeLabel3.get());
    setUpLabel (*volumeLabel3);

    volumeSlider4.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider4.get());
    setUpVolumeSlider (*volumeSlider4, TRANS("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair."), this);

    volumeLabel4.reset (new juce::Label ("new label", TRANS("Output 4 Volume (dB)")));
    addAndMakeVisible (volumeLabel4.get());
    setUpLabel (*volumeLabel4);

    volumeSlider5.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider5.get());
    setUpVolumeSlider (*volumeSlider5, TRANS("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair."), this);

    volumeLabel5.reset (new juce::Label ("new label", TRANS("Output 5 Volume (dB)")));
    addAndMakeVisible (volumeLabel5.get());
    setUpLabel (*volumeLabel5);

    volumeSlider6.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider6.get());
    setUpVolumeSlider (*volumeSlider6, TRANS("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair."), this);

    volumeLabel6.reset (new juce::Label ("new label", TRANS("Output 6 Volume (dB)")));
    addAndMakeVisible (volumeLabel6.get());
    setUpLabel (*volumeLabel6);

    volumeSlider7.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider7.get());
    setUpVolumeSlider (*volumeSlider7, TRANS("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair."), this);

    volumeLabel7.reset (new juce::Label ("new label", TRANS("Output 7 Volume (dB)")));
    addAndMakeVisible (volumeLabel7.get());
    setUpLabel (*volumeLabel7);

    volumeSlider8.reset (new juce::Slider ("new slider"));
    addAndMakeVisible (volumeSlider8.get());
    setUpVolumeSlider (*volumeSlider8, TRANS("The gain (or attenuation) that will be applied to the  audio mixed to this output or output pair."), this);

    volumeLabel8.reset (new juce::Label ("new label", TRANS("Output 8 Volume (dB)")));
    addAndMakeVisible (volumeLabel8.get());
    setUpLabel (*volumeLabel8);

    // getMixToggleButtons lists these four in creation order, and that order is the bit order of
    // the input-mix flags: bit 0 for "1/2" up to bit 3 for "7/8".
    mixToggleButton1.reset (new juce::ToggleButton ("new toggle button"));
    addAndMakeVisible (mixToggleButton1.get());
    setUpToggleButton (*mixToggleButton1,
                       TRANS("Korvane only.\n"
                             "\n"
                             "When checked, the audio input pair will be mixed into the output pair 1 and 2."),
                       TRANS("1/2"), this);

    mixToggleButton2.reset (new juce::ToggleButton ("new toggle button"));
    addAndMakeVisible (mixToggleButton2.get());
    setUpToggleButton (*mixToggleButton2,
                       TRANS("Korvane only.\n"
                             "\n"
                             "When checked, the audio input pair will be mixed into the output pair 3 and 4."),
                       TRANS("3/4"), this);

    mixToggleButton3.reset (new juce::ToggleButton ("new toggle button"));
    addAndMakeVisible (mixToggleButton3.get());
    setUpToggleButton (*mixToggleButton3,
                       TRANS("Korvane only.\n"
                             "\n"
                             "When checked, the audio input pair will be mixed into the output pair 5 and 6."),
                       TRANS("5/6"), this);

    mixToggleButton4.reset (new juce::ToggleButton ("new toggle button"));
    addAndMakeVisible (mixToggleButton4.get());
    setUpToggleButton (*mixToggleButton4,
                       TRANS("Korvane only.\n"
                             "\n"
                             "When checked, the audio input pair will be mixed into the output pair 7 and 8."),
                       TRANS("7/8"), this);

    mixLabel.reset (new juce::Label ("new label", TRANS("Audio IN mixed to Out")));
    addAndMakeVisible (mixLabel.get());
    setUpLabel (*mixLabel);

    // Live Control only decides whether changes are also sent to the board; it never changes the
    // document.
    liveToggleButton.reset (new juce::ToggleButton ("live toggle button"));
    addAndMakeVisible (liveToggleButton.get());
    setUpToggleButton (*liveToggleButton,
                       TRANS("If a serial port is available and this box is checked, then all changes made on this tab will also be sent to the Pendalux or Korvane and you will hear the results immediately.\n"
                             "\n"
                             "This toggle is not available if there is no active serial port open or available."),
                       TRANS("Live Control"), this);

    ampToggleButton.reset (new juce::ToggleButton ("amp toggle button"));
    addAndMakeVisible (ampToggleButton.get());
    setUpToggleButton (*ampToggleButton,
                       TRANS("Pendalux only!\n"
                             "\n"
                             "Use this toggle to enable power to the Pendalux's on-board mono audio amplifier.\n"
                             "\n"
                             "When using the Pendalux's audio amp, limit your power supply input voltage to 9V or less to avoid overheating the 5V regulator, or bypass the regulator by closing the solder jumper and providing 5V to the serial connector ."),
                       TRANS("Amp Power"), this);

    // setSize can call resized, which dereferences every control, so it comes only after all of
    // them exist.
    setSize (600, 400);

    // Puts every value in its neutral state without notifying, so construction writes no document
    // line and sends no frame.
    resetControls();

    // Neither link is set yet, so until setOutputComponent and setCommunicator are called the
    // handlers change only the controls themselves.
    outputComponent = nullptr;
    communicator = nullptr;
    mode = korvaneStereoMode;
    // Applies the Korvane stereo enablement to the new controls; setMode assigns mode again
    // itself.
    setMode (korvaneStereoMode);

    liveControl = false;
    // The toggle stays disabled until setLiveControlEnabled (true) is called.
    liveToggleButton->setEnabled (false);
}

AudioSettings::~AudioSettings()
{
    // Releases each control in creation order; without these lines the unique_ptr members would be
    // destroyed in reverse declaration order after this body.
    volumeSlider1 = nullptr;
    volumeLabel1 = nullptr;
    volumeSlider2 = nullptr;
    volumeLabel2 = nullptr;
    volumeSlider3 = nullptr;
    volumeLabel3 = nullptr;
    volumeSlider4 = nullptr;
    volumeLabel4 = nullptr;
    volumeSlider5 = nullptr;
    volumeLabel5 = nullptr;
    volumeSlider6 = nullptr;
    volumeLabel6 = nullptr;
    volumeSlider7 = nullptr;
    volumeLabel7 = nullptr;
    volumeSlider8 = nullptr;
    volumeLabel8 = nullptr;
    mixToggleButton1 = nullptr;
    mixToggleButton2 = nullptr;
    mixToggleButton3 = nullptr;
    mixToggleButton4 = nullptr;
    mixLabel = nullptr;
    liveToggleButton = nullptr;
    ampToggleButton = nullptr;
}

//==============================================================================
void AudioSettings::paint (juce::Graphics& g)
{
    // The same background fill as the MIDI page.
    g.fillAll (juce::Colour (0xff323e44));
}

void AudioSettings::resized()
{
    // Fixed layout for the 600 by 400 page: outputs 1 to 4 in a column at x 173 and 5 to 8 at x
    // 417, each label 24 pixels above its slider and rows about 52 pixels apart. The mix row sits
    // at y 236 and the two global toggles on the left.
    volumeSlider1->setBounds (173, 39, 176, 24);
    volumeLabel1->setBounds (169, 15, 150, 24);
    volumeSlider2->setBounds (173, 91, 176, 24);
    volumeLabel2->setBounds (169, 67, 150, 24);
    volumeSlider3->setBounds (173, 144, 176, 24);
    volumeLabel3->setBounds (167, 120, 150, 24);
    volumeSlider4->setBounds (173, 196, 176, 24);
    volumeLabel4->setBounds (168, 172, 150, 24);
    volumeSlider5->setBounds (417, 38, 176, 24);
    volumeLabel5->setBounds (413, 14, 150, 24);
    volumeSlider6->setBounds (417, 90, 176, 24);
    volumeLabel6->setBounds (413, 66, 150, 24);
    volumeSlider7->setBounds (417, 143, 176, 24);
    volumeLabel7->setBounds (411, 119, 150, 24);
    volumeSlider8->setBounds (417, 195, 176, 24);
    volumeLabel8->setBounds (412, 171, 150, 24);
    mixToggleButton1->setBounds (333, 236, 72, 24);
    mixToggleButton2->setBounds (405, 236, 72, 24);
    mixToggleButton3->setBounds (476, 236, 71, 24);
    mixToggleButton4->setBounds (544, 236, 71, 24);
    mixLabel->setBounds (170, 236, 160, 24);
    liveToggleButton->setBounds (32, 38, 112, 24);
    ampToggleButton->setBounds (32, 73, 150, 24);
}

//==============================================================================
void AudioSettings::setOutputComponent (OutputComponent* newOutputComponent)
{
    // The back-link lets the document view push loaded values into this page through the value
    // setters; a null pointer clears the link and calls nothing.
    outputComponent = newOutputComponent;

    if (outputComponent != nullptr)
        outputComponent->setAudioSettings (this);
}

void AudioSettings::setLiveControlEnabled (bool shouldBeEnabled)
{
    // Only enablement changes: a toggle that is on stays on, and liveControl keeps its value.
    liveToggleButton->setEnabled (shouldBeEnabled);
}

void AudioSettings::setMode (int newMode)
{
    // Stored before the check, so getMode returns even an unknown mode.
    mode = newMode;

    // For an unknown mode every control keeps its current enablement.
    if (! InitFile::isKnownMode (mode))
        return;

    const int numOutputs = getNumOutputs (mode);
    const auto sliders = getVolumeSliders();
    const auto labels = getVolumeLabels();

    // Output i + 1 is enabled only when i is below the mode's output count; with a count of 4,
    // sliders and labels 1 to 4 are enabled and 5 to 8 disabled.
    for (int i = 0; i < 8; ++i)
    {
        sliders[(size_t) i]->setEnabled (i < numOutputs);
        labels[(size_t) i]->setEnabled (i < numOutputs);
    }

    // The input mix belongs to every mode except pendaluxMode and Amp Power only to pendaluxMode,
    // so for a known mode the two groups are enabled oppositely.
    for (auto* toggle : getMixToggleButtons())
        toggle->setEnabled (mode != pendaluxMode);

    mixLabel->setEnabled (mode != pendaluxMode);
    ampToggleButton->setEnabled (mode == pendaluxMode);
}

void AudioSettings::resetControls()
{
    // Zero dB lies inside the -50 to 10 range, so nothing is clamped.
    for (auto* slider : getVolumeSliders())
        slider->setValue (0, juce::dontSendNotification);

    for (auto* toggle : getMixToggleButtons())
        toggle->setToggleState (false, juce::dontSendNotification);

    liveToggleButton->setToggleState (false, juce::dontSendNotification);
    ampToggleButton->setToggleState (false, juce::dontSendNotification);
    // Clears the sending flag as well, because the toggle's notification-free change never reaches
    // buttonClicked.
    liveControl = false;
}

//==============================================================================
bool AudioSettings::setVolumeSlider (int index, int dB)
{
    // isPositiveAndBelow accepts 0 to 7, so index 2 sets output 3 and an index of 8 or -1 is
    // ignored; the result is true either way.
    if (juce::isPositiveAndBelow (index, 8))
        getVolumeSliders()[(size_t) index]->setValue (dB, juce::dontSendNotification);

    return true;
}

bool AudioSettings::setInputMixToggles (int mixFlags)
{
    const auto toggles = getMixToggleButtons();

    // Toggle n follows bit n: mixFlags 5 (binary 0101) turns on "1/2" and "5/6" and turns the
    // other two off. Bits above 3 are never tested.
    for (size_t bit = 0; bit < toggles.size(); ++bit)
        toggles[bit]->setToggleState ((mixFlags & (1 << bit)) != 0, juce::dontSendNotification);

    return true;
}

bool AudioSettings::setAmpPowerToggle (bool on)
{
    ampToggleButton->setToggleState (on, juce::dontSendNotification);
    return true;
}

int AudioSettings::getInputMixFlags() const
{
    const auto toggles = getMixToggleButtons();
    int mixFlags = 0;

    // The inverse of setInputMixToggles: with "3/4" and "7/8" on, the result is 2 | 8 = 10.
    for (size_t bit = 0; bit < toggles.size(); ++bit)
        if (toggles[bit]->getToggleState())
            mixFlags |= 1 << bit;

    return mixFlags;
}

//==============================================================================
void AudioSettings::sliderValueChanged (juce::Slider* sliderThatWasMoved)
{
    // Finds which of the eight sliders moved; a slider not in the array is ignored.
    const auto sliders = getVolumeSliders();
    const auto found = std::find (sliders.begin(), sliders.end(), sliderThatWasMoved);

    if (found == sliders.end())
        return;

    // Array position plus one gives the 1-based output. volumeSlider3 sits at position 2, so the
    // document gets output 3 while the board gets the 0-based 2.
    const int output = (int) std::distance (sliders.begin(), found) + 1;
    // Rounding guards against a double that is a hair off a whole dB.
    const int dB = juce::roundToInt (sliderThatWasMoved->getValue());

    // The document first, then the board.
    if (outputComponent != nullptr)
        outputComponent->setOutputVolume (output, dB);

    if (liveControl && communicator != nullptr)
        communicator->sendOutputVolume (dB, output - 1);
}

void AudioSettings::buttonClicked (juce::Button* buttonThatWasClicked)
{
    const auto toggles = getMixToggleButtons();

    // A click on any of the four mix toggles sends the flags of all four, so one click rewrites
    // the whole mix value.
    if (std::find (toggles.begin(), toggles.end(), buttonThatWasClicked) != toggles.end())
    {
        const int mixFlags = getInputMixFlags();

        if (outputComponent != nullptr)
            outputComponent->setInputMix (mixFlags);

        if (liveControl && communicator != nullptr)
            communicator->sendInputMix (mixFlags);
    }
    else if (buttonThatWasClicked == liveToggleButton.get())
    {
        // Only later changes are sent; nothing goes out for the switch itself.
        liveControl = liveToggleButton->getToggleState();
    }
    else if (buttonThatWasClicked == ampToggleButton.get())
    {
        // The same order as for the volumes: the document first, then the board while live.
        const bool on = ampToggleButton->getToggleState();

        if (outputComponent != nullptr)
            outputComponent->setAmpPower (on);

        if (liveControl && communicator != nullptr)
            communicator->sendAmpPower (on);
    }
}

//==============================================================================
std::array<juce::Slider*, 8> AudioSettings::getVolumeSliders() const noexcept
{
    // Array order equals output order, so in every caller position i is output i + 1.
    return { volumeSlider1.get(), volumeSlider2.get(), volumeSlider3.get(), volumeSlider4.get(),
             volumeSlider5.get(), volumeSlider6.get(), volumeSlider7.get(), volumeSlider8.get() };
}

std::array<juce::Label*, 8> AudioSettings::getVolumeLabels() const noexcept
{
    return { volumeLabel1.get(), volumeLabel2.get(), volumeLabel3.get(), volumeLabel4.get(),
             volumeLabel5.get(), volumeLabel6.get(), volumeLabel7.get(), volumeLabel8.get() };
}

std::array<juce::ToggleButton*, 4> AudioSettings::getMixToggleButtons() const noexcept
{
    // Position is the flag bit: position 0 is bit 0 ("1/2") and position 3 is bit 3 ("7/8").
    return { mixToggleButton1.get(), mixToggleButton2.get(), mixToggleButton3.get(), mixToggleButton4.get() };
}
