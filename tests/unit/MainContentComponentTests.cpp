#include <gtest/gtest.h>

#include "main/MainContentComponent.h"
#include "document/OutputComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/MidiSettings.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"

namespace
{
    juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;

        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));

        return texts;
    }

    struct ChangeRecorder  : public juce::ComboBox::Listener
    {
        void comboBoxChanged (juce::ComboBox* box) override   { changed.add (box); }
        juce::Array<juce::ComboBox*> changed;
    };

    struct MainPanelTest  : public ::testing::Test
    {
        void SetUp() override
        {
            workDir = juce::File::createTempFile ("panel");
            workDir.createDirectory();
            previousDir = juce::File::getCurrentWorkingDirectory();
            workDir.setAsCurrentWorkingDirectory();
            panel = std::make_unique<MainContentComponent>();
        }

        void TearDown() override
        {
            panel = nullptr;
            previousDir.setAsCurrentWorkingDirectory();
            workDir.deleteRecursively();
        }

        void runMessageLoop (int ms = 50)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        }

        juce::File workDir, previousDir;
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

    EXPECT_EQ (panel->getChildComponent (15), panel->outputComponent.get());
    EXPECT_EQ (panel->outputComponent->getBounds(), juce::Rectangle<int> (333, 352, 642, 296));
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
        const float expectedHeight = label == panel->versionLabel.get() ? 16.0f : 15.0f;
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), expectedHeight);
        EXPECT_FALSE (label->getFont().isBold());
        EXPECT_FALSE (label->getFont().isItalic());
        EXPECT_EQ (label->getFont().getTypefaceStyle(), "Regular");
        EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centredLeft));
        EXPECT_FALSE (label->isEditableOnSingleClick());
        EXPECT_FALSE (label->isEditableOnDoubleClick());
        EXPECT_EQ (label->findColour (juce::TextEditor::textColourId), juce::Colour (0xff000000));
        EXPECT_EQ (label->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
    }

    EXPECT_EQ (panel->versionLabel->findColour (juce::Label::textColourId), juce::Colour (0xff6e50f3));
}

TEST_F (MainPanelTest, SelectorsHoldTheirItemsAndTooltips)
{
    EXPECT_EQ (itemTexts (*panel->modeComboBox), juce::StringArray ({ "Pendalux", "Korvane Stereo", "Korvane Mono" }));
    EXPECT_EQ (panel->modeComboBox->getSelectedId(), 2);
    EXPECT_EQ (panel->modeComboBox->getItemId (0), 1);

    EXPECT_EQ (itemTexts (*panel->baudComboBox),
               juce::StringArray ({ "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps", "MIDI" }));
    EXPECT_FALSE (panel->baudComboBox->isItemEnabled (7));
    EXPECT_TRUE (panel->baudComboBox->isItemEnabled (6));
    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 6);

    EXPECT_EQ (itemTexts (*panel->testBaudComboBox),
               juce::StringArray ({ "1200 bps", "2400 bps", "9600 bps", "19.2 kbps", "38.4 kbps", "57.6 kbps" }));
    EXPECT_EQ (panel->testBaudComboBox->getSelectedId(), 6);

    ASSERT_EQ (panel->qwiicComboBox->getNumItems(), 128);
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (panel->qwiicComboBox->getItemId (i), i + 1);
        EXPECT_EQ (panel->qwiicComboBox->getItemText (i), juce::String (i));
    }
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 20);
    EXPECT_EQ (panel->qwiicComboBox->getText(), "19");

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

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (tabs.getTabBackgroundColour (i), juce::Colour (0xffd3d3d3));

    EXPECT_EQ (tabs.getTabContentComponent (0), panel->triggerSettings);
    EXPECT_EQ (tabs.getTabContentComponent (1), panel->midiSettings);
    EXPECT_EQ (tabs.getTabContentComponent (2), panel->audioSettings);
    EXPECT_EQ (tabs.getTabContentComponent (3), panel->remoteControl);
    EXPECT_NE (panel->triggerSettings, nullptr);
    EXPECT_NE (panel->remoteControl, nullptr);
}

TEST_F (MainPanelTest, HelpBoxAndLookAndFeelAreSetUp)
{
    EXPECT_TRUE (panel->helpWindow->isMultiLine());
    EXPECT_EQ (panel->helpWindow->findColour (juce::TextEditor::textColourId), juce::Colour (0xff13d334));
    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &panel->lookAndFeel);
    EXPECT_EQ (&panel->modeComboBox->getLookAndFeel(), &panel->lookAndFeel);
    EXPECT_TRUE (panel->emblemImage.isValid());
}

TEST_F (MainPanelTest, LookAndFeelIsReleasedAtTeardown)
{
    panel = nullptr;
    EXPECT_NE (dynamic_cast<juce::LookAndFeel_V4*> (&juce::Desktop::getInstance().getDefaultLookAndFeel()), nullptr);
    EXPECT_EQ (dynamic_cast<MyLookAndFeel*> (&juce::Desktop::getInstance().getDefaultLookAndFeel()), nullptr);
}

TEST_F (MainPanelTest, InitialSelectionsArriveInOrderOnceTheLoopRuns)
{
    // A second panel whose selectors are watched from their creation on.
    panel = nullptr;

    ChangeRecorder recorder;
    panel = std::make_unique<MainContentComponent>();

    for (auto* box : { panel->modeComboBox.get(), panel->baudComboBox.get(), panel->testBaudComboBox.get(),
                       panel->qwiicComboBox.get(), panel->portComboBox.get() })
        box->addListener (&recorder);

    EXPECT_TRUE (recorder.changed.isEmpty());
    runMessageLoop();

    juce::Array<juce::ComboBox*> expected { panel->baudComboBox.get(), panel->testBaudComboBox.get(), panel->qwiicComboBox.get() };
    ASSERT_GE (recorder.changed.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (recorder.changed[i], expected[i]);

    // The document starts without the lines of the two defaults.
    for (auto& line : panel->outputComponent->lines)
    {
        EXPECT_FALSE (line.startsWith ("#BAUD"));
        EXPECT_FALSE (line.startsWith ("#QWIC"));
    }
}

TEST_F (MainPanelTest, PaintDrawsBackgroundEmblemAndMakersName)
{
    juce::Image image (juce::Image::ARGB, 1000, 650, true);
    {
        juce::Graphics g (image);
        panel->paint (g);
    }

    EXPECT_EQ (image.getPixelAt (500, 5), juce::Colour (0xff323e44));
    EXPECT_EQ (image.getPixelAt (5, 640), juce::Colour (0xff323e44));

    // The emblem fills its box, centred, and is not a black silhouette.
    bool emblemDrawn = false;
    for (int y = 3; y < 56; ++y)
        for (int x = 21; x < 72; ++x)
            if (auto c = image.getPixelAt (x, y); c != juce::Colour (0xff323e44) && c.getBrightness() > 0.2f)
                emblemDrawn = true;
    EXPECT_TRUE (emblemDrawn);

    bool nameDrawn = false;
    for (int y = 23; y < 53; ++y)
        for (int x = 73; x < 208; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                nameDrawn = true;
    EXPECT_TRUE (nameDrawn);
}
