#include "OutputComponent.h"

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
        openFile();
    else if (buttonThatWasClicked == saveButton.get())
        saveFile();
    else if (buttonThatWasClicked == newButton.get())
        newDocument();

    // Help has no action.
}

//==============================================================================
void OutputComponent::refreshText()
{
    textEditor->clear();
    textEditor->setText (InitFile::makeViewText (lines), true);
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
// The three document actions of the buttons. Not built yet: Open will read a chosen
// init file into the list, Save will write the view's text to a chosen file, and New
// will restore the default document and reset the pages and selectors.
void OutputComponent::openFile()
{
}

void OutputComponent::saveFile()
{
}

void OutputComponent::newDocument()
{
}
