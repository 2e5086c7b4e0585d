#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class Communicator;
class OutputComponent;

//==============================================================================
/**
    The "Audio Settings" tab page of the main panel.

    Edits the audio-output lines of the init file: the volume of up to eight
    outputs ("#VOL1" to "#VOL8", on the Pendalux "#VOLM"), the input mix of the
    Korvane ("#IMIX") and the Pendalux's amplifier power ("#SPKR"). Every change
    the user makes rewrites its line through a setter of the document view and
    then, while Live Control is on, queues the matching frame on the serial link.

    Changes made by program code (resets, the product mode, the value setters
    used when a file is loaded) send no notification, so they neither rewrite
    the document nor send anything to the board.
*/
class AudioSettings  : public juce::Component,
                       public juce::Slider::Listener,
                       public juce::Button::Listener
{
public:
    //==============================================================================
    AudioSettings();
    ~AudioSettings() override;

    //==============================================================================
    /** Links the page to the document view whose setters the handlers call, and
        the document view back to the page.
    */
    void setOutputComponent (OutputComponent* newOutputComponent);
    OutputComponent* getOutputComponent() const noexcept        { return outputComponent; }

    /** Stores the serial link that live changes are sent through. */
    void setCommunicator (Communicator* newCommunicator) noexcept     { communicator = newCommunicator; }
    Communicator* getCommunicator() const noexcept              { return communicator; }

    /** Enables or disables the Live Control toggle; its state and isLiveControlOn()
        stay as they are.
    */
    void setLiveControlEnabled (bool shouldBeEnabled);

    /** True while Live Control is on, i.e. while changes are also sent to the board. */
    bool isLiveControlOn() const noexcept                       { return liveControl; }

    /** Stores the product mode and enables the controls of that product: output 1
        and Amp Power on the Pendalux (0), outputs 1 to 4 and the input mix on the
        Korvane stereo edition (1), outputs 1 to 8 and the input mix on the mono
        edition (2). Values are not changed, the Live Control toggle is not touched,
        and a mode outside 0 to 2 changes no enablement.
    */
    void setMode (int newMode);
    int getMode() const noexcept                                { return mode; }

    /** Every volume to 0 dB, every toggle off (Live Control included), without
        notification; no line is written and no frame is sent.
    */
    void resetControls();

    //==============================================================================
    // Value setters for a loaded file. None of them notifies, so none of them
    // rewrites the document or sends a frame; each returns true.

    /** Sets the volume slider of output index + 1 (index 0 to 7); the slider keeps the
        value within -50 to 10. Any other index changes nothing.
    */
    bool setVolumeSlider (int index, int dB);

    /** Sets the four input-mix toggles from bits 0 to 3; higher bits are ignored. */
    bool setInputMixToggles (int mixFlags);

    /** Sets the Amp Power toggle. */
    bool setAmpPowerToggle (bool on);

    /** The input-mix flags the four toggles show: bit 0 "1/2" to bit 3 "7/8". */
    int getInputMixFlags() const;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void sliderValueChanged (juce::Slider* sliderThatWasMoved) override;
    void buttonClicked (juce::Button* buttonThatWasClicked) override;

private:
    //==============================================================================
    std::array<juce::Slider*, 8> getVolumeSliders() const noexcept;
    std::array<juce::Label*, 8> getVolumeLabels() const noexcept;
    std::array<juce::ToggleButton*, 4> getMixToggleButtons() const noexcept;

    int mode = 1;
    bool liveControl = false;
    OutputComponent* outputComponent = nullptr;
    Communicator* communicator = nullptr;

public:
    //==============================================================================
    // The controls, in creation order.
    std::unique_ptr<juce::Slider> volumeSlider1;
    std::unique_ptr<juce::Label> volumeLabel1;
    std::unique_ptr<juce::Slider> volumeSlider2;
    std::unique_ptr<juce::Label> volumeLabel2;
    std::unique_ptr<juce::Slider> volumeSlider3;
    std::unique_ptr<juce::Label> volumeLabel3;
    std::unique_ptr<juce::Slider> volumeSlider4;
    std::unique_ptr<juce::Label> volumeLabel4;
    std::unique_ptr<juce::Slider> volumeSlider5;
    std::unique_ptr<juce::Label> volumeLabel5;
    std::unique_ptr<juce::Slider> volumeSlider6;
    std::unique_ptr<juce::Label> volumeLabel6;
    std::unique_ptr<juce::Slider> volumeSlider7;
    std::unique_ptr<juce::Label> volumeLabel7;
    std::unique_ptr<juce::Slider> volumeSlider8;
    std::unique_ptr<juce::Label> volumeLabel8;
    std::unique_ptr<juce::ToggleButton> mixToggleButton1;
    std::unique_ptr<juce::ToggleButton> mixToggleButton2;
    std::unique_ptr<juce::ToggleButton> mixToggleButton3;
    std::unique_ptr<juce::ToggleButton> mixToggleButton4;
    std::unique_ptr<juce::Label> mixLabel;
    std::unique_ptr<juce::ToggleButton> liveToggleButton;
    std::unique_ptr<juce::ToggleButton> ampToggleButton;

private:
    //==============================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettings)
};
