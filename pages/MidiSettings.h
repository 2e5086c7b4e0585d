#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class OutputComponent;

//==============================================================================
/**
    The "MIDI Settings" tab page of the main panel.

    Edits the MIDI lines of the init file: the channel ("#MCHN"), the pitch-bend
    range ("#BEND"), the default release time ("#MREL") and the MIDI flags
    ("#MIDI"). Every change the user makes rewrites one line through a setter of
    the document view; changes made by program code (resets, the product mode,
    the value setters used when a file is loaded) send no notification and leave
    the document alone.

    In Pendalux mode the page is usable only while the main panel's baud-rate
    selector shows "MIDI", and the flags it writes always carry serialMidiFlag.
*/
class MidiSettings  : public juce::Component,
                      public juce::ComboBox::Listener,
                      public juce::Slider::Listener,
                      public juce::Button::Listener
{
public:
    //==============================================================================
    MidiSettings();
    ~MidiSettings() override;

    //==============================================================================
    /** Links the page to the document view whose setters the handlers call, and
        the document view back to the page.
    */
    void setOutputComponent (OutputComponent* newOutputComponent);
    OutputComponent* getOutputComponent() const noexcept        { return outputComponent; }

    /** Stores the product mode: the Pendalux (0) disables every control of the
        page, the Korvane modes enable them all.
    */
    void setMode (int newMode);
    int getMode() const noexcept                                { return mode; }

    /** Channel "Omni", pitch bend 2, release 0, both toggles off; no notification. */
    void resetControls();

    /** In Pendalux mode, enables or disables every control; otherwise does nothing. */
    void enableControls();
    void disableControls();

    /** The flags of the two toggles: ignoreVelocityFlag and ignoreNoteOffFlag
        (0, 2, 4 or 6). Never serialMidiFlag, which whoever writes the Pendalux's
        "#MIDI" line adds.
    */
    int getMidiFlags() const;

    //==============================================================================
    // Value setters for a loaded file. None of them notifies, so none of them
    // rewrites the document; each returns true.

    /** Sets the two toggles from bits 1 and 2; bit 0 and higher bits are ignored. */
    bool setMidiFlags (int newFlags);

    /** Selects channel 1 to 16, or "Omni" for 0; a channel above 16 changes nothing. */
    bool selectChannel (int channel);

    /** Selects the pitch-bend id; an id of 6 or more changes nothing. */
    bool selectPitchBendId (int id);

    /** Sets the release slider; the slider keeps the value within 0 to 127. */
    bool setReleaseTime (int value);

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;
    void sliderValueChanged (juce::Slider* sliderThatWasMoved) override;
    void buttonClicked (juce::Button* buttonThatWasClicked) override;

private:
    //==============================================================================
    void setControlsEnabled (bool shouldBeEnabled);

    OutputComponent* outputComponent = nullptr;
    int mode = 1;

public:
    //==============================================================================
    // The controls, in creation order.
    std::unique_ptr<juce::Label> channelLabel;
    std::unique_ptr<juce::ComboBox> channelComboBox;
    std::unique_ptr<juce::ComboBox> pitchComboBox;
    std::unique_ptr<juce::Label> pitchLabel;
    std::unique_ptr<juce::Slider> releaseSlider;
    std::unique_ptr<juce::Label> releaseLabel;
    std::unique_ptr<juce::ToggleButton> ignoreVelocityToggleButton;
    std::unique_ptr<juce::ToggleButton> ignoreOffToggleButton;

private:
    //==============================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiSettings)
};
