#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "InitFile.h"
#include "TriggerInfo.h"

#include <memory>
#include <optional>

class TriggerSettings;
class MidiSettings;
class AudioSettings;
class MainContentComponent;

//==============================================================================
/**
    The init-file document and the view that shows it.

    The document is an ordered list of text elements whose concatenation is the
    file's text (see InitFile). The list is the master copy: after every change the
    text view is rebuilt from it, and text typed into the view never goes into the
    list. Save writes what the view shows, mapped back onto the list's elements.
*/
class OutputComponent  : public juce::Component,
                         public juce::Button::Listener
{
public:
    //==============================================================================
    OutputComponent();
    ~OutputComponent() override;

    //==============================================================================
    /** Rebuilds the text view from the list, each element shown up to its first
        1024 characters (a longer one with its line end after them).
        @see InitFile::makeViewText
    */
    void refreshText();

    /** Replaces the list by the default document of the current mode and rebuilds
        the view. With a mode outside 0 to 2 the list stays as it is and only the
        view is rebuilt.
    */
    void resetDocument();

    /** Writes one keyword's line: removes every line of the keyword (and of each of
        alsoRemove), inserts "keyword value" at the insertion place unless the value is
        empty or the keyword's default, rebuilds the view and returns true.
        @see InitFile::writeKeywordLine
    */
    bool writeKeywordLine (const juce::String& keyword, std::optional<int> value,
                           const juce::StringArray& alsoRemove = {});

    /** The value of the keyword line at the index, read after its first five
        characters as atoi reads it; 0 for an index outside the list.
    */
    int getLineValue (int index) const noexcept;

    //==============================================================================
    // One setter per keyword line. Each removes the keyword's old lines, writes the
    // new line at the insertion place unless the value is the board's default,
    // rebuilds the view and returns true.

    /** "#MIDI" with the flags (serialMidiFlag, ignoreVelocityFlag, ignoreNoteOffFlag); no line for 0. */
    bool setMidiFlags (int midiFlags);

    /** "#MREL" with the release value 0 to 127; no line for 0. */
    bool setMidiRelease (int release);

    /** "#MCHN" with the channel, given as the channel selector's item id (1 "Omni",
        2 to 17 for channels 1 to 16); no line for id 1 or less.
    */
    bool setMidiChannel (int channelId);

    /** "#BEND" for the pitch selector's ids 1, 3, 4 and 5 (semitones); no line for any other id. */
    bool setPitchBend (int pitchId);

    /** "#QWIC" with the Qwiic address 0 to 127; no line for 19. */
    bool setQwiicAddress (int address);

    /** "#BAUD" for the baud selector's ids 1 to 5; no line for id 6 (57600). In
        Pendalux mode every baud change also removes the "#MIDI", "#MREL", "#BEND" and
        "#MCHN" lines, and id 7 ("MIDI") writes "#MIDI" with the MIDI page's flags
        plus serialMidiFlag at the top. In the Korvane modes id 7 writes nothing.
    */
    bool setBaudRate (int baudId);

    /** "#SPKR 1" at the very top when on; no line when off. */
    bool setAmpPower (bool on);

    /** "#IMIX" with the input-mix flags; no line for flags below 1. */
    bool setInputMix (int mixFlags);

    /** "#VOL1" to "#VOL8" for the output 1 to 8 (in Pendalux mode "#VOLM", whatever
        the output) with the volume in dB; no line for 0 dB. Returns false, with the
        document unchanged, for an output outside 1 to 8 in the Korvane modes.
    */
    bool setOutputVolume (int output, int dB);

    //==============================================================================
    // Trigger lines ("#TRIG"), in the layout of the current mode.

    /** The trigger line of the record, or an empty text when the track range of a
        ranged function is invalid. @see InitFile::formatTriggerLine
    */
    juce::String formatTriggerLine (const TriggerInfo& info) const;

    /** Fills the record from a trigger line; false, with the record untouched, when
        the text is no trigger line or its number lies outside 0 to 16.
        @see InitFile::parseTriggerLine
    */
    bool parseTriggerLine (const juce::String& text, TriggerInfo& info) const;

    /** The trigger number of a trigger line, -1 for any other text. */
    static int getTriggerNumber (const juce::String& text);

    /** The index of the first trigger line of that number, -1 when there is none. */
    int findTriggerLine (int triggerNumber) const;

    /** Inserts the record's line before the first higher-numbered trigger line or the
        banner, and rebuilds the view. Returns false, with the document unchanged,
        when the line would be empty or the trigger already has a line before that place.
    */
    bool addTrigger (const TriggerInfo& info);

    /** Removes the trigger's line when it lies within the first 128 elements; the
        view is rebuilt in every case.
    */
    void deleteTrigger (int triggerNumber);

    /** Reads the trigger's line, when it lies within the first 128 elements, into the
        record and returns true; otherwise (also for a number outside 0 to 16) returns
        false with the record untouched.
    */
    bool getTrigger (int triggerNumber, TriggerInfo& info) const;

    //==============================================================================
    // The work behind the Open, Save and New buttons; the buttons ask for the file.

    /** Reads the file into the document (LF, CR and CR LF each end a line, and so
        does a zero byte; each line is stored with CR LF), rebuilds the view and
        resets the pages and the main panel's baud-rate and Qwiic selectors. A file
        that begins with a UTF-16 byte-order mark is read as UTF-16 text. A file
        that cannot be read, and anything that is not a regular file, changes
        nothing: the user is told so in an alert and false is returned.
        @see FileAccess::readRegularFile
    */
    bool openFile (const juce::File& file);

    /** Writes the document, with what the user typed into the view, and one more
        CR LF to the file in UTF-8. An existing file keeps what makes it the user's:
        a link is followed, and permissions, owner and other names are kept. On
        failure the user is told so in an alert with the system's reason, and false
        is returned; any old file stays as it was, except after a failure while it
        was being written in place, which the alert then says. A save that wrote the
        file but left something beside it (an old file it could not remove) returns
        true, and the alert says where that is.
        @see FileAccess::writeFile
    */
    bool saveFile (const juce::File& file);

    /** The text that Save writes: the view's text mapped back onto the document.
        Parts of the view the user has not changed are written as the document
        holds them (each element whole, with its own line end, also where the view
        shows only its first 1024 characters); text typed into the view is written
        with CR LF line ends. No final CR LF is added here.
    */
    juce::MemoryBlock getTextToSave() const;

    /** The default document of the current mode; the pages and selectors are reset. */
    void newDocument();

    /** Makes the window agree with an opened file: takes the product from the first
        line, and sets the main panel's selectors and the Trigger, MIDI and Audio pages
        from the keyword lines, all without notification, so the document keeps the
        file's lines exactly as they were read and nothing is sent to a board.
    */
    void parseDocument();

    //==============================================================================
    /** Stores the product mode; the document is not changed. */
    void setMode (int newMode) noexcept                     { mode = newMode; }
    int getMode() const noexcept                            { return mode; }

    void setTriggerSettings (TriggerSettings* page) noexcept             { triggerSettings = page; }
    void setMidiSettings (MidiSettings* page) noexcept                   { midiSettings = page; }
    void setAudioSettings (AudioSettings* page) noexcept                 { audioSettings = page; }
    void setMainContentComponent (MainContentComponent* panel) noexcept  { mainContentComponent = panel; }

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* buttonThatWasClicked) override;

private:
    //==============================================================================
    void chooseFileToOpen();
    void chooseFileToSave();
    void resetPagesAndSelectors();

    //==============================================================================
    int mode = korvaneStereoMode;

public:
    /** The document: its elements in file order, whose concatenation is the file's
        text. This is the master copy; whoever changes it calls refreshText() after.
    */
    juce::StringArray lines;

private:
    TriggerSettings* triggerSettings = nullptr;
    MidiSettings* midiSettings = nullptr;
    AudioSettings* audioSettings = nullptr;
    MainContentComponent* mainContentComponent = nullptr;

    /** The elements as the view was last given them, so that Save can map the view's
        text back onto whole elements.
    */
    juce::StringArray shownLines;

    std::unique_ptr<juce::TextEditor> textEditor;
    std::unique_ptr<juce::TextButton> openButton;
    std::unique_ptr<juce::TextButton> saveButton;
    std::unique_ptr<juce::TextButton> newButton;
    std::unique_ptr<juce::TextButton> helpButton;

    //==============================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputComponent)
};
