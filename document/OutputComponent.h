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
    text view is rebuilt from it, and text typed into the view is never read back.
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
        1024 characters.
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
    void openFile();
    void saveFile();
    void newDocument();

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

    std::unique_ptr<juce::TextEditor> textEditor;
    std::unique_ptr<juce::TextButton> openButton;
    std::unique_ptr<juce::TextButton> saveButton;
    std::unique_ptr<juce::TextButton> newButton;
    std::unique_ptr<juce::TextButton> helpButton;

    //==============================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputComponent)
};
