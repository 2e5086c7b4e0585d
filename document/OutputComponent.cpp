#include "OutputComponent.h"
#include "files/FileAccess.h"

#include "main/MainContentComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/MidiSettings.h"
#include "pages/AudioSettings.h"

namespace
{
    /** The "#BAUD" value of each baud-rate item id from 1 to 5; id 6, 57600 baud, is the
        board's default and has no line. */
    constexpr int baudRatesOfIds[] = { 1200, 2400, 9600, 19200, 38400 };

    /** Init files are a few kilobytes. Larger files are refused, so that a wrong choice
        (a disc image, a device) cannot exhaust the memory or leave the view laying out
        megabytes of text after every change: the view shows up to 1024 characters of
        each line, and a line of that many characters without a blank takes the text
        editor almost a millisecond to lay out.
    */
    constexpr juce::int64 maxInitFileSize = 16 * 1024 * 1024;

    /** The view lays out every line after each change, about 5 microseconds a line;
        at this many lines a change takes about a second.
    */
    constexpr size_t maxInitFileLines = 200000;

    void showFailure (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, message);
    }

    /** Reads the whole file, or fails: missing, unreadable, a folder, not a regular
        file (a pipe, a terminal, a device), too large or too long. A file that begins
        with a UTF-16 byte-order mark is given as UTF-8.
    */
    juce::Result readInitFile (const juce::File& file, juce::MemoryBlock& data)
    {
        const auto read = FileAccess::readRegularFile (file, data, (size_t) maxInitFileSize);

        if (read.failed())
            return read;

        if ((juce::int64) data.getSize() > maxInitFileSize)
            return juce::Result::fail ("It is larger than "
                                       + juce::String (maxInitFileSize / (1024 * 1024)) + " MB.");

        // Editors that save "Unicode" text write UTF-16 with its byte-order mark.
        if (InitFile::startsWithUtf16ByteOrderMark (data.getData(), data.getSize()))
            data = InitFile::decodeUtf16 (data.getData(), data.getSize());

        if (InitFile::countLines (data.getData(), data.getSize()) > maxInitFileLines)
            return juce::Result::fail ("It has more than " + juce::String ((juce::int64) maxInitFileLines) + " lines.");

        return juce::Result::ok();
    }
}

//==============================================================================
OutputComponent::OutputComponent()
{
    textEditor.reset (new juce::TextEditor ("new text editor"));
    addAndMakeVisible (textEditor.get());
    textEditor->setMultiLine (true, true);
    textEditor->setReturnKeyStartsNewLine (true);
    textEditor->setReadOnly (false);
    textEditor->setScrollbarsShown (true);
    textEditor->setCaretVisible (true);
    textEditor->setPopupMenuEnabled (true);
    textEditor->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    textEditor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    textEditor->setText (juce::String());

    auto makeButton = [this] (const char* name, const juce::String& text, const juce::String& tooltip)
    {
        auto button = std::make_unique<juce::TextButton> (name);
        addAndMakeVisible (button.get());
        button->setTooltip (tooltip);
        button->setButtonText (text);
        button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                   | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        button->addListener (this);
        return button;
    };

    openButton = makeButton ("openButton", TRANS ("Open"), TRANS ("Open an existing init file."));
    saveButton = makeButton ("saveButton", TRANS ("Save"), TRANS ("Save the current init file."));
    newButton  = makeButton ("newButton",  TRANS ("New"),
                             TRANS ("Discard all the current settings and reset to default.\n\n"
                                    "This won't affect any init file you've saved, but you will lose all of your current settings."));
    helpButton = makeButton ("helpButton", TRANS ("Help"), TRANS ("Links to the on-line User Guide for the selected product."));

    setSize (600, 400);

    textEditor->setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));

    mode = korvaneStereoMode;
    resetDocument();

    triggerSettings = nullptr;
    midiSettings = nullptr;
    audioSettings = nullptr;
    mainContentComponent = nullptr;
}

OutputComponent::~OutputComponent()
{
    textEditor = nullptr;
    openButton = nullptr;
    saveButton = nullptr;
    newButton = nullptr;
    helpButton = nullptr;
}

//==============================================================================
void OutputComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void OutputComponent::resized()
{
    // The view takes 80.14 % of the height (rounded from a float); the buttons sit 17 px below it.
    const int viewHeight = proportionOfHeight (0.8014f);
    const int buttonY = viewHeight + 17;

    textEditor->setBounds (0, 0, getWidth(), viewHeight);
    openButton->setBounds (0, buttonY, 80, 24);
    saveButton->setBounds (96, buttonY, 80, 24);
    newButton->setBounds (192, buttonY, 80, 24);
    helpButton->setBounds (getWidth() - 80, buttonY, 80, 24);
}

void OutputComponent::buttonClicked (juce::Button* buttonThatWasClicked)
{
    if (buttonThatWasClicked == openButton.get())
        chooseFileToOpen();
    else if (buttonThatWasClicked == saveButton.get())
        chooseFileToSave();
    else if (buttonThatWasClicked == newButton.get())
        newDocument();

    // Help has no action: there is no address of an on-line guide to open.
}

//==============================================================================
void OutputComponent::refreshText()
{
    shownLines = lines;

    // setText() itself removes the old text without an undo step and discards the undo
    // history, so clearing first would only make the editor lay out an empty text and
    // show and hide its scroll bar once more. Moving the caret to the start first keeps
    // the view where a cleared editor puts it, at the top. No one listens for the
    // editor's change message, and asking for it would only lay the text out again.
    textEditor->setCaretPosition (0);
    textEditor->setText (InitFile::makeViewText (lines), false);
}

void OutputComponent::resetDocument()
{
    if (InitFile::isKnownMode (mode))
        lines = InitFile::createDefaultDocument (mode);

    refreshText();
}

bool OutputComponent::writeKeywordLine (const juce::String& keyword, std::optional<int> value,
                                        const juce::StringArray& alsoRemove)
{
    InitFile::writeKeywordLine (lines, mode, keyword, value, alsoRemove);
    refreshText();
    return true;
}

int OutputComponent::getLineValue (int index) const noexcept
{
    return InitFile::getLineValue (lines, index);
}

//==============================================================================
bool OutputComponent::setMidiFlags (int midiFlags)
{
    return writeKeywordLine ("#MIDI", midiFlags);
}

bool OutputComponent::setMidiRelease (int release)
{
    return writeKeywordLine ("#MREL", release);
}

bool OutputComponent::setMidiChannel (int channelId)
{
    // Item 1 is "Omni", the board's default; items 2 to 17 are channels 1 to 16.
    return writeKeywordLine ("#MCHN", channelId > 1 ? std::optional<int> (channelId - 1) : std::nullopt);
}

bool OutputComponent::setPitchBend (int pitchId)
{
    // The item id is the number of semitones; 2 is the board's default.
    const bool written = pitchId == 1 || pitchId == 3 || pitchId == 4 || pitchId == 5;
    return writeKeywordLine ("#BEND", written ? std::optional<int> (pitchId) : std::nullopt);
}

bool OutputComponent::setQwiicAddress (int address)
{
    return writeKeywordLine ("#QWIC", address);
}

bool OutputComponent::setBaudRate (int baudId)
{
    // On the Pendalux the MIDI lines only stay while the serial port speaks MIDI.
    const juce::StringArray midiKeywords { "#MIDI", "#MREL", "#BEND", "#MCHN" };
    const auto alsoRemove = mode == pendaluxMode ? midiKeywords : juce::StringArray();

    if (baudId == 7 && mode == pendaluxMode)
    {
        const int pageFlags = midiSettings != nullptr ? midiSettings->getMidiFlags() : 0;
        return writeKeywordLine ("#MIDI", pageFlags | serialMidiFlag, { "#BAUD", "#MREL", "#BEND", "#MCHN" });
    }

    const auto rate = baudId >= 1 && baudId <= 5 ? std::optional<int> (baudRatesOfIds[baudId - 1])
                                                 : std::nullopt;   // 6: 57600, the board's default
    return writeKeywordLine ("#BAUD", rate, alsoRemove);
}

bool OutputComponent::setAmpPower (bool on)
{
    return writeKeywordLine ("#SPKR", on ? std::optional<int> (1) : std::nullopt);
}

bool OutputComponent::setInputMix (int mixFlags)
{
    return writeKeywordLine ("#IMIX", mixFlags >= 1 ? std::optional<int> (mixFlags) : std::nullopt);
}

bool OutputComponent::setOutputVolume (int output, int dB)
{
    if (mode == pendaluxMode)
        return writeKeywordLine ("#VOLM", dB);

    // The keyword names the output with one digit.
    if (output < 1 || output > 8)
        return false;

    return writeKeywordLine ("#VOL" + juce::String (output), dB);
}

//==============================================================================
juce::String OutputComponent::formatTriggerLine (const TriggerInfo& info) const
{
    return InitFile::formatTriggerLine (mode, info);
}

bool OutputComponent::parseTriggerLine (const juce::String& text, TriggerInfo& info) const
{
    return InitFile::parseTriggerLine (mode, text, info);
}

int OutputComponent::getTriggerNumber (const juce::String& text)
{
    return InitFile::getTriggerNumber (text);
}

int OutputComponent::findTriggerLine (int triggerNumber) const
{
    return InitFile::findTriggerLine (lines, triggerNumber);
}

bool OutputComponent::addTrigger (const TriggerInfo& info)
{
    if (! InitFile::addTrigger (lines, mode, info))
        return false;

    refreshText();
    return true;
}

void OutputComponent::deleteTrigger (int triggerNumber)
{
    InitFile::deleteTrigger (lines, triggerNumber);
    refreshText();
}

bool OutputComponent::getTrigger (int triggerNumber, TriggerInfo& info) const
{
    return InitFile::getTrigger (lines, mode, triggerNumber, info);
}

//==============================================================================
void OutputComponent::chooseFileToOpen()
{
    juce::FileChooser chooser ("Choose a file to open...",
                               juce::File::getCurrentWorkingDirectory().getChildFile ("*.ini"),
                               "*.ini", true);

    if (chooser.browseForFileToOpen())
        openFile (chooser.getResult());
}

void OutputComponent::chooseFileToSave()
{
    const auto proposedName = mode == korvaneStereoMode || mode == korvaneMonoMode ? "korvane.ini"
                                                                                   : "pendalux.ini";

    juce::FileChooser chooser ("Choose a file to save...",
                               juce::File::getCurrentWorkingDirectory().getChildFile (proposedName),
                               "*.ini", true);

    if (chooser.browseForFileToSave (true))
        saveFile (chooser.getResult());
}

bool OutputComponent::openFile (const juce::File& file)
{
    juce::MemoryBlock data;
    const auto result = readInitFile (file, data);

    if (result.failed())
    {
        // The document, the pages and the selectors stay as they were.
        showFailure ("Cannot Open File",
                     "The file \"" + file.getFullPathName() + "\" could not be read.\n\n"
                       + result.getErrorMessage() + "\n\nThe current settings have not been changed.");
        return false;
    }

    lines = InitFile::readLines (data.getData(), data.getSize());
    refreshText();

    resetPagesAndSelectors();
    parseDocument();
    return true;
}

bool OutputComponent::saveFile (const juce::File& file)
{
    auto data = getTextToSave();
    data.append ("\r\n", 2);

    auto fileLeft = FileAccess::FileLeft::asItWas;
    const auto result = FileAccess::writeFile (file, data.getData(), data.getSize(), fileLeft);

    if (result.failed() && fileLeft == FileAccess::FileLeft::newContentSaved)
    {
        // The file is saved; only something beside it was left, which the user may delete.
        showFailure ("File Saved",
                     "The file \"" + file.getFullPathName() + "\" has been saved.\n\n" + result.getErrorMessage());
        return true;
    }

    if (result.failed())
    {
        showFailure ("Cannot Save File",
                     "The file \"" + file.getFullPathName() + "\" could not be written.\n\n"
                       + result.getErrorMessage() + "\n\n"
                       + (fileLeft == FileAccess::FileLeft::mayHaveChanged
                              ? "The file may not hold all of the new content: save it again."
                              : "Any file of that name has been left as it was."));
        return false;
    }

    return true;
}

juce::MemoryBlock OutputComponent::getTextToSave() const
{
    return InitFile::makeTextToSave (shownLines, textEditor->getText());
}

void OutputComponent::newDocument()
{
    resetDocument();
    resetPagesAndSelectors();

    // As a change of product to the Pendalux does: the MIDI page is usable only while
    // the baud-rate selector shows "MIDI", which it no longer does.
    if (mode == pendaluxMode && midiSettings != nullptr)
        midiSettings->disableControls();
}

void OutputComponent::resetPagesAndSelectors()
{
    if (triggerSettings != nullptr)
        triggerSettings->resetControls();

    if (midiSettings != nullptr)
        midiSettings->resetControls();

    if (audioSettings != nullptr)
        audioSettings->resetControls();

    if (mainContentComponent != nullptr)
    {
        mainContentComponent->selectBaudId (6);     // "57.6 kbps"
        mainContentComponent->selectQwiicId (20);   // address 19
    }
}

//==============================================================================
void OutputComponent::parseDocument()
{
    // The product comes from the first line alone; anything else, an empty document
    // included, is a Pendalux file.
    const auto firstLine = lines[0];
    const int fileMode = InitFile::lineBelongsTo (firstLine, "#KRVS") ? korvaneStereoMode
                       : InitFile::lineBelongsTo (firstLine, "#KRVM") ? korvaneMonoMode
                                                                     : pendaluxMode;

    if (mainContentComponent != nullptr)
        mainContentComponent->setMode (fileMode);
    else
        setMode (fileMode);

    // Every keyword line sets its control, without notification, in document order:
    // when two lines set the same control, the later one decides.
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines.getReference (i);

        if (! line.startsWithChar ('#'))
            continue;

        const auto keyword = line.substring (0, InitFile::keywordLength);
        const int value = getLineValue (i);

        if (keyword == "#BAUD")
        {
            if (mainContentComponent != nullptr)
                for (int id = 1; id <= juce::numElementsInArray (baudRatesOfIds); ++id)
                    if (baudRatesOfIds[id - 1] == value)
                        mainContentComponent->selectBaudId (id);
        }
        else if (keyword == "#QWIC")
        {
            if (mainContentComponent != nullptr && value <= 127)
                mainContentComponent->selectQwiicId (value + 1);
        }
        else if (keyword == "#MIDI")
        {
            if (midiSettings != nullptr)
            {
                midiSettings->setMidiFlags (value);
                midiSettings->enableControls();
            }

            // On the Pendalux a "#MIDI" line means the serial port speaks MIDI.
            if (mode == pendaluxMode && mainContentComponent != nullptr)
                mainContentComponent->selectBaudId (7);
        }
        else if (keyword == "#MREL")
        {
            if (midiSettings != nullptr)
                midiSettings->setReleaseTime (value);
        }
        else if (keyword == "#MCHN")
        {
            if (midiSettings != nullptr)
                midiSettings->selectChannel (value);
        }
        else if (keyword == "#BEND")
        {
            if (midiSettings != nullptr)
                midiSettings->selectPitchBendId (value);
        }
        else if (keyword.startsWith ("#VOL") && audioSettings != nullptr)
        {
            const auto output = keyword.getLastCharacter();

            if (output >= '1' && output <= '8')
                audioSettings->setVolumeSlider ((int) (output - '1'), value);
            else if (output == 'M' && mode == pendaluxMode)
                audioSettings->setVolumeSlider (0, value);    // the Pendalux's single output
        }
        else if (keyword == "#IMIX")
        {
            if (audioSettings != nullptr)
                audioSettings->setInputMixToggles (value);
        }
        else if (keyword == "#SPKR")
        {
            // The page shows what the document holds: the amplifier is on.
            if (audioSettings != nullptr)
                audioSettings->setAmpPowerToggle (value != 0);
        }
    }

    // The Trigger page shows the file's entry for the trigger it has selected.
    if (triggerSettings != nullptr)
        triggerSettings->refreshFromDocument();
}
