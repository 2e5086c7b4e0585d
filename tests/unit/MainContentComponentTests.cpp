/*
 * Drives a real MainContentComponent through its public members. It checks the layout, labels,
 * selectors, tabs and look as built, the serial link against fake boards, the document lines the
 * selectors write, and the saved mode file. MainPanelTest gives each test a scratch working
 * directory and the fake port environment before the panel is made, so the panel reads and writes
 * its settings file there and sees only fake boards. SerialPanelTest and SavedModePanelTest drop
 * that first panel in SetUp so a test can create boards or write the settings file before building
 * its own. runMessageLoop lets selector changes and serial traffic that the panel queues
 * asynchronously happen before the next checks.
 */
#include <gtest/gtest.h>

#include "support/ComponentTesting.h"

#include "main/MainContentComponent.h"
#include "document/OutputComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/MidiSettings.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"
#include "serial/Communicator.h"
#include "support/FakeBoard.h"
#include "support/ScopedWorkingDirectory.h"
#include "main/AppSettings.h"

namespace
{
    // Collects item texts in item order, so a whole item list can be compared in one expectation.
    juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;

        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));

        return texts;
    }

    // Records each box whose change it hears, in order of arrival and with repeats kept, so the
    // order of the panel's deferred selections can be checked.
    struct ChangeRecorder  : public juce::ComboBox::Listener
    {
        void comboBoxChanged (juce::ComboBox* box) override   { changed.add (box); }
        juce::Array<juce::ComboBox*> changed;
    };

    struct MainPanelTest  : public ::testing::Test
    {
        // First made and last gone: the panel reads and writes its settings file here.
        ScopedWorkingDirectory workingDirectory;

        void SetUp() override
        {
            // Only the fake boards a test makes are listed, never this machine's own ports.
            ports = FakePortEnvironment::getOrCreate();
            // The panel is built after ports is set, so the port scan it runs at construction sees
            // the fake environment.
            panel = std::make_unique<MainContentComponent>();
        }

        void TearDown() override
        {
            // Destroying the panel here runs its teardown while the fixture's members still exist:
            // it closes any serial link and writes the settings file into the scratch directory.
            panel = nullptr;
        }

        void runMessageLoop (int ms = 50)
        {
            // Runs the message loop for ms milliseconds, delivering any notifications the panel
            // has posted asynchronously; 50 ms is the default.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        }

        std::shared_ptr<FakePortEnvironment> ports;
        std::unique_ptr<MainContentComponent> panel;
    };
}

//==============================================================================
TEST_F (MainPanelTest, ControlsHaveTheirNamesTextsAndBounds)
{
    struct Expected
    {
        juce::Component* component;
        const char* name;
        juce::Rectangle<int> bounds;
    };

    // Each row names a child at its position in the panel's child list. A wrong order fails even
    // when the names and bounds are right, because the loop compares getChildComponent (i) with
    // each row.
    const Expected expected[] =
    {
        { panel->groupComponent.get(),   "new group",          { 25, 176, 284, 159 } },
        { panel->tabbedComponent.get(),  "",                   { 333, 20, 642, 316 } },
        { panel->modeComboBox.get(),     "mode combo box",     { 145, 68, 161, 24 } },
        { panel->helpWindow.get(),       "help windoe",        { 27, 352, 280, 278 } },
        { panel->productLabel.get(),     "new label",          { 81, 68, 63, 24 } },
        { panel->portComboBox.get(),     "port combo box",     { 88, 217, 192, 24 } },
        { panel->portLabel.get(),        "new label",          { 43, 217, 40, 24 } },
        { panel->baudComboBox.get(),     "baud combo box",     { 196, 103, 110, 24 } },
        { panel->baudLabel.get(),        "new label",          { 121, 103, 72, 24 } },
        { panel->testBaudComboBox.get(), "testBaud combo box", { 170, 253, 110, 24 } },
        { panel->testBaudLabel.get(),    "new label",          { 96, 253, 72, 24 } },
        { panel->versionLabel.get(),     "new label",          { 22, 46, 58, 24 } },
        { panel->stopAllButton.get(),    "stop all button",    { 55, 294, 80, 24 } },
        { panel->qwiicLabel.get(),       "new label",          { 130, 137, 104, 24 } },
        { panel->qwiicComboBox.get(),    "baud combo box",     { 235, 138, 70, 24 } },
    };

    // Children in creation order, the document view last and on top.
    ASSERT_EQ (panel->getNumChildComponents(), juce::numElementsInArray (expected) + 1);

    for (int i = 0; i < juce::numElementsInArray (expected); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (panel->getChildComponent (i), expected[i].component);
        EXPECT_EQ (expected[i].component->getName(), expected[i].name);
        EXPECT_EQ (expected[i].component->getBounds(), expected[i].bounds);
        EXPECT_TRUE (expected[i].component->isVisible());
    }

    // The table has 15 rows, so index 15 is the document view, the sixteenth and last child.
    EXPECT_EQ (panel->getChildComponent (15), panel->outputComponent.get());
    EXPECT_EQ (panel->outputComponent->getBounds(), juce::Rectangle<int> (333, 352, 642, 296));
    // The panel is 1000 x 650, which the paint test's image matches.
    EXPECT_EQ (panel->getWidth(), 1000);
    EXPECT_EQ (panel->getHeight(), 650);

    EXPECT_EQ (panel->groupComponent->getText(), "Remote Control - Optional");
    EXPECT_EQ (panel->productLabel->getText(), "Product\n");
    EXPECT_EQ (panel->portLabel->getText(), "Port");
    EXPECT_EQ (panel->baudLabel->getText(), "Baudrate");
    EXPECT_EQ (panel->testBaudLabel->getText(), "Baudrate");
    EXPECT_EQ (panel->qwiicLabel->getText(), "Qwiic Address");
    EXPECT_EQ (panel->versionLabel->getText(), "v2.21");
    EXPECT_EQ (panel->stopAllButton->getButtonText(), "Stop All");
}

TEST_F (MainPanelTest, LabelsShareTheirSettings)
{
    for (auto* label : { panel->productLabel.get(), panel->portLabel.get(), panel->baudLabel.get(),
                         panel->testBaudLabel.get(), panel->versionLabel.get(), panel->qwiicLabel.get() })
    {
        SCOPED_TRACE (label->getText().toStdString());
        // Every label passes the shared label check at font height 15, except versionLabel, which
        // uses 16.
        const float expectedHeight = label == panel->versionLabel.get() ? 16.0f : 15.0f;
        EXPECT_TRUE (isWindowLabel (*label, expectedHeight));
    }

    EXPECT_EQ (panel->versionLabel->findColour (juce::Label::textColourId), juce::Colour (0xff6e50f3));
}

TEST_F (MainPanelTest, SelectorsHoldTheirItemsAndTooltips)
{
    // Items are numbered from 1 in the order listed, and the selected id is the mode plus 1. Id 2
    // is korvaneStereoMode, the default when no settings file exists.
    EXPECT_EQ (itemTexts (*panel->modeComboBox), juce::StringArray ({ "Pendalux", "Korvane Stereo", "Korvane Mono" }));
    EXPECT_EQ (panel->modeComboBox->getSelectedId(), 2);
    EXPECT_EQ (panel->modeComboBox->getItemId (0), 1);

    EXPECT_EQ (itemTexts (*panel->baudComboBox),
               juce::StringArray ({ "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps", "MIDI" }));
    // Of the 7 baud items, the last one, "MIDI" with id 7, is disabled under the default mode; id
    // 6, 57.6 kbps, is selected.
    EXPECT_FALSE (panel->baudComboBox->isItemEnabled (7));
    EXPECT_TRUE (panel->baudComboBox->isItemEnabled (6));
    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 6);

    EXPECT_EQ (itemTexts (*panel->testBaudComboBox),
               juce::StringArray ({ "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps" }));
    EXPECT_EQ (panel->testBaudComboBox->getSelectedId(), 6);

    // The ids run from 1 to 128 and the text is one less than the id, so the default id 20 shows
    // "19".
    ASSERT_EQ (panel->qwiicComboBox->getNumItems(), 128);
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (panel->qwiicComboBox->getItemId (i), i + 1);
        EXPECT_EQ (panel->qwiicComboBox->getItemText (i), juce::String (i));
    }
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 20);
    EXPECT_EQ (panel->qwiicComboBox->getText(), "19");

    // All five selectors share the same settings: not editable, centred-left text, nothing shown
    // when empty, and "(no choices)" when there are no items.
    for (auto* box : { panel->modeComboBox.get(), panel->portComboBox.get(), panel->baudComboBox.get(),
                       panel->testBaudComboBox.get(), panel->qwiicComboBox.get() })
    {
        EXPECT_FALSE (box->isTextEditable());
        EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centredLeft));
        EXPECT_EQ (box->getTextWhenNothingSelected(), juce::String());
        EXPECT_EQ (box->getTextWhenNoChoicesAvailable(), "(no choices)");
    }

    EXPECT_EQ (panel->modeComboBox->getTooltip(),
               "Select the target product and firmware version here.\n\nThis choice will be retained the next time you start the application.\n");
    EXPECT_EQ (panel->baudComboBox->getTooltip(),
               "This is the  baudrate to be used by the serial control port on the Pendalux or Korvane.\n\n"
               "For the Pendalux, selecting MIDI activates the MIDI protocol and forces the baud rate to 31.25k.\n\n"
               "Korvane has a dedicated MIDI port, so both the serial control port and MIDI are always active.");
    EXPECT_EQ (panel->testBaudComboBox->getTooltip(),
               "This baudrate must match the baudrate currently in use by the serial control port on the Pendalux or Korvane");
    EXPECT_EQ (panel->qwiicComboBox->getTooltip(), "This is the address assigned to Korvane for the Qwiic bus");
    EXPECT_EQ (panel->portComboBox->getTooltip(),
               "If you have a USB serial adaptor, such as an FTDI Basic, connected to the Pendalux or Korvane, then selecting it here "
               "allows you to test trigger options directly, use the controls on the Remote Control tab and send live updates from "
               "the Audio Settings tab.");
    EXPECT_EQ (panel->stopAllButton->getTooltip(),
               "When serial communication is active, this sends a \"Stop All\" command to silence all audio");
}

TEST_F (MainPanelTest, TabsHoldThePagesInOrder)
{
    auto& tabs = *panel->tabbedComponent;
    EXPECT_EQ (tabs.getTabbedButtonBar().getOrientation(), juce::TabbedButtonBar::TabsAtTop);
    EXPECT_EQ (tabs.getTabBarDepth(), 30);
    EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Trigger Settings", "MIDI Settings", "Audio Settings", "Remote Control" }));
    EXPECT_EQ (tabs.getCurrentTabIndex(), 0);

    // All four tabs share one background colour, and the first tab is current after construction.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (tabs.getTabBackgroundColour (i), juce::Colour (0xffd3d3d3));

    // The panel's page pointers are the exact components the tabs show.
    EXPECT_EQ (tabs.getTabContentComponent (0), panel->triggerSettings);
    EXPECT_EQ (tabs.getTabContentComponent (1), panel->midiSettings);
    EXPECT_EQ (tabs.getTabContentComponent (2), panel->audioSettings);
    EXPECT_EQ (tabs.getTabContentComponent (3), panel->remoteControl);
    EXPECT_NE (panel->triggerSettings, nullptr);
    EXPECT_NE (panel->remoteControl, nullptr);
}

TEST_F (MainPanelTest, TabBarIsSharedEvenlyFromTheFirstLayout)
{
    // The panel is laid out before its look-and-feel becomes the default, while it is
    // on no desktop to hear of the change.
    EXPECT_TRUE (hasEvenPanelTabs (*panel->tabbedComponent)) << "once built";

    // The tab widths are checked once as built and again after the message loop has run, so
    // whatever the loop delivers must not spoil the even sharing.
    runMessageLoop();
    EXPECT_TRUE (hasEvenPanelTabs (*panel->tabbedComponent)) << "once the message loop ran";
}

TEST_F (MainPanelTest, HelpBoxAndLookAndFeelAreSetUp)
{
    EXPECT_TRUE (panel->helpWindow->isMultiLine());
    EXPECT_EQ (panel->helpWindow->findColour (juce::TextEditor::textColourId), juce::Colour (0xff13d334));
    // Building the panel makes its own look the desktop default, and the selectors use that same
    // look.
    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &panel->lookAndFeel);
    EXPECT_EQ (&panel->modeComboBox->getLookAndFeel(), &panel->lookAndFeel);
    EXPECT_TRUE (panel->emblemImage.isValid());
}

TEST_F (MainPanelTest, LookAndFeelIsReleasedAtTeardown)
{
    // After the panel is gone, the default look is still a LookAndFeel_V4 but no longer a
    // MyLookAndFeel, so the panel restores the default before its own look is destroyed.
    panel = nullptr;
    EXPECT_NE (dynamic_cast<juce::LookAndFeel_V4*> (&juce::Desktop::getInstance().getDefaultLookAndFeel()), nullptr);
    EXPECT_EQ (dynamic_cast<MyLookAndFeel*> (&juce::Desktop::getInstance().getDefaultLookAndFeel()), nullptr);
}

TEST_F (MainPanelTest, InitialSelectionsArriveInOrderOnceTheLoopRuns)
{
    // A second panel whose selectors are watched from their creation on.
    panel = nullptr;

    ChangeRecorder recorder;
    // The panel made in SetUp was dropped first, so this one can have its listeners attached
    // before the message loop runs.
    panel = std::make_unique<MainContentComponent>();

    for (auto* box : { panel->modeComboBox.get(), panel->baudComboBox.get(), panel->testBaudComboBox.get(),
                       panel->qwiicComboBox.get(), panel->portComboBox.get() })
        box->addListener (&recorder);

    // Nothing is heard during construction, because the initial selections wait for the message
    // loop.
    EXPECT_TRUE (recorder.changed.isEmpty());
    runMessageLoop();

    // The baud, test-baud and qwiic selections arrive first and in that order; ASSERT_GE lets more
    // follow, such as one from the port selector.
    juce::Array<juce::ComboBox*> expected { panel->baudComboBox.get(), panel->testBaudComboBox.get(), panel->qwiicComboBox.get() };
    ASSERT_GE (recorder.changed.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (recorder.changed[i], expected[i]);

    // The document starts without the lines of the two defaults.
    for (auto& line : panel->outputComponent->lines)
    {
        // These deferred default selections add no #BAUD or #QWIC line to the document.
        EXPECT_FALSE (line.startsWith ("#BAUD"));
        EXPECT_FALSE (line.startsWith ("#QWIC"));
    }
}

TEST_F (MainPanelTest, PaintDrawsBackgroundEmblemAndMakersName)
{
    // The image matches the panel's 1000 x 650 size and starts transparent, so every pixel checked
    // was drawn by paint.
    juce::Image image (juce::Image::ARGB, 1000, 650, true);
    {
        juce::Graphics g (image);
        panel->paint (g);
    }

    // Sampling top middle and bottom left shows the background covers the whole panel.
    EXPECT_EQ (image.getPixelAt (500, 5), juce::Colour (0xff323e44));
    EXPECT_EQ (image.getPixelAt (5, 640), juce::Colour (0xff323e44));

    // The emblem fills its box, centred, and is not a black silhouette.
    bool emblemDrawn = false;
    // The emblem's box is scanned for any pixel that differs from the background and is brighter
    // than 0.2. A black or missing emblem would leave no such pixel.
    for (int y = 3; y < 56; ++y)
        for (int x = 21; x < 72; ++x)
            if (auto c = image.getPixelAt (x, y); c != juce::Colour (0xff323e44) && c.getBrightness() > 0.2f)
                emblemDrawn = true;
    EXPECT_TRUE (emblemDrawn);

    // The name's area is scanned for any pixel brighter than 0.6, which only drawn text there can
    // give.
    bool nameDrawn = false;
    for (int y = 23; y < 53; ++y)
        for (int x = 73; x < 208; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                nameDrawn = true;
    EXPECT_TRUE (nameDrawn);
}

//==============================================================================
// The serial link as the main panel drives it
namespace
{
    // These are the exact five bytes the fake board must receive for each Stop All click.
    const std::vector<juce::uint8> stopAllFrame { 0xf0, 0xaa, 0x05, 0x04, 0x55 };

    struct SerialPanelTest  : public MainPanelTest
    {
        // The panel is made by each test, once its boards exist.
        void SetUp() override     { MainPanelTest::SetUp(); panel = nullptr; }

        // The 20 ms loop lets the panel's queued start-up work run, including opening the first
        // listed port.
        void makePanel()          { panel = std::make_unique<MainContentComponent>(); runMessageLoop (20); }
    };
}

TEST_F (SerialPanelTest, WithoutAdaptorsTheSelectorSaysSoAndStopAllIsOff)
{
    makePanel();

    // With no boards, the port selector holds one placeholder item with id 1, and the serial
    // controls on the panel and its pages are all disabled.
    EXPECT_EQ (itemTexts (*panel->portComboBox), juce::StringArray ({ "No USB Serial Devices!" }));
    EXPECT_EQ (panel->portComboBox->getSelectedId(), 1);
    EXPECT_EQ (panel->selectedPortId, 1);
    EXPECT_FALSE (panel->stopAllButton->isEnabled());
    EXPECT_FALSE (panel->remoteControl->getInfoButton->isEnabled());
    EXPECT_FALSE (panel->audioSettings->liveToggleButton->isEnabled());
    EXPECT_FALSE (panel->communicator->portOpen);
    EXPECT_FALSE (panel->triggerSettings->serialActive);

    // Stop All sends nothing without a link.
    panel->stopAllButton->triggerClick();
    // No assertion follows: the click and the loop only have to run through without an open port.
    runMessageLoop();
}

TEST_F (SerialPanelTest, FirstPortOpensAtStartUpAndStopAllSendsItsFrameOnce)
{
    FakeBoard board (7);
    makePanel();

    // The one board is listed under its friendly name, ending with its port name, and is opened at
    // start-up, enabling every serial control.
    EXPECT_EQ (itemTexts (*panel->portComboBox), juce::StringArray ({ board.getFriendlyName() }));
    EXPECT_TRUE (panel->portComboBox->getText().endsWith ("(COM7)"));
    EXPECT_TRUE (panel->communicator->portOpen);
    EXPECT_TRUE (panel->stopAllButton->isEnabled());
    EXPECT_TRUE (panel->remoteControl->getInfoButton->isEnabled());
    EXPECT_TRUE (panel->audioSettings->liveToggleButton->isEnabled());
    EXPECT_TRUE (panel->triggerSettings->serialActive);

    // The line is set up at 57600 baud.
    const auto settings = board.getTerminalSettings();
    // cfgetospeed reads the output speed from the board's terminal settings, which the panel set
    // to B57600.
    EXPECT_EQ (cfgetospeed (&settings), (speed_t) B57600);

    panel->stopAllButton->triggerClick();
    runMessageLoop();
    ASSERT_TRUE (board.waitForBytes (stopAllFrame.size()));
    // waitForQuiet returns everything the board has received, which here must be exactly one
    // frame.
    EXPECT_EQ (board.waitForQuiet(), stopAllFrame);

    panel->stopAllButton->triggerClick();
    runMessageLoop();
    // Received bytes accumulate, so after the second click the total is exactly two frames: one
    // per click, with nothing extra.
    ASSERT_TRUE (board.waitForBytes (2 * stopAllFrame.size()));
    EXPECT_EQ (board.waitForQuiet().size(), 2 * stopAllFrame.size());
}

TEST_F (SerialPanelTest, EveryListedPortGetsTheNextId)
{
    FakeBoard first (3), second (12);
    makePanel();

    // Each listed port gets the next id, starting from 1.
    ASSERT_EQ (panel->portComboBox->getNumItems(), 2);
    EXPECT_EQ (panel->portComboBox->getItemId (0), 1);
    EXPECT_EQ (panel->portComboBox->getItemId (1), 2);

    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (panel->portComboBox->getItemText (i).contains ("COM"));
}

TEST_F (SerialPanelTest, ChoosingAnotherPortMovesTheLinkThere)
{
    FakeBoard first (3), second (4);
    makePanel();

    // The first listed port is the one opened at start-up.
    ASSERT_TRUE (panel->communicator->portOpen);
    ASSERT_TRUE (panel->portComboBox->getText().contains ("(COM3)"));

    // Choosing the item already shown does nothing.
    panel->portComboBox->setSelectedId (1, juce::sendNotificationSync);
    // Selecting the id that is already selected leaves the open link as it is.
    EXPECT_TRUE (panel->communicator->portOpen);

    // The listing order of the two boards is not assumed, so the second board's id is found from
    // its item text.
    const int secondId = panel->portComboBox->getItemId (panel->portComboBox->getItemText (0).contains ("(COM4)") ? 0 : 1);
    panel->portComboBox->setSelectedId (secondId, juce::sendNotificationSync);
    EXPECT_EQ (panel->selectedPortId, secondId);
    EXPECT_TRUE (panel->communicator->portOpen);
    EXPECT_TRUE (panel->stopAllButton->isEnabled());

    panel->stopAllButton->triggerClick();
    runMessageLoop();
    ASSERT_TRUE (second.waitForBytes (stopAllFrame.size()));
    EXPECT_EQ (second.waitForQuiet(), stopAllFrame);
    // After the switch the frame reaches only the second board; the first has received nothing.
    EXPECT_TRUE (first.getReceived().empty());

    // Back to the first port: it is tried anew.
    panel->portComboBox->setSelectedId (secondId == 1 ? 2 : 1, juce::sendNotificationSync);
    // Going back reopens the first board's port, and frames reach it again.
    EXPECT_TRUE (panel->communicator->portOpen);
    panel->stopAllButton->triggerClick();
    runMessageLoop();
    ASSERT_TRUE (first.waitForBytes (stopAllFrame.size()));
}

TEST_F (SerialPanelTest, APortThatFailsAtStartUpOnlyTurnsTheSerialControlsOff)
{
    FakeBoard board (5);
    // The board hangs up before the panel is made, so opening it at start-up fails.
    board.hangUp();

    // The device is gone, but still named in the mapping directory.
    auto link = ports->getMappingDirectory().getChildFile ("COM6");
    // A COM6 entry in the mapping directory points at a path that does not exist, so it is listed
    // but cannot be opened either.
    link.createSymbolicLink (juce::File ("/dev/pavoline-no-such-device"), true);

    makePanel();

    EXPECT_GE (panel->portComboBox->getNumItems(), 1);
    EXPECT_FALSE (panel->communicator->portOpen);
    EXPECT_FALSE (panel->stopAllButton->isEnabled());
    EXPECT_FALSE (panel->remoteControl->getInfoButton->isEnabled());
    EXPECT_FALSE (panel->audioSettings->liveToggleButton->isEnabled());
    EXPECT_FALSE (panel->triggerSettings->serialActive);
    // No top-level window appears, which shows the failure raises no alert and only turns the
    // serial controls off.
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);   // no alert

    // The link is deleted because the fake port environment is shared through getOrCreate, and the
    // entry would otherwise carry over into later tests.
    link.deleteFile();
}

TEST_F (SerialPanelTest, TeardownClosesTheLink)
{
    FakeBoard board (7);
    makePanel();
    ASSERT_TRUE (panel->communicator->portOpen);

    // Destroying the panel, and with it the link, must finish within promptMs.
    EXPECT_LT (millisecondsFor ([&] { panel = nullptr; }), promptMs);

    // The port is free again.
    SerialPort port (CommandFrame::makeDevicePath (board.getFriendlyName()), Communicator::getLinkConfig());
    // A fresh SerialPort on the same device path, with the communicator's link settings, opens
    // once the panel is gone.
    EXPECT_TRUE (port.isOpen());
}

//==============================================================================
// The document selectors and the product of an opened file
TEST_F (MainPanelTest, BaudRateAndQwiicSelectorsWriteTheirLines)
{
    // The loop runs first so the deferred default selections are delivered before the test's own
    // synchronous ones.
    runMessageLoop();

    panel->baudComboBox->setSelectedId (3, juce::sendNotificationSync);
    panel->qwiicComboBox->setSelectedId (1, juce::sendNotificationSync);

    auto& lines = panel->outputComponent->lines;
    // Qwiic id 1 is address 0, written at index 1; baud id 3 is 9600, written at index 2. Each
    // line ends in \r\n.
    EXPECT_EQ (lines[1], "#QWIC 0\r\n");
    EXPECT_EQ (lines[2], "#BAUD 9600\r\n");

    // The test-baud selector changes nothing anywhere.
    const auto before = lines;
    // The test-baud selector leaves the whole document unchanged.
    panel->testBaudComboBox->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (lines, before);
}

TEST_F (MainPanelTest, OnThePendaluxTheMidiPageFollowsTheMidiItem)
{
    runMessageLoop();
    // Under pendaluxMode the MIDI page starts disabled.
    panel->setMode (pendaluxMode);
    EXPECT_FALSE (panel->midiSettings->channelComboBox->isEnabled());

    // Choosing "MIDI" resets the page to its defaults and enables it.
    panel->midiSettings->selectChannel (5);
    // Id 7 is the "MIDI" item. Choosing it resets the page to channel 1, enables it and writes
    // "#MIDI 1" as the first line.
    panel->baudComboBox->setSelectedId (7, juce::sendNotificationSync);
    EXPECT_TRUE (panel->midiSettings->channelComboBox->isEnabled());
    EXPECT_EQ (panel->midiSettings->channelComboBox->getSelectedId(), 1);
    EXPECT_EQ (panel->outputComponent->lines[0], "#MIDI 1\r\n");

    // Any other rate resets and disables it again.
    panel->midiSettings->selectChannel (5);
    // Id 2 is 2400. Choosing it resets and disables the page and puts "#BAUD 2400" in the first
    // line.
    panel->baudComboBox->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FALSE (panel->midiSettings->channelComboBox->isEnabled());
    EXPECT_EQ (panel->midiSettings->channelComboBox->getSelectedId(), 1);
    EXPECT_EQ (panel->outputComponent->lines[0], "#BAUD 2400\r\n");
}

TEST_F (MainPanelTest, TheProductOfAnOpenedFileIsAppliedWithoutAlertOrNewDocument)
{
    runMessageLoop();
    panel->qwiicComboBox->setSelectedId (6, juce::sendNotificationSync);
    // The lines are replaced directly to stand for a file just opened, and the qwiic selection was
    // first moved away from its default.
    panel->outputComponent->lines = juce::StringArray ({ "#KRVM\r\n", "#QWIC 5\r\n", "comments\r\n" });
    const auto opened = panel->outputComponent->lines;

    // setMode passes the mode on to the document, the communicator and the trigger page, and
    // selects mode plus 1, which is id 3 here.
    panel->setMode (korvaneMonoMode);

    EXPECT_EQ (panel->mode, korvaneMonoMode);
    EXPECT_EQ (panel->outputComponent->getMode(), korvaneMonoMode);
    EXPECT_EQ (panel->communicator->mode, korvaneMonoMode);
    EXPECT_EQ (panel->triggerSettings->mode, korvaneMonoMode);
    EXPECT_EQ (panel->modeComboBox->getSelectedId(), 3);
    EXPECT_EQ (panel->outputComponent->lines, opened);
    // The qwiic selector returns to its default id 20 without rewriting the opened lines, so it
    // was changed without notification.
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 20);
    EXPECT_TRUE (panel->qwiicComboBox->isEnabled());
    EXPECT_FALSE (panel->baudComboBox->isItemEnabled (7));
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);

    // Switching to pendaluxMode disables the qwiic selector and the MIDI page and enables the
    // "MIDI" baud item.
    panel->setMode (pendaluxMode);
    EXPECT_FALSE (panel->qwiicComboBox->isEnabled());
    EXPECT_TRUE (panel->baudComboBox->isItemEnabled (7));
    EXPECT_FALSE (panel->midiSettings->channelComboBox->isEnabled());

    // Nothing was selected with notification, so no line was rewritten.
    runMessageLoop();
    // Even after the loop runs, no line has been rewritten.
    EXPECT_EQ (panel->outputComponent->lines, opened);
}

TEST_F (MainPanelTest, SelectorOperationsIgnoreIdsBeyondTheirItems)
{
    // Ids beyond the last item, 8 of 7 and 129 of 128, are ignored and leave the defaults in
    // place.
    panel->selectBaudId (8);
    panel->selectQwiicId (129);
    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 6);
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 20);

    // Id 3 and the last qwiic id, 128, are both accepted.
    panel->selectBaudId (3);
    panel->selectQwiicId (128);
    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 3);
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 128);
}

//==============================================================================
// The product remembered between runs
namespace
{
    struct SavedModePanelTest  : public MainPanelTest
    {
        void SetUp() override
        {
            MainPanelTest::SetUp();
            panel = nullptr;
            // The settings file is deleted so each test starts without one, whatever an earlier
            // panel wrote.
            settingsFile().deleteFile();
        }

        juce::File settingsFile() const     { return workingDirectory.getFolder().getChildFile ("pkvrcfg.ini"); }

        void writeSavedMode (const juce::String& modeText)
        {
            // The mode text goes into the InitMode attribute exactly as given, so the cases can
            // test values with spaces or out of range.
            settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<InitSettings>\r\n  <InitMode mode=\""
                                            + modeText + "\"/>\r\n</InitSettings>\r\n");
        }
    };
}

TEST_F (SavedModePanelTest, TheSavedProductIsAppliedAtStartUp)
{
    struct Case { const char* saved; int mode; const char* firstLine; };

    // "0" gives pendaluxMode and " 2" with a leading space still reads as 2. "3" and "-1" are
    // outside 0 to 2, so they fall back to korvaneStereoMode, the same mode as when no file
    // exists. Each mode starts its document with its own first line.
    const Case cases[] =
    {
        { "0",  pendaluxMode,      "******************************************************************" },
        { "2",  korvaneMonoMode,   "#KRVM\n" },
        { " 2", korvaneMonoMode,   "#KRVM\n" },
        { "3",  korvaneStereoMode, "#KRVS\n" },
        { "-1", korvaneStereoMode, "#KRVS\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saved);
        writeSavedMode (c.saved);
        panel = std::make_unique<MainContentComponent>();

        EXPECT_EQ (panel->mode, c.mode);
        // The selected id is always the mode plus 1, and every page reports the same mode.
        EXPECT_EQ (panel->modeComboBox->getSelectedId(), c.mode + 1);
        EXPECT_EQ (panel->outputComponent->getMode(), c.mode);
        EXPECT_EQ (panel->outputComponent->lines[0], c.firstLine);
        EXPECT_EQ (panel->communicator->mode, c.mode);
        EXPECT_EQ (panel->midiSettings->getMode(), c.mode);
        EXPECT_EQ (panel->triggerSettings->mode, c.mode);
        EXPECT_EQ (panel->audioSettings->getMode(), c.mode);

        // Under pendaluxMode the "MIDI" baud item is enabled while the qwiic selector and the MIDI
        // page are disabled; the other modes have the reverse.
        const bool pendalux = c.mode == pendaluxMode;
        EXPECT_EQ (panel->baudComboBox->isItemEnabled (7), pendalux);
        EXPECT_EQ (panel->qwiicComboBox->isEnabled(), ! pendalux);
        EXPECT_EQ (panel->midiSettings->channelComboBox->isEnabled(), ! pendalux);
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);

        // The pending selections of the defaults write no line.
        runMessageLoop();
        EXPECT_FALSE (panel->outputComponent->lines.joinIntoString ("").contains ("#BAUD"));

        // Destroying the panel writes the settings file. Reading it back gives the mode actually
        // used, so "3" and "-1" come back as korvaneStereoMode's value.
        panel = nullptr;

        // Every exit writes the product in use, a value outside 0 to 2 replaced.
        EXPECT_EQ (AppSettings::readSavedMode (settingsFile()), std::optional<int> (c.mode));
    }
}

TEST_F (SavedModePanelTest, FirstStartWritesTheFileAtExit)
{
    // With no file, the panel starts in korvaneStereoMode and writes its value, 1, at exit in this
    // exact XML, including the header and CRLF line ends.
    ASSERT_FALSE (settingsFile().exists());
    panel = std::make_unique<MainContentComponent>();
    EXPECT_EQ (panel->mode, korvaneStereoMode);
    panel = nullptr;

    EXPECT_EQ (settingsFile().loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<InitSettings>\r\n  <InitMode mode=\"1\"/>\r\n</InitSettings>\r\n");
}
