/*
 * Builds the main panel and keeps the product mode consistent across the product selector (item id
 * = mode + 1), the document view, the four tab pages and the communicator. The constructor creates
 * every control and links the pages to the document view. It then queues asynchronous default
 * selections, opens the first serial port and applies the saved mode, so the queued notifications
 * reach comboBoxChanged after any document reset. Product changes go through
 * productSelectorChanged and port changes through portSelectorChanged and openLink. The destructor
 * writes the mode back to the settings file before it releases the children.
 */
#include "MainContentComponent.h"
#include "AppSettings.h"
#include "WindowElements.h"

#include "document/OutputComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/MidiSettings.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"
#include "serial/Communicator.h"
#include "serial/SerialPort.h"

#include <PavolineBinaryData.h>

using WindowElements::setUpLabel;
using WindowElements::setUpComboBox;

namespace
{
    // Fill colour painted over the whole panel first in paint(), behind every child.
    const juce::Colour backgroundColour (0xff323e44);

    // Used by both the baud-rate and test-baud selectors; entry i gets item id i + 1, so 57.6 kbps
    // is id 6, the default both select, and the baud-rate selector adds MIDI as id 7 after these
    // six.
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
    // The tab order fixes indices 0 to 3, which the constructor later casts back to the page
    // types; passing true hands each page's ownership to the tabbed component.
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

    // The image cache keeps the decoded emblem, so paint() only has to draw it.
    emblemImage = juce::ImageCache::getFromMemory (PavolineBinaryData::emblem_png, PavolineBinaryData::emblem_pngSize);

    outputComponent.reset (new OutputComponent());
    addAndMakeVisible (outputComponent.get());

    // setSize calls resized(), which places the tab pages, help box and document view; the other
    // children were given fixed bounds above.
    setSize (1000, 650);

    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);

    // The desktop tells only the windows on it of the new default, and this panel is in
    // none yet. Its tab bar is the one child whose layout depends on the look-and-feel:
    // setSize above measured the tabs with the framework's widths, so the bar alone is
    // told of the change and lays its tabs out again.
    tabbedComponent->getTabbedButtonBar().sendLookAndFeelChange();

    // Links between the document view and the pages
    outputComponent->setMainContentComponent (this);

    // Each cast relies on the tab order above: index 0 holds the TriggerSettings page, 1 the
    // MidiSettings, 2 the AudioSettings and 3 the RemoteControl, and the pages stay owned by the
    // tabbed component.
    triggerSettings = dynamic_cast<TriggerSettings*> (tabbedComponent->getTabContentComponent (0));
    triggerSettings->setOutputComponent (outputComponent.get());
    // The trigger page starts in korvaneStereoMode before any saved mode is known; applySavedMode
    // sets it again when a saved mode exists.
    triggerSettings->setMode (korvaneStereoMode);
    triggerSettings->resetControls();

    midiSettings = dynamic_cast<MidiSettings*> (tabbedComponent->getTabContentComponent (1));
    midiSettings->setOutputComponent (outputComponent.get());
    midiSettings->resetControls();

    audioSettings = dynamic_cast<AudioSettings*> (tabbedComponent->getTabContentComponent (2));
    audioSettings->setOutputComponent (outputComponent.get());
    audioSettings->resetControls();

    // The remote-control page gets no document link; it receives the communicator only when
    // openLink succeeds.
    remoteControl = dynamic_cast<RemoteControl*> (tabbedComponent->getTabContentComponent (3));

    // The product selector: item id = product mode + 1
    modeComboBox->addItem ("Pendalux", 1);
    modeComboBox->addItem ("Korvane Stereo", 2);
    modeComboBox->addItem ("Korvane Mono", 3);
    // No notification here, so productSelectorChanged and its confirmation box do not run at
    // start-up; id 2 corresponds to mode 1, the header's initial value.
    modeComboBox->setSelectedId (2, juce::dontSendNotification);

    helpWindow->setMultiLine (true, true);
    helpWindow->setColour (juce::TextEditor::textColourId, juce::Colour (0xff13d334));

    // The selections below reach comboBoxChanged once the message loop runs,
    // in the order they are made.
    for (int i = 0; i < juce::numElementsInArray (baudRateItems); ++i)
        baudComboBox->addItem (baudRateItems[i], i + 1);

    // MIDI starts disabled; enableControlsForMode and setMode enable item 7 only in pendaluxMode.
    baudComboBox->addItem ("MIDI", 7);
    baudComboBox->setItemEnabled (7, false);
    // Nothing was selected yet, so this counts as a change and queues a call to
    // baudRateSelectorChanged, which passes id 6 to the document view.
    baudComboBox->setSelectedId (6, juce::sendNotificationAsync);

    for (int i = 0; i < juce::numElementsInArray (baudRateItems); ++i)
        testBaudComboBox->addItem (baudRateItems[i], i + 1);

    testBaudComboBox->setSelectedId (6, juce::sendNotificationAsync);

    // Item id = address + 1, so addresses 0 to 127 get ids 1 to 128; comboBoxChanged subtracts the
    // 1 again.
    for (int address = 0; address < 128; ++address)
        qwiicComboBox->addItem (juce::String (address), address + 1);

    // Id 20 is address 19, which the queued notification hands to the document view through
    // setQwiicAddress.
    qwiicComboBox->setSelectedId (20, juce::sendNotificationAsync);

    // Created before the port list is filled, since openLink opens the port through it and passes
    // it to the pages.
    communicator.reset (new Communicator());

    // The port is opened before the saved mode is applied; applySavedMode then gives the mode to
    // the communicator as well.
    fillPortSelectorAndOpenFirstPort();

    applySavedMode();
}

MainContentComponent::~MainContentComponent()
{
    // Nothing is reported when the file cannot be written.
    AppSettings::writeMode (AppSettings::getSettingsFile(), mode);

    // Children go first, the tabbed component before its page pointers are cleared; the pages hold
    // the communicator and the document view, so both are released only after them below.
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

    // The port is closed explicitly before the communicator object is freed.
    communicator->closePort();
    communicator = nullptr;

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
    // The emblem is fitted, aspect kept, into the 51 by 53 box at (21, 3) and centred there, left
    // of the title text.
    g.drawImageWithin (emblemImage, 21, 3, 51, 53, juce::RectanglePlacement::centred, false);

    g.setColour (juce::Colour (0xffe2e2e2));
    g.setFont (juce::Font ("Corbel", 28.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    // The final true lets an over-long title end in an ellipsis instead of being cut.
    g.drawText (TRANS("quorvalis"), 73, 23, 135, 30, juce::Justification::centredLeft, true);
}

void MainContentComponent::resized()
{
    // Tabs and document view keep a 25-pixel margin from the right edge: at the constructor's
    // width of 1000 both start at x = 333 and end at 975, while the help box stays at a fixed
    // place on the left.
    tabbedComponent->setBounds (getWidth() - 667, 20, 642, 316);
    helpWindow->setBounds (27, 352, 280, 278);
    outputComponent->setBounds (getWidth() - 667, 352, 642, 296);
}

//==============================================================================
void MainContentComponent::comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged)
{
    // The baud-rate and Qwiic selectors share a component name: tell them apart by identity.
    if (comboBoxThatHasChanged == modeComboBox.get())
        productSelectorChanged();
    else if (comboBoxThatHasChanged == baudComboBox.get())
        baudRateSelectorChanged();
    else if (comboBoxThatHasChanged == qwiicComboBox.get())
        outputComponent->setQwiicAddress (qwiicComboBox->getSelectedId() - 1);
    else if (comboBoxThatHasChanged == portComboBox.get())
        portSelectorChanged();

    // The test-baud selector is read by nothing: the link always runs at 57600 baud.
}

void MainContentComponent::buttonClicked (juce::Button* buttonThatWasClicked)
{
    if (buttonThatWasClicked == stopAllButton.get())
    {
        // A click with no open port does nothing, and no message is shown.
        if (communicator->portOpen && communicator->serialPort != nullptr)
        {
            // A fresh frame is built for each click and written straight to the communicator's
            // output stream.
            auto frame = CommandFrame::makeRequest (CommandFrame::stopAllCommand);
            communicator->outputStream->write (frame.getData(), frame.getSize());
        }
    }
}

//==============================================================================
void MainContentComponent::productSelectorChanged()
{
    // With no callback the box is shown modally and its result decides the change; by now the
    // selector already shows the new item.
    const bool confirmed = juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::InfoIcon,
                                                               "Warning!",
                                                               "Changing the mode will reset everything to default",
                                                               {}, {}, nullptr, nullptr);

    if (! confirmed)
    {
        // Cancel puts back the item of the unchanged mode (mode + 1) without notification, so
        // comboBoxChanged is not entered again.
        modeComboBox->setSelectedId (mode + 1, juce::dontSendNotification);
        return;
    }

    // Item ids 1 to 3 give modes 0 to 2.
    const int newMode = modeComboBox->getSelectedId() - 1;

    // Stored first; the destructor writes this value to the settings file and
    // baudRateSelectorChanged compares it with pendaluxMode.
    mode = newMode;
    outputComponent->setMode (newMode);
    // The document is reset for the new mode before the pages reset their controls.
    outputComponent->resetDocument();

    applyModeToPagesAndLink (newMode);

    // Their handlers rewrite the "#BAUD" and "#QWIC" lines, when the selection changed.
    baudComboBox->setSelectedId (6, juce::sendNotificationAsync);
    qwiicComboBox->setSelectedId (20, juce::sendNotificationAsync);

    enableControlsForMode (newMode);

    struct Announcement { const char* title; const char* message; };

    static const Announcement announcements[] =
    {
        { "Mode Changed to Pendalux",       "Make sure you're running the Pendalux firmware when using this init file." },
        { "Mode Changed to Korvane Stereo", "Make sure you're running the Korvane stereo firmware version when using this init file." },
        { "Mode Changed to Korvane Mono",   "Make sure you're running the Korvane mono firmware version when using this init file." }
    };

    // Ids 1 to 3 give every mode an entry; the check keeps the lookup in range, and the async box
    // lets the handler return first.
    if (juce::isPositiveAndBelow (newMode, juce::numElementsInArray (announcements)))
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                                announcements[newMode].title,
                                                announcements[newMode].message);
}

void MainContentComponent::baudRateSelectorChanged()
{
    const int id = baudComboBox->getSelectedId();
    // The item id, 1 to 7, is passed on rather than a rate in bits per second.
    outputComponent->setBaudRate (id);

    // On the Pendalux the serial control port carries MIDI only while "MIDI" is chosen.
    if (mode == pendaluxMode)
    {
        // In pendaluxMode the MIDI page is reset on every baud change, so both choosing and
        // leaving MIDI start from its defaults.
        midiSettings->resetControls();

        if (id == 7)
            midiSettings->enableControls();
        else
            midiSettings->disableControls();
    }
}

void MainContentComponent::setMode (int newMode)
{
    // The document already holds the opened file's lines: it is not regenerated.
    mode = newMode;
    // Every selector below is set without notification, so no handler rewrites the opened file's
    // lines.
    outputComponent->setMode (newMode);

    triggerSettings->setMode (newMode);
    triggerSettings->resetControls();

    midiSettings->setMode (newMode);
    midiSettings->resetControls();
    // MIDI controls start off whatever the mode; this method selects no baud item that would
    // enable them.
    midiSettings->disableControls();

    audioSettings->setMode (newMode);
    audioSettings->resetControls();

    communicator->mode = newMode;

    const bool pendalux = newMode == pendaluxMode;
    modeComboBox->setSelectedId (newMode + 1, juce::dontSendNotification);
    baudComboBox->setItemEnabled (7, pendalux);
    // The Qwiic selector returns to id 20, address 19, without telling the document view.
    qwiicComboBox->setSelectedId (20, juce::dontSendNotification);
    qwiicComboBox->setEnabled (! pendalux);
}

void MainContentComponent::applySavedMode()
{
    // The product chosen in an earlier run, applied without an alert. The baud-rate and
    // Qwiic selectors keep the defaults whose pending notifications bring the document in line.
    const auto savedMode = AppSettings::readSavedMode (AppSettings::getSettingsFile());

    // A missing or unusable file leaves item 2 and mode 1 from the constructor.
    if (! savedMode.has_value())
        return;

    // readSavedMode yields only 0 to 2, so the id is 1 to 3, always an existing item.
    modeComboBox->setSelectedId (*savedMode + 1, juce::dontSendNotification);

    mode = *savedMode;
    outputComponent->setMode (mode);
    outputComponent->resetDocument();

    applyModeToPagesAndLink (mode);
    enableControlsForMode (mode);
}

// Shared by productSelectorChanged and applySavedMode; the pages are reset after the document so
// they start from the new mode's defaults.
void MainContentComponent::applyModeToPagesAndLink (int newMode)
{
    triggerSettings->setMode (newMode);
    triggerSettings->resetControls();

    midiSettings->setMode (newMode);
    midiSettings->resetControls();

    audioSettings->setMode (newMode);
    audioSettings->resetControls();

    // The communicator follows the mode whether or not its port is open.
    communicator->mode = newMode;
}

void MainContentComponent::enableControlsForMode (int newMode)
{
    const bool pendalux = newMode == pendaluxMode;

    // Only acts on the Pendalux, where MIDI waits for the "MIDI" baud-rate item.
    midiSettings->disableControls();

    // Item 7 is MIDI: selectable only in pendaluxMode, while the Qwiic selector is usable only
    // outside it.
    baudComboBox->setItemEnabled (7, pendalux);
    qwiicComboBox->setEnabled (! pendalux);
}

//==============================================================================
void MainContentComponent::selectBaudId (int itemId)
{
    // An id above the item count is ignored and the current selection kept: 8 on the seven-item
    // baud selector changes nothing.
    if (itemId <= baudComboBox->getNumItems())
        baudComboBox->setSelectedId (itemId, juce::dontSendNotification);
}

void MainContentComponent::selectQwiicId (int itemId)
{
    // The Qwiic selector holds 128 items, so ids up to 128 are accepted.
    if (itemId <= qwiicComboBox->getNumItems())
        qwiicComboBox->setSelectedId (itemId, juce::dontSendNotification);
}

//==============================================================================
void MainContentComponent::fillPortSelectorAndOpenFirstPort()
{
    // The list is taken once; an adaptor plugged in later shows up at the next start.
    auto ports = SerialPort::getAvailablePorts();
    int nextId = 1;

    // Only keys containing "COM" are listed, numbered from 1 in the order getAllKeys returns them.
    for (auto& name : ports.getAllKeys())
        if (name.contains ("COM"))
            portComboBox->addItem (name, nextId++);

    if (nextId > 1)
    {
        // Set before the queued notification, so portSelectorChanged sees id 1 as unchanged and
        // does not reopen the port opened just below.
        selectedPortId = 1;
        portComboBox->setSelectedId (1, juce::sendNotificationAsync);

        // No alert at start-up: a port that does not open only leaves the serial controls off.
        setSerialControlsEnabled (openLink (portComboBox->getText()));
    }
    else
    {
        // The placeholder takes id 1 too; with selectedPortId already 1, the queued notification
        // returns early and nothing tries to open the placeholder text.
        portComboBox->addItem ("No USB Serial Devices!", 1);
        selectedPortId = 1;
        portComboBox->setSelectedId (1, juce::sendNotificationAsync);
        stopAllButton->setEnabled (false);
    }
}

void MainContentComponent::portSelectorChanged()
{
    const int id = portComboBox->getSelectedId();

    // Re-selecting the current port, and the start-up notification, return here without touching
    // the open link.
    if (id == selectedPortId)
        return;

    selectedPortId = id;

    // The old port is closed before the new one opens; when the new one fails, no port stays open.
    if (communicator->portOpen)
        communicator->closePort();

    const bool opened = openLink (portComboBox->getText());
    setSerialControlsEnabled (opened);

    if (! opened)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                                "USB Serial Error",
                                                "Problem opening this USB serial device.");
}

bool MainContentComponent::openLink (const juce::String& portText)
{
    if (! communicator->openPort (portText))
        return false;

    // The pages receive the communicator only after the port opens; serialActive is only ever set
    // to true here.
    triggerSettings->serialActive = true;
    remoteControl->setCommunicator (communicator.get());
    triggerSettings->setCommunicator (communicator.get());
    audioSettings->setCommunicator (communicator.get());
    return true;
}

void MainContentComponent::setSerialControlsEnabled (bool shouldBeEnabled)
{
    // Get Info, live audio updates and Stop All are the serial-dependent controls, always switched
    // together.
    remoteControl->setGetInfoEnabled (shouldBeEnabled);
    audioSettings->setLiveControlEnabled (shouldBeEnabled);
    stopAllButton->setEnabled (shouldBeEnabled);
}
