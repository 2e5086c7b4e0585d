#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "document/TriggerInfo.h"

#include <memory>

class Communicator;
class OutputComponent;

//==============================================================================
/**
    The "Trigger Settings" tab page of the main panel.

    The page edits one trigger at a time, the one selected in triggerComboBox.
    Picking a trigger number shows that trigger's "#TRIG" entry from the document,
    or the default options when it has none; picking a function presets the options
    that suit it, and the enable rules leave only the controls that matter for the
    chosen function and type usable. Nothing reaches the document or the board until
    one of the buttons is pressed: Reset, Add, Update, Delete, Copy (to the next
    trigger number) and Test (sends the trigger's settings to the board).

    Controls changed by program code (resets, the product mode, a loaded file)
    change without notification, so they never rewrite the document.
*/
class TriggerSettings  : public juce::Component,
                         public juce::ComboBox::Listener,
                         public juce::Button::Listener,
                         public juce::Slider::Listener
{
public:
    //==============================================================================
    TriggerSettings();
    ~TriggerSettings() override;

    //==============================================================================
    /** Stores the product mode and offers its outputs ("1" on the Pendalux, "1" to "4"
        on the Korvane stereo edition, "1" to "8" on the mono edition), "All" on the
        Korvane and "Synced Set" on the mono edition only; sets the output caption and
        puts the document buttons into the no-entry pattern (Test stays). Selections
        are left alone: a selected item that becomes disabled stays selected until
        the next resetControls(). An unknown mode only changes the buttons.
    */
    void setMode (int newMode);

    /** Sets the default options without notification (Contact Closure, Edge, Normal,
        output "1", Re-Trigger and Polyphonic on, the other toggles off, 0 dB, empty
        track range) and applies the enable rules. The trigger number, the enabled
        items and the buttons stay.
    */
    void resetControls();

    /** Enables the controls that matter for the selected function and type. */
    void updateControlStates();

    /** Fills the record from the controls. For a function that acts on a track range
        the range must lie within 1 to 4096 with the high track not below the low one;
        otherwise the user is told so in an alert (shown without waiting) and false is
        returned, with the record holding what was read.
    */
    bool readControls (TriggerInfo& info) const;

    /** Sets the option controls from the record without notification; values the
        controls cannot show leave them as they are. The trigger number and the enable
        states are not touched.
    */
    void showTrigger (const TriggerInfo& info);

    /** Shows the selected trigger's entry from the document, or the defaults when it
        has none, and sets the document buttons to match (Test stays).
    */
    void refreshFromDocument();

    /** Stores the serial link that Test sends through. */
    void setCommunicator (Communicator* newCommunicator) noexcept     { communicator = newCommunicator; }

    /** Links the page to the document whose trigger entries it edits, and the
        document back to the page.
    */
    void setOutputComponent (OutputComponent* newOutputComponent);

    /** True for a usable track range: both ends in 1 to 4096, high not below low. */
    static bool isValidTrackRange (int lowTrack, int highTrack) noexcept;

    static constexpr int numTriggers = 16;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;
    void buttonClicked (juce::Button* buttonThatWasClicked) override;
    void sliderValueChanged (juce::Slider* sliderThatWasMoved) override;

    //==============================================================================
    int mode = korvaneStereoMode;                   // a ProductMode
    bool serialActive = false;                      // set when a serial link has opened; lets Test be enabled
    OutputComponent* outputComponent = nullptr;     // not owned
    Communicator* communicator = nullptr;           // not owned
    TriggerInfo triggerInfo;                        // the trigger being edited, filled before each use

    // The controls, in creation order.
    std::unique_ptr<juce::ComboBox> triggerComboBox;
    std::unique_ptr<juce::ComboBox> interfaceComboBox;
    std::unique_ptr<juce::ComboBox> typeComboBox;
    std::unique_ptr<juce::ComboBox> functionComboBox;
    std::unique_ptr<juce::ToggleButton> invertToggleButton;
    std::unique_ptr<juce::ToggleButton> retriggerToggleButton;
    std::unique_ptr<juce::ToggleButton> polyToggleButton;
    std::unique_ptr<juce::ToggleButton> loopToggleButton;
    std::unique_ptr<juce::ToggleButton> lockToggleButton;
    std::unique_ptr<juce::Slider> triggerVolumeSlider;
    std::unique_ptr<juce::ComboBox> outputComboBox;
    std::unique_ptr<juce::TextButton> resetButton;
    std::unique_ptr<juce::TextButton> addButton;
    std::unique_ptr<juce::TextEditor> lowTextEditor;
    std::unique_ptr<juce::TextEditor> highTextEditor;
    std::unique_ptr<juce::Label> triggerLabel;
    std::unique_ptr<juce::Label> interfaceLabel;
    std::unique_ptr<juce::Label> typeLabel;
    std::unique_ptr<juce::Label> functionLabel;
    std::unique_ptr<juce::Label> triggerVolumeLabel;
    std::unique_ptr<juce::Label> trackRangeLabel;
    std::unique_ptr<juce::Label> toLabel;
    std::unique_ptr<juce::Label> outLabel;
    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextButton> deleteButton;
    std::unique_ptr<juce::TextButton> copyButton;
    std::unique_ptr<juce::TextButton> testButton;

private:
    //==============================================================================
    void setFunctionDefaults (int function);

    /** Add enabled; Update, Delete and Copy disabled. */
    void showNoEntryButtons();

    /** Add disabled; Update and Delete enabled; Copy as given. */
    void showEntryButtons (bool copyEnabled);

    /** Shows the document's entry for the selected trigger with its buttons, or the
        defaults with Add alone when it has none; true when there was an entry.
        Needs the link to the document.
    */
    bool showDocumentEntry();

    void addClicked();
    void updateClicked();
    void deleteClicked();
    void copyClicked();
    void testClicked();

    //==============================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerSettings)
};
