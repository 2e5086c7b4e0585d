#include "MainContentComponent.h"

#include "document/OutputComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/MidiSettings.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"

#include <PavolineBinaryData.h>

namespace
{
    const juce::Colour backgroundColour (0xff323e44);

    void setUpLabel (juce::Label& label, float fontHeight)
    {
        label.setFont (juce::Font (fontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
        label.setJustificationType (juce::Justification::centredLeft);
        label.setEditable (false, false, false);
        label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
        label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    }

    void setUpComboBox (juce::ComboBox& comboBox, juce::ComboBox::Listener* listener)
    {
        comboBox.setEditableText (false);
        comboBox.setJustificationType (juce::Justification::centredLeft);
        comboBox.setTextWhenNothingSelected (juce::String());
        comboBox.setTextWhenNoChoicesAvailable (TRANS("(no choices)"));
        comboBox.addListener (listener);
    }

    const char* const baudRateItems[] = { "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps" };
}

//==============================================================================
MainContentComponent::MainContentComponent()
{
    groupComponent.reset (new juce::GroupComponent ("new group", TRANS("Remote Control - Optional")));
    addAndMakeVisible (groupComponent.get());
    groupComponent->setBounds (25, 176, 284, 159);

    tabbedComponent.reset (new juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop));
    addAndMakeVisible (tabbedComponent.get());
    tabbedComponent->setTabBarDepth (30);
    tabbedComponent->addTab (TRANS("Trigger Settings"), juce::Colour (0xffd3d3d3), new TriggerSettings(), true);
    tabbedComponent->addTab (TRANS("MIDI Settings"),    juce::Colour (0xffd3d3d3), new MidiSettings(), true);
    tabbedComponent->addTab (TRANS("Audio Settings"),   juce::Colour (0xffd3d3d3), new AudioSettings(), true);
    tabbedComponent->addTab (TRANS("Remote Control"),   juce::Colour (0xffd3d3d3), new RemoteControl(), true);
    tabbedComponent->setCurrentTabIndex (0);

    modeComboBox.reset (new juce::ComboBox ("mode combo box"));
    addAndMakeVisible (modeComboBox.get());
    modeComboBox->setTooltip (TRANS("Select the target product and firmware version here.\n"
                                    "\n"
                                    "This choice will be retained the next time you start the application.\n"));
    setUpComboBox (*modeComboBox, this);
    modeComboBox->setBounds (145, 68, 161, 24);

    helpWindow.reset (new HelpComponent());
    addAndMakeVisible (helpWindow.get());
    helpWindow->setName ("help windoe");

    productLabel.reset (new juce::Label ("new label", TRANS("Product\n")));
    addAndMakeVisible (productLabel.get());
    setUpLabel (*productLabel, 15.0f);
    productLabel->setBounds (81, 68, 63, 24);

    portComboBox.reset (new juce::ComboBox ("port combo box"));
    addAndMakeVisible (portComboBox.get());
    portComboBox->setTooltip (TRANS("If you have a USB serial adaptor, such as an FTDI Basic, connected to the Pendalux or Korvane, "
                                    "then selecting it here allows you to test trigger options directly, use the controls on the "
                                    "Remote Control tab and send live updates from the Audio Settings tab."));
    setUpComboBox (*portComboBox, this);
    portComboBox->setBounds (88, 217, 192, 24);

    portLabel.reset (new juce::Label ("new label", TRANS("Port")));
    addAndMakeVisible (portLabel.get());
    setUpLabel (*portLabel, 15.0f);
    portLabel->setBounds (43, 217, 40, 24);

    baudComboBox.reset (new juce::ComboBox ("baud combo box"));
    addAndMakeVisible (baudComboBox.get());
    baudComboBox->setTooltip (TRANS("This is the  baudrate to be used by the serial control port on the Pendalux or Korvane.\n"
                                    "\n"
                                    "For the Pendalux, selecting MIDI activates the MIDI protocol and forces the baud rate to 31.25k.\n"
                                    "\n"
                                    "Korvane has a dedicated MIDI port, so both the serial control port and MIDI are always active."));
    setUpComboBox (*baudComboBox, this);
    baudComboBox->setBounds (196, 103, 110, 24);

    baudLabel.reset (new juce::Label ("new label", TRANS("Baudrate")));
    addAndMakeVisible (baudLabel.get());
    setUpLabel (*baudLabel, 15.0f);
    baudLabel->setBounds (121, 103, 72, 24);

    testBaudComboBox.reset (new juce::ComboBox ("testBaud combo box"));
    addAndMakeVisible (testBaudComboBox.get());
    testBaudComboBox->setTooltip (TRANS("This baudrate must match the baudrate currently in use by the serial control port on the Pendalux or Korvane"));
    setUpComboBox (*testBaudComboBox, this);
    testBaudComboBox->setBounds (170, 253, 110, 24);

    testBaudLabel.reset (new juce::Label ("new label", TRANS("Baudrate")));
    addAndMakeVisible (testBaudLabel.get());
    setUpLabel (*testBaudLabel, 15.0f);
    testBaudLabel->setBounds (96, 253, 72, 24);

    versionLabel.reset (new juce::Label ("new label", TRANS("v2.21")));
    addAndMakeVisible (versionLabel.get());
    setUpLabel (*versionLabel, 16.0f);
    versionLabel->setColour (juce::Label::textColourId, juce::Colour (0xff6e50f3));
    versionLabel->setBounds (22, 46, 58, 24);

    stopAllButton.reset (new juce::TextButton ("stop all button"));
    addAndMakeVisible (stopAllButton.get());
    stopAllButton->setTooltip (TRANS("When serial communication is active, this sends a \"Stop All\" command to silence all audio"));
    stopAllButton->setButtonText (TRANS("Stop All"));
    stopAllButton->addListener (this);
    stopAllButton->setBounds (55, 294, 80, 24);

    qwiicLabel.reset (new juce::Label ("new label", TRANS("Qwiic Address")));
    addAndMakeVisible (qwiicLabel.get());
    setUpLabel (*qwiicLabel, 15.0f);
    qwiicLabel->setBounds (130, 137, 104, 24);

    // The Qwiic selector carries the same component name as the baud-rate selector;
    // the handlers tell the two apart by identity.
    qwiicComboBox.reset (new juce::ComboBox ("baud combo box"));
    addAndMakeVisible (qwiicComboBox.get());
    qwiicComboBox->setTooltip (TRANS("This is the address assigned to Korvane for the Qwiic bus"));
    setUpComboBox (*qwiicComboBox, this);
    qwiicComboBox->setBounds (235, 138, 70, 24);

    emblemImage = juce::ImageCache::getFromMemory (PavolineBinaryData::emblem_png, PavolineBinaryData::emblem_pngSize);

    outputComponent.reset (new OutputComponent());
    addAndMakeVisible (outputComponent.get());

    setSize (1000, 650);

    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);

    // Links between the document view and the pages
    outputComponent->setMainContentComponent (this);

    triggerSettings = dynamic_cast<TriggerSettings*> (tabbedComponent->getTabContentComponent (0));
    midiSettings    = dynamic_cast<MidiSettings*>    (tabbedComponent->getTabContentComponent (1));
    audioSettings   = dynamic_cast<AudioSettings*>   (tabbedComponent->getTabContentComponent (2));
    remoteControl   = dynamic_cast<RemoteControl*>   (tabbedComponent->getTabContentComponent (3));

    // The product selector: item id = product mode + 1
    modeComboBox->addItem ("Pendalux", 1);
    modeComboBox->addItem ("Korvane Stereo", 2);
    modeComboBox->addItem ("Korvane Mono", 3);
    modeComboBox->setSelectedId (2, juce::dontSendNotification);

    helpWindow->setMultiLine (true, true);
    helpWindow->setColour (juce::TextEditor::textColourId, juce::Colour (0xff13d334));

    // The selections below reach comboBoxChanged once the message loop runs,
    // in the order they are made.
    for (int i = 0; i < juce::numElementsInArray (baudRateItems); ++i)
        baudComboBox->addItem (baudRateItems[i], i + 1);

    baudComboBox->addItem ("MIDI", 7);
    baudComboBox->setItemEnabled (7, false);
    baudComboBox->setSelectedId (6, juce::sendNotificationAsync);

    for (int i = 0; i < juce::numElementsInArray (baudRateItems); ++i)
        testBaudComboBox->addItem (baudRateItems[i], i + 1);

    testBaudComboBox->setSelectedId (6, juce::sendNotificationAsync);

    for (int address = 0; address < 128; ++address)
        qwiicComboBox->addItem (juce::String (address), address + 1);

    qwiicComboBox->setSelectedId (20, juce::sendNotificationAsync);
}

MainContentComponent::~MainContentComponent()
{
    groupComponent = nullptr;
    tabbedComponent = nullptr;
    triggerSettings = nullptr;
    midiSettings = nullptr;
    audioSettings = nullptr;
    remoteControl = nullptr;
    modeComboBox = nullptr;
    helpWindow = nullptr;
    productLabel = nullptr;
    portComboBox = nullptr;
    portLabel = nullptr;
    baudComboBox = nullptr;
    baudLabel = nullptr;
    testBaudComboBox = nullptr;
    testBaudLabel = nullptr;
    versionLabel = nullptr;
    stopAllButton = nullptr;
    qwiicLabel = nullptr;
    qwiicComboBox = nullptr;

    outputComponent = nullptr;

    emblemImage = {};

    // The look-and-feel dies with this panel: stop the desktop using it first.
    if (&juce::Desktop::getInstance().getDefaultLookAndFeel() == &lookAndFeel)
        juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    g.setColour (juce::Colours::black);
    g.drawImageWithin (emblemImage, 21, 3, 51, 53, juce::RectanglePlacement::centred, false);

    g.setColour (juce::Colour (0xffe2e2e2));
    g.setFont (juce::Font ("Corbel", 28.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    g.drawText (TRANS("quorvalis"), 73, 23, 135, 30, juce::Justification::centredLeft, true);
}

void MainContentComponent::resized()
{
    tabbedComponent->setBounds (getWidth() - 667, 20, 642, 316);
    helpWindow->setBounds (27, 352, 280, 278);
    outputComponent->setBounds (getWidth() - 667, 352, 642, 296);
}

//==============================================================================
void MainContentComponent::comboBoxChanged (juce::ComboBox*)
{
}

void MainContentComponent::buttonClicked (juce::Button*)
{
}
