/*
 * Edits one trigger's init-file entry at a time. The trigger selector chooses the number, and
 * showDocumentEntry() asks the document view for that entry: it shows it through showTrigger() or
 * falls back to the defaults. The Add, Update, Delete and Copy buttons read the controls into the
 * shared triggerInfo member through readControls() and write the result back through the document
 * view, and Test sends it over the serial link. updateControlStates() enables only the controls
 * that matter for the selected function and type. setFunctionDefaults() refills the options
 * whenever the user picks a function. setMode() decides which outputs and functions the product
 * offers, and resets the entry buttons.
 */
#include "TriggerSettings.h"

#include "document/OutputComponent.h"
#include "main/WindowElements.h"
#include "serial/Communicator.h"

#include <limits>

using WindowElements::setUpLabel;
using WindowElements::setUpComboBox;

namespace
{
    // Every button of the page, toggles included, reports to the page's buttonClicked(), which
    // tells them apart by pointer.
    void setUpButton (juce::Button& button, const juce::String& text, juce::Button::Listener* listener)
    {
        button.setButtonText (text);
        button.addListener (listener);
    }

    // Range editors are single-line, editable and start empty; an empty editor reads as track 0
    // through readTrack().
    void setUpTextEditor (juce::TextEditor& editor)
    {
        editor.setMultiLine (false);
        editor.setReturnKeyStartsNewLine (false);
        editor.setReadOnly (false);
        editor.setScrollbarsShown (true);
        editor.setCaretVisible (true);
        editor.setPopupMenuEnabled (true);
        editor.setText (juce::String());
    }

    // Item ids of the combo boxes.
    constexpr int contactClosureId = 1;
    // Any interface id above contactClosureId counts as Active in readControls(), and
    // showTrigger() maps the flag back to exactly these two ids.
    constexpr int activeId = 2;

    // The type id less one is the value stored in the trigger-type bits of the flags: Edge 0,
    // Level 1, Latch 2; showTrigger() adds the one back.
    constexpr int edgeId = 1;
    constexpr int levelId = 2;
    constexpr int latchId = 3;

    // Output item ids are the output index plus one: item "3" is stored as output 2, and "All" as
    // output 8.
    constexpr int firstOutputId = 1;
    constexpr int numOutputs = 8;
    constexpr int allOutputsId = 9;

    // Function ids run from normalFunction up to syncedSetFunction; the handlers treat any
    // selected id outside that span, including 0 for no selection, as no function.
    constexpr int numFunctions = syncedSetFunction;

    // Limits typing only; text set by program code is not restricted, which readTrack() allows
    // for.
    constexpr int maxTrackDigits = 4;

    /** A range editor's text as a number; an empty editor reads as 0. */
    int readTrack (const juce::TextEditor& editor)
    {
        // The editors take at most four digits, but a loaded file can put any
        // 32-bit number into them: read wide, so that no text can overflow.
        const auto value = editor.getText().trim().getLargeIntValue();
        // getLargeIntValue() yields a 64-bit value, so clamping to the int range first keeps the
        // cast from wrapping: a text of 9999999999 becomes the largest int rather than a negative
        // number.
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(),
                                   value);
    }
}

//==============================================================================
TriggerSettings::TriggerSettings()
{
    triggerComboBox.reset (new juce::ComboBox ("trigger combo box"));
    addAndMakeVisible (triggerComboBox.get());
    triggerComboBox->setTooltip (TRANS("This is the trigger number you are editing.\n"
                                       "\n"
                                       "If you select a trigger that already has an entry in the init file, it will show the current settings.\n"
                                       "\n"
                                       "If you select a trigger with no existing entry, the settings will be the default.\n"
                                       "\n"
                                       "Triggers that use the default settings don't need an entry in the init file.\n"));
    // The shared helper gets the page as the listener, so the combo box reaches comboBoxChanged().
    setUpComboBox (*triggerComboBox, this);
    triggerComboBox->setBounds (40, 40, 72, 24);

    interfaceComboBox.reset (new juce::ComboBox ("interface combo box"));
    addAndMakeVisible (interfaceComboBox.get());
    interfaceComboBox->setTooltip (TRANS("Contact Closure: Use this when connecting the trigger to buttons and switches.\n"
                                         "\n"
                                         "Active: Use this when connecting the trigger to a digital output."));
    setUpComboBox (*interfaceComboBox, this);
    interfaceComboBox->setBounds (136, 40, 160, 24);

    typeComboBox.reset (new juce::ComboBox ("type combo box"));
    addAndMakeVisible (typeComboBox.get());
    typeComboBox->setTooltip (TRANS("Edge: Trigger activates on a level change. High-to-low if \"Invert\" is not selected, low-to-high if \"Invert\" is checked.\n"
                                    "\n"
                                    "Level: Trigger remains active as long as level is maintained. Low if \"Invert\" is not selected, high if \"Invert\" is checked.\n"
                                    "\n"
                                    "Latched: Same as Edge, but remains active until something else stops the triggered event.\n"));
    setUpComboBox (*typeComboBox, this);
    typeComboBox->setBounds (320, 40, 96, 24);

    functionComboBox.reset (new juce::ComboBox ("function combo box"));
    addAndMakeVisible (functionComboBox.get());
    functionComboBox->setTooltip (TRANS("This selects which function the trigger performs. Please see the User Guide for a description of the available functions."));
    setUpComboBox (*functionComboBox, this);
    functionComboBox->setBounds (440, 40, 160, 24);

    invertToggleButton.reset (new juce::ToggleButton ("invert toggle button"));
    addAndMakeVisible (invertToggleButton.get());
    invertToggleButton->setTooltip (TRANS("This inverts the logic level of the trigger input.\n"
                                          "\n"
                                          "Normal active level is \"low\", so that connecting a trigger input through a push-button to ground causes the trigger to be active when the button is pushed.\n"
                                          "\n"
                                          "Checking this causes the active level to be \"high\"."));
    setUpButton (*invertToggleButton, TRANS("Invert"), this);
    invertToggleButton->setBounds (37, 88, 80, 24);

    retriggerToggleButton.reset (new juce::ToggleButton ("retrigger toggle button"));
    addAndMakeVisible (retriggerToggleButton.get());
    retriggerToggleButton->setTooltip (TRANS("Checking this allows the trigger to restart an event if the previously triggered event is not finished.\n"
                                             "\n"
                                             "For example, unchecking this prevents the trigger from restarting a track if that track is still playing."));
    setUpButton (*retriggerToggleButton, TRANS("Re-Trigger"), this);
    retriggerToggleButton->setBounds (128, 88, 104, 24);

    polyToggleButton.reset (new juce::ToggleButton ("poly toggle button"));
    addAndMakeVisible (polyToggleButton.get());
    polyToggleButton->setTooltip (TRANS("When checked, this causes tracks to be mixed with tracks that are already playing.\n"
                                        "\n"
                                        "Unchecking this will cause the trigger to stop all other tracks when starting a new track.\n"));
    setUpButton (*polyToggleButton, TRANS("Polyphonic"), this);
    polyToggleButton->setBounds (248, 88, 104, 24);

    loopToggleButton.reset (new juce::ToggleButton ("loop toggle button"));
    addAndMakeVisible (loopToggleButton.get());
    loopToggleButton->setTooltip (TRANS("When checked, this causes the track to loop continuously until stopped by some other event.\n"
                                        "\n"
                                        "Note that Korvane will loop seamlessly from the last sample in the track to the first, whereas the Pendalux will always have a very small gap at the loop point."));
    setUpButton (*loopToggleButton, TRANS("Loop"), this);
    loopToggleButton->setBounds (368, 88, 72, 24);

    lockToggleButton.reset (new juce::ToggleButton ("lock toggle button"));
    addAndMakeVisible (lockToggleButton.get());
    lockToggleButton->setTooltip (TRANS("When checked, the voice used for this trigger will not be \"stolen\" if all voices are being used and a new track needs to be played."));
    setUpButton (*lockToggleButton, TRANS("Lock Voice"), this);
    lockToggleButton->setBounds (36, 129, 104, 24);

    triggerVolumeSlider.reset (new juce::Slider ("trigger volume slider"));
    addAndMakeVisible (triggerVolumeSlider.get());
    triggerVolumeSlider->setTooltip (TRANS("Tracks started by this trigger will have this gain applied to them. This is in addition to, and prior to, any gain applied to the specified output."));
    // Whole decibels from -20 to +10; showTrigger() ignores a stored volume outside this range.
    triggerVolumeSlider->setRange (-20, 10, 1);
    triggerVolumeSlider->setSliderStyle (juce::Slider::LinearBar);
    triggerVolumeSlider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
    triggerVolumeSlider->addListener (this);
    triggerVolumeSlider->setBounds (176, 172, 150, 24);

    outputComboBox.reset (new juce::ComboBox ("output combo box"));
    addAndMakeVisible (outputComboBox.get());
    outputComboBox->setTooltip (TRANS("For trigger functions that play audio, this is the output to which the audio will be routed.\n"
                                      "\n"
                                      "The Pendalux only has one stereo output, so it will always be 1.\n"
                                      "\n"
                                      "Korvane Mono has 8 mono outputs, while Korvane Stereo has 4 stereo output pairs.\n"));
    setUpComboBox (*outputComboBox, this);
    outputComboBox->setBounds (512, 172, 86, 24);

    resetButton.reset (new juce::TextButton ("reset button"));
    addAndMakeVisible (resetButton.get());
    resetButton->setTooltip (TRANS("This resets the trigger options to default."));
    setUpButton (*resetButton, TRANS("Reset"), this);
    resetButton->setBounds (40, 232, 80, 24);

    addButton.reset (new juce::TextButton ("add button"));
    addAndMakeVisible (addButton.get());
    addButton->setTooltip (TRANS("This adds the trigger, with the current settings, to the init file below."));
    setUpButton (*addButton, TRANS("Add"), this);
    addButton->setBounds (136, 232, 80, 24);

    lowTextEditor.reset (new juce::TextEditor ("low text editor"));
    addAndMakeVisible (lowTextEditor.get());
    lowTextEditor->setTooltip (TRANS("The lowest track number in the range affected by the trigger."));
    setUpTextEditor (*lowTextEditor);
    lowTextEditor->setBounds (464, 112, 48, 24);

    highTextEditor.reset (new juce::TextEditor ("high text editor"));
    addAndMakeVisible (highTextEditor.get());
    highTextEditor->setTooltip (TRANS("The highest track number in the range affected by the trigger."));
    setUpTextEditor (*highTextEditor);
    highTextEditor->setBounds (552, 112, 48, 24);

    triggerLabel.reset (new juce::Label ("new label", TRANS("Trigger")));
    addAndMakeVisible (triggerLabel.get());
    setUpLabel (*triggerLabel);
    triggerLabel->setBounds (36, 16, 55, 24);

    interfaceLabel.reset (new juce::Label ("new label", TRANS("Hardware Interface")));
    addAndMakeVisible (interfaceLabel.get());
    setUpLabel (*interfaceLabel);
    interfaceLabel->setBounds (130, 16, 135, 24);

    typeLabel.reset (new juce::Label ("new label", TRANS("Type")));
    addAndMakeVisible (typeLabel.get());
    setUpLabel (*typeLabel);
    typeLabel->setBounds (315, 16, 47, 24);

    functionLabel.reset (new juce::Label ("new label", TRANS("Function")));
    addAndMakeVisible (functionLabel.get());
    setUpLabel (*functionLabel);
    functionLabel->setBounds (435, 16, 63, 24);

    triggerVolumeLabel.reset (new juce::Label ("new label", TRANS("Trigger Volume (dB)")));
    addAndMakeVisible (triggerVolumeLabel.get());
    setUpLabel (*triggerVolumeLabel);
    triggerVolumeLabel->setBounds (36, 172, 143, 24);

    trackRangeLabel.reset (new juce::Label ("new label", TRANS("Track Range")));
    addAndMakeVisible (trackRangeLabel.get());
    trackRangeLabel->setTooltip (TRANS("Many trigger functions operate over a range of tracks. When using such a function, these fields allow you to specify the range."));
    setUpLabel (*trackRangeLabel);
    trackRangeLabel->setBounds (460, 88, 95, 24);

    toLabel.reset (new juce::Label ("new label", TRANS("to")));
    addAndMakeVisible (toLabel.get());
    setUpLabel (*toLabel);
    toLabel->setBounds (520, 112, 23, 24);

    outLabel.reset (new juce::Label ("out label", TRANS("Stereo Output")));
    addAndMakeVisible (outLabel.get());
    setUpLabel (*outLabel);
    outLabel->setBounds (408, 171, 103, 24);

    updateButton.reset (new juce::TextButton ("update button"));
    addAndMakeVisible (updateButton.get());
    updateButton->setTooltip (TRANS("If the trigger already has an entry in the init file below, this button updates the entry with the currently displayed options.\n"));
    setUpButton (*updateButton, TRANS("Update"), this);
    updateButton->setBounds (232, 232, 80, 24);

    deleteButton.reset (new juce::TextButton ("delete button"));
    addAndMakeVisible (deleteButton.get());
    deleteButton->setTooltip (TRANS("This removes the current trigger from the init file below."));
    setUpButton (*deleteButton, TRANS("Delete"), this);
    deleteButton->setBounds (328, 232, 80, 24);

    copyButton.reset (new juce::TextButton ("copy button"));
    addAndMakeVisible (copyButton.get());
    copyButton->setTooltip (TRANS("This copies the current trigger settings to the next sequential trigger number and adds a corresponding entry to the init file below.\n"));
    setUpButton (*copyButton, TRANS("Copy"), this);
    copyButton->setBounds (424, 232, 80, 24);

    testButton.reset (new juce::TextButton ("test button"));
    addAndMakeVisible (testButton.get());
    testButton->setTooltip (TRANS("When serial communication is active, this will send the settings for the currently selected trigger to the Pendalux or Korvane. The settings for this trigger become active immediately.\n"
                                  "\n"
                                  "This allows you to try out the effect of different trigger options without have to write and swap a microSD card.\n"
                                  "\n"
                                  "This button is not active when there is no serial device selected.\n"));
    setUpButton (*testButton, TRANS("Test"), this);
    testButton->setBounds (520, 232, 80, 24);

    setSize (600, 400);

    // Combo items carry their meaning in their ids and are not translated.
    for (int trigger = 1; trigger <= numTriggers; ++trigger)
        triggerComboBox->addItem (juce::String (trigger), trigger);

    // Set without notification: comboBoxChanged() would look up the document entry, and there is
    // no document view yet.
    triggerComboBox->setSelectedId (1, juce::dontSendNotification);

    interfaceComboBox->addItem ("Contact Closure", contactClosureId);
    interfaceComboBox->addItem ("Active", activeId);

    typeComboBox->addItem ("Edge", edgeId);
    typeComboBox->addItem ("Level", levelId);
    typeComboBox->addItem ("Latch", latchId);

    functionComboBox->addItem ("Normal", normalFunction);
    functionComboBox->addItem ("Next", nextFunction);
    functionComboBox->addItem ("Previous", previousFunction);
    functionComboBox->addItem ("Random", randomFunction);
    functionComboBox->addItem ("Pause", pauseFunction);
    functionComboBox->addItem ("Resume", resumeFunction);
    functionComboBox->addItem ("Stop", stopFunction);
    functionComboBox->addItem ("Volume Up", volumeUpFunction);
    functionComboBox->addItem ("Volume Dn", volumeDownFunction);
    functionComboBox->addItem ("MIDI Bank Up", midiBankUpFunction);
    functionComboBox->addItem ("MIDI Bank Dn", midiBankDownFunction);
    functionComboBox->addItem ("Trig Bank Up", triggerBankUpFunction);
    functionComboBox->addItem ("Trig Bank Dn", triggerBankDownFunction);
    functionComboBox->addItem ("Synced Set", syncedSetFunction);

    for (int output = 1; output <= numOutputs; ++output)
        outputComboBox->addItem (juce::String (output), output);

    outputComboBox->addItem ("All", allOutputsId);
    // "All" starts disabled; setMode() and setFunctionDefaults() decide when it can be chosen.
    outputComboBox->setItemEnabled (allOutputsId, false);

    // Digits only, so a typed range can never be negative or non-numeric.
    lowTextEditor->setInputRestrictions (maxTrackDigits, "0123456789");
    highTextEditor->setInputRestrictions (maxTrackDigits, "0123456789");

    // Same as showNoEntryButtons(): with no document view there is no entry yet. Test additionally
    // waits for a link and an entry.
    addButton->setEnabled (true);
    updateButton->setEnabled (false);
    deleteButton->setEnabled (false);
    copyButton->setEnabled (false);
    testButton->setEnabled (false);

    // The main panel applies the mode to the items with setMode() right after this.
    mode = korvaneStereoMode;

    // Must follow the addItem() calls: selecting an id that is not yet in a combo box would leave
    // it with no selection, and updateControlStates() would then change nothing.
    resetControls();

    outputComponent = nullptr;
    communicator = nullptr;
    serialActive = false;
}

TriggerSettings::~TriggerSettings()
{
    // Each control is deleted explicitly, in creation order, while the page is still alive as a
    // component.
    triggerComboBox = nullptr;
    interfaceComboBox = nullptr;
    typeComboBox = nullptr;
    functionComboBox = nullptr;
    invertToggleButton = nullptr;
    retriggerToggleButton = nullptr;
    polyToggleButton = nullptr;
    loopToggleButton = nullptr;
    lockToggleButton = nullptr;
    triggerVolumeSlider = nullptr;
    outputComboBox = nullptr;
    resetButton = nullptr;
    addButton = nullptr;
    lowTextEditor = nullptr;
    highTextEditor = nullptr;
    triggerLabel = nullptr;
    interfaceLabel = nullptr;
    typeLabel = nullptr;
    functionLabel = nullptr;
    triggerVolumeLabel = nullptr;
    trackRangeLabel = nullptr;
    toLabel = nullptr;
    outLabel = nullptr;
    updateButton = nullptr;
    deleteButton = nullptr;
    copyButton = nullptr;
    testButton = nullptr;

    outputComponent = nullptr;
}

//==============================================================================
void TriggerSettings::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void TriggerSettings::resized()
{
    // Every control has fixed bounds, set in the constructor.
}

//==============================================================================
void TriggerSettings::setMode (int newMode)
{
    // The mode is stored even when it is unknown, but only a known mode changes which items are
    // enabled.
    mode = newMode;

    if (InitFile::isKnownMode (mode))
    {
        // Outputs up to the product's count stay selectable. For example, a count of 4 enables
        // items 1 to 4 and disables items 5 to 8.
        const int numUsableOutputs = getNumOutputs (mode);

        for (int output = 1; output <= numOutputs; ++output)
            outputComboBox->setItemEnabled (output, output <= numUsableOutputs);

        // "All" and Synced Set depend only on the product. setFunctionDefaults() later disables
        // "All" again for any function other than the volume functions.
        outputComboBox->setItemEnabled (allOutputsId, mode != pendaluxMode);
        functionComboBox->setItemEnabled (syncedSetFunction, mode == korvaneMonoMode);

        outLabel->setText (mode == korvaneMonoMode ? TRANS("Mono Output") : TRANS("Stereo Output"),
                           juce::dontSendNotification);
    }

    // The displayed values and the Test button are left as they were; only Add, Update, Delete and
    // Copy go back to their no-entry state.
    showNoEntryButtons();
}

// The defaults an absent entry stands for: contact closure, Normal, Edge, output 1, Re-Trigger and
// Polyphonic on, volume 0 and no range. The trigger selector and the entry buttons are left
// untouched.
void TriggerSettings::resetControls()
{
    interfaceComboBox->setSelectedId (contactClosureId, juce::dontSendNotification);
    functionComboBox->setSelectedId (normalFunction, juce::dontSendNotification);
    typeComboBox->setSelectedId (edgeId, juce::dontSendNotification);
    outputComboBox->setSelectedId (firstOutputId, juce::dontSendNotification);

    invertToggleButton->setToggleState (false, juce::dontSendNotification);
    retriggerToggleButton->setToggleState (true, juce::dontSendNotification);
    loopToggleButton->setToggleState (false, juce::dontSendNotification);
    polyToggleButton->setToggleState (true, juce::dontSendNotification);
    lockToggleButton->setToggleState (false, juce::dontSendNotification);

    triggerVolumeSlider->setValue (0, juce::dontSendNotification);

    lowTextEditor->setText (juce::String(), false);
    highTextEditor->setText (juce::String(), false);

    // With Normal and Edge this disables the range editors and enables Re-Trigger and Loop.
    updateControlStates();
}

void TriggerSettings::updateControlStates()
{
    // A function id outside the known span leaves every control's enabled state as it was.
    const int function = functionComboBox->getSelectedId();

    if (function < normalFunction || function > numFunctions)
        return;

    // Re-Trigger and Loop make sense for Edge and Latch, not for Level.
    const bool byType = typeComboBox->getSelectedId() != levelId;

    // The fields are filled by position in the initialisers below, so the field order and the
    // column order must stay the same.
    struct Rule
    {
        bool rangeEditors, rangeLabels, retrigger, loop, poly, type, volume, output, lockVoice;
    };

    Rule rule;

    // For example, Next with type Level gives byType false: the range editors are enabled, but
    // Re-Trigger and Loop are disabled.
    switch (function)
    {
        case normalFunction:
            rule = { false, false, byType, byType, true,  true,  true,  true,  true };
            break;

        case nextFunction:
        case previousFunction:
        case randomFunction:
        case syncedSetFunction:
            rule = { true,  true,  byType, byType, true,  true,  true,  true,  true };
            break;

        case pauseFunction:
        case resumeFunction:
            rule = { true,  true,  false,  false,  false, true,  false, false, false };
            break;

        case stopFunction:
            rule = { true,  false, false,  false,  false, true,  false, false, false };
            break;

        case volumeUpFunction:
        case volumeDownFunction:
            rule = { false, false, false,  false,  false, false, false, true,  false };
            break;

        // Covers the MIDI bank and trigger bank functions; only the type, invert and interface
        // controls stay usable for them.
        default:    // the bank functions
            rule = { false, false, false,  false,  false, false, false, false, false };
            break;
    }

    lowTextEditor->setEnabled (rule.rangeEditors);
    highTextEditor->setEnabled (rule.rangeEditors);
    trackRangeLabel->setEnabled (rule.rangeLabels);
    toLabel->setEnabled (rule.rangeLabels);
    retriggerToggleButton->setEnabled (rule.retrigger);
    loopToggleButton->setEnabled (rule.loop);
    polyToggleButton->setEnabled (rule.poly);
    typeComboBox->setEnabled (rule.type);
    triggerVolumeSlider->setEnabled (rule.volume);
    triggerVolumeLabel->setEnabled (rule.volume);
    outputComboBox->setEnabled (rule.output);
    outLabel->setEnabled (rule.output);
    lockToggleButton->setEnabled (rule.lockVoice);
}

bool TriggerSettings::isValidTrackRange (int lowTrack, int highTrack) noexcept
{
    // The global qualifier reaches the free function of the same name; without it the member would
    // call itself forever.
    return ::isValidTrackRange (lowTrack, highTrack);
}

// Fills info from the controls and returns false only when a ranged function has an invalid track
// range. On that path info is still fully filled and a message box is shown.
bool TriggerSettings::readControls (TriggerInfo& info) const
{
    // The selector's id is the trigger number itself; 0 if nothing is selected.
    info.triggerNumber = triggerComboBox->getSelectedId();

    // The type goes into the low bits: Latch (id 3) stores 2, and the other flags are ORed in
    // above it.
    int triggerFlags = (typeComboBox->getSelectedId() - 1) & triggerTypeMask;

    if (interfaceComboBox->getSelectedId() > contactClosureId)  triggerFlags |= activeInterfaceFlag;
    if (invertToggleButton->getToggleState())                   triggerFlags |= invertFlag;
    if (retriggerToggleButton->getToggleState())                triggerFlags |= retriggerFlag;
    if (loopToggleButton->getToggleState())                     triggerFlags |= loopFlag;
    if (polyToggleButton->getToggleState())                     triggerFlags |= polyFlag;
    if (lockToggleButton->getToggleState())                     triggerFlags |= lockVoiceFlag;

    // The flags are truncated to one byte, so every flag must fit in the low eight bits.
    info.flags = (uint8_t) triggerFlags;
    info.volume = juce::roundToInt (triggerVolumeSlider->getValue());
    // Output item id less one: item "1" stores 0, and "All" (id 9) stores 8.
    info.output = outputComboBox->getSelectedId() - 1;
    info.function = functionComboBox->getSelectedId();
    // Functions without a range store 0 to 0, whatever the editors show.
    info.lowTrack = 0;
    info.highTrack = 0;

    if (! isRangedFunction (info.function))
        return true;

    info.lowTrack = readTrack (*lowTextEditor);
    info.highTrack = readTrack (*highTextEditor);

    // Both values come from readTrack(), so an empty editor is checked as track 0.
    if (isValidTrackRange (info.lowTrack, info.highTrack))
        return true;

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                            "Track Range Error",
                                            "Track Range values for this Trigger Function type must be set to 1 - 4096, with HIGH >= LOW");
    return false;
}

// Copies a stored entry into the controls. Each value is range-checked against its control, and a
// value out of range leaves that control showing what it showed before. Enabled states are not
// touched, so callers follow this with updateControlStates().
void TriggerSettings::showTrigger (const TriggerInfo& info)
{
    // The masked bits are never negative, so the id is at least 1; only the upper bound needs
    // checking. For example, type bits 1 select Level.
    const int typeId = (info.flags & triggerTypeMask) + 1;

    if (typeId <= typeComboBox->getNumItems())
        typeComboBox->setSelectedId (typeId, juce::dontSendNotification);

    interfaceComboBox->setSelectedId ((info.flags & activeInterfaceFlag) != 0 ? activeId : contactClosureId,
                                      juce::dontSendNotification);

    invertToggleButton->setToggleState ((info.flags & invertFlag) != 0, juce::dontSendNotification);
    retriggerToggleButton->setToggleState ((info.flags & retriggerFlag) != 0, juce::dontSendNotification);
    loopToggleButton->setToggleState ((info.flags & loopFlag) != 0, juce::dontSendNotification);
    polyToggleButton->setToggleState ((info.flags & polyFlag) != 0, juce::dontSendNotification);
    lockToggleButton->setToggleState ((info.flags & lockVoiceFlag) != 0, juce::dontSendNotification);

    if (info.volume >= triggerVolumeSlider->getMinimum() && info.volume <= triggerVolumeSlider->getMaximum())
        triggerVolumeSlider->setValue (info.volume, juce::dontSendNotification);

    // An output below 0 matches no item and so leaves none selected.
    if (info.output < outputComboBox->getNumItems())
        outputComboBox->setSelectedId (info.output + 1, juce::dontSendNotification);

    // The check lets any function id from 1 up to the item count through, so ids 1 to 14 match the
    // 14 function items.
    if (info.function >= 1 && info.function <= functionComboBox->getNumItems())
        functionComboBox->setSelectedId (info.function, juce::dontSendNotification);

    // Decided by the stored function even when it was out of range and not selected.
    if (isRangedFunction (info.function))
    {
        lowTextEditor->setText (juce::String (info.lowTrack), false);
        highTextEditor->setText (juce::String (info.highTrack), false);
    }
    else
    {
        lowTextEditor->setText (juce::String(), false);
        highTextEditor->setText (juce::String(), false);
    }
}

void TriggerSettings::refreshFromDocument()
{
    // showDocumentEntry() uses the document view without checking it, so the check has to happen
    // here.
    if (outputComponent != nullptr)
        showDocumentEntry();
}

// Looks up the selected trigger in the document into triggerInfo and shows either the entry or the
// defaults. Returns whether an entry exists. The caller must ensure outputComponent is set.
bool TriggerSettings::showDocumentEntry()
{
    const int triggerNumber = triggerComboBox->getSelectedId();

    if (outputComponent->getTrigger (triggerNumber, triggerInfo))
    {
        showTrigger (triggerInfo);
        updateControlStates();
        // Copy targets the next trigger number, so the last trigger cannot be copied.
        showEntryButtons (triggerNumber < numTriggers);
        return true;
    }

    resetControls();
    showNoEntryButtons();
    return false;
}

// Links both ways: the document view gets this page back and can then call refreshFromDocument().
// Passing null leaves the document view's own link as it was.
void TriggerSettings::setOutputComponent (OutputComponent* newOutputComponent)
{
    outputComponent = newOutputComponent;

    if (outputComponent != nullptr)
        outputComponent->setTriggerSettings (this);
}

//==============================================================================
void TriggerSettings::showNoEntryButtons()
{
    // No entry: only Add can act. Test is managed by the callers, which know whether a link
    // exists.
    addButton->setEnabled (true);
    updateButton->setEnabled (false);
    deleteButton->setEnabled (false);
    copyButton->setEnabled (false);
}

void TriggerSettings::showEntryButtons (bool copyEnabled)
{
    // An entry exists: Add is replaced by Update and Delete.
    addButton->setEnabled (false);
    updateButton->setEnabled (true);
    deleteButton->setEnabled (true);
    copyButton->setEnabled (copyEnabled);
}

// Replaces the options with those that suit a newly chosen function. Lock and Loop are always
// cleared, and volume and output go back to 0 and output 1. Re-Trigger follows the type only for
// the functions that play tracks.
void TriggerSettings::setFunctionDefaults (int function)
{
    const bool retriggerByType = typeComboBox->getSelectedId() != levelId;

    juce::String lowTrack, highTrack;
    bool poly = false, retrigger = false;
    bool allOutputsEnabled = false;

    switch (function)
    {
        case normalFunction:
            poly = true;
            retrigger = retriggerByType;
            break;

        // Track-stepping functions start over tracks 1 to 16, polyphonic.
        case nextFunction:
        case previousFunction:
        case randomFunction:
            lowTrack = "1";
            highTrack = "16";
            poly = true;
            retrigger = retriggerByType;
            break;

        case pauseFunction:
        case resumeFunction:
        case stopFunction:
            lowTrack = "1";
            highTrack = "16";
            break;

        case volumeUpFunction:
        case volumeDownFunction:
            // The volume functions can act on every output at once, which the
            // Pendalux, with its single output, does not offer.
            allOutputsEnabled = mode != pendaluxMode || outputComboBox->isItemEnabled (allOutputsId);
            break;

        // Synced Set starts with the narrower range of tracks 1 to 8.
        case syncedSetFunction:
            lowTrack = "1";
            highTrack = "8";
            poly = true;
            retrigger = retriggerByType;
            break;

        default:    // the bank functions
            break;
    }

    lowTextEditor->setText (lowTrack, false);
    highTextEditor->setText (highTrack, false);
    polyToggleButton->setToggleState (poly, juce::dontSendNotification);
    retriggerToggleButton->setToggleState (retrigger, juce::dontSendNotification);
    lockToggleButton->setToggleState (false, juce::dontSendNotification);
    loopToggleButton->setToggleState (false, juce::dontSendNotification);
    // Every function except the volume functions disables "All" here, so it can only be chosen
    // while a volume function is selected.
    outputComboBox->setItemEnabled (allOutputsId, allOutputsEnabled);

    // These two notify, but nothing listens for them: the page's handlers ignore
    // the volume slider and the output selector.
    triggerVolumeSlider->setValue (0, juce::sendNotificationAsync);
    // Output 1 is selected even when "All" has just been enabled; the user must pick "All"
    // explicitly.
    outputComboBox->setSelectedId (firstOutputId, juce::sendNotificationAsync);
}

//==============================================================================
void TriggerSettings::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    // Picking a trigger reloads its entry from the document. Without a document view the controls
    // keep the previous trigger's values.
    if (comboBoxThatHasChanged == triggerComboBox.get())
    {
        if (outputComponent == nullptr)
            return;

        // Test sends what the page shows, so it needs an entry and a link.
        testButton->setEnabled (showDocumentEntry() && serialActive);
    }
    else if (comboBoxThatHasChanged == interfaceComboBox.get())
    {
        // Active selects Invert and Contact Closure clears it; the user can still change it
        // afterwards.
        invertToggleButton->setToggleState (interfaceComboBox->getSelectedId() != contactClosureId,
                                            juce::dontSendNotification);
    }
    else if (comboBoxThatHasChanged == typeComboBox.get())
    {
        // Re-Trigger is turned on only for Edge with a function id below pauseFunction. Level and
        // Latch, and the later functions, turn it off.
        const bool retrigger = typeComboBox->getSelectedId() == edgeId
                                 && functionComboBox->getSelectedId() < pauseFunction;

        retriggerToggleButton->setToggleState (retrigger, juce::dontSendNotification);
        loopToggleButton->setToggleState (false, juce::dontSendNotification);
        // The type changes whether Re-Trigger and Loop can be used, so the enabled states are
        // recomputed.
        updateControlStates();
    }
    else if (comboBoxThatHasChanged == functionComboBox.get())
    {
        const int function = functionComboBox->getSelectedId();

        // Defaults are applied only for a known function; the enabled states are recomputed in
        // either case.
        if (function >= normalFunction && function <= numFunctions)
            setFunctionDefaults (function);

        updateControlStates();
    }
    // The output selector only matters when the controls are read.
}

void TriggerSettings::sliderValueChanged (juce::Slider*)
{
    // The volume is only read when a button is pressed.
}

void TriggerSettings::buttonClicked (juce::Button* buttonThatWasClicked)
{
    // Reset restores the defaults but keeps the entry buttons and Test as they were, so an
    // existing entry stays until Update or Delete.
    if (buttonThatWasClicked == resetButton.get())
        resetControls();
    else if (buttonThatWasClicked == addButton.get())
        addClicked();
    else if (buttonThatWasClicked == updateButton.get())
        updateClicked();
    else if (buttonThatWasClicked == deleteButton.get())
        deleteClicked();
    else if (buttonThatWasClicked == copyButton.get())
        copyClicked();
    else if (buttonThatWasClicked == testButton.get())
        testClicked();

    // The option toggles are only read when a button is pressed.
}

void TriggerSettings::addClicked()
{
    // A bad track range stops Add before the document is touched. The message box has already told
    // the user.
    if (! readControls (triggerInfo) || outputComponent == nullptr)
        return;

    // If the document view refuses the entry, the buttons keep their no-entry state.
    if (! outputComponent->addTrigger (triggerInfo))
        return;

    // The entry now exists. Copy is enabled even for the last trigger; copyClicked() then disables
    // it.
    showEntryButtons (true);

    if (serialActive)
        testButton->setEnabled (true);
}

void TriggerSettings::updateClicked()
{
    // Same checks as Add; an invalid range leaves the existing entry alone.
    if (! readControls (triggerInfo) || outputComponent == nullptr)
        return;

    // Delete and then add replaces the entry under the same trigger number, and it also works when
    // there was none.
    outputComponent->deleteTrigger (triggerInfo.triggerNumber);
    outputComponent->addTrigger (triggerInfo);

    showEntryButtons (true);

    if (serialActive)
        testButton->setEnabled (true);
}

// Removes the selected trigger's entry and shows the defaults. Test is disabled, since there is no
// entry left to send.
void TriggerSettings::deleteClicked()
{
    // Only the trigger number matters here, so a bad track range (which
    // readControls() reports) does not stop the deletion.
    readControls (triggerInfo);

    // readControls() has already run, so the number comes from the selector even when the document
    // view is missing.
    if (outputComponent == nullptr)
        return;

    outputComponent->deleteTrigger (triggerInfo.triggerNumber);
    resetControls();
    showNoEntryButtons();
    testButton->setEnabled (false);
}

void TriggerSettings::copyClicked()
{
    const int triggerNumber = triggerComboBox->getSelectedId();

    // The last trigger has no next number to copy to.
    if (triggerNumber >= numTriggers)
    {
        copyButton->setEnabled (false);
        return;
    }

    // The option controls keep showing the settings being copied.
    const int target = triggerNumber + 1;
    // Moved without notification, so comboBoxChanged() does not load the target's entry over the
    // displayed settings. For example, copying trigger 5 leaves its options shown under trigger 6.
    triggerComboBox->setSelectedId (target, juce::dontSendNotification);

    // Here readControls() picks up the target number. On a range error the selector stays on the
    // target and nothing is written.
    if (outputComponent == nullptr || ! readControls (triggerInfo))
        return;

    // Any existing entry for the target is replaced by the copied settings.
    outputComponent->deleteTrigger (target);
    outputComponent->addTrigger (triggerInfo);

    showEntryButtons (target < numTriggers);

    if (serialActive)
        testButton->setEnabled (true);
}

// Sends what the controls show, not the stored entry, so unsaved edits can be tried before Update.
void TriggerSettings::testClicked()
{
    if (! readControls (triggerInfo))
        return;

    // Test is only enabled once a link has been made, but a page that was never
    // given one must not fail here.
    if (communicator != nullptr)
        communicator->sendTriggerTest (triggerInfo);
}
