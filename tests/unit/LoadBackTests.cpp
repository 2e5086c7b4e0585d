/*
 * Tests that opening a file of init lines sets the main panel and each of its pages, and that
 * saving then reopening brings every control back. The fixture builds a MainContentComponent in a
 * scratch working directory over a shared fake port environment. open() writes lines to a file and
 * has the panel's OutputComponent open it. Each test then reads the selectors, sliders and toggles
 * of the panel and its trigger, MIDI and audio pages, or the document's stored lines.
 */
#include <gtest/gtest.h>

#include "main/MainContentComponent.h"
#include "document/OutputComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/MidiSettings.h"
#include "pages/AudioSettings.h"
#include "serial/Communicator.h"
#include "support/FakeBoard.h"
#include "support/ScopedWorkingDirectory.h"

namespace
{
    /** The whole panel, with a file of init lines to open into it. */
    struct LoadBackTest  : public ::testing::Test
    {
        // First made and last gone: the panel reads and writes its settings file here.
        ScopedWorkingDirectory workingDirectory;

        void SetUp() override
        {
            // Held for the fixture's lifetime, so the same fake environment serves the panel from
            // construction to destruction.
            ports = FakePortEnvironment::getOrCreate();

            panel = std::make_unique<MainContentComponent>();
            // Lets messages posted while the panel is built be handled before the test starts, so
            // they cannot change controls after a file is opened.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        void TearDown() override
        {
            // Destroys the panel inside TearDown, while ports is still held, rather than leaving
            // it to the fixture's destructor.
            panel = nullptr;
        }

        /** Writes the lines, joined with CR LF, and opens them. */
        void open (const juce::StringArray& fileLines)
        {
            auto file = workingDirectory.getFolder().getChildFile ("opened.ini");
            // The trailing CR LF ends the last line too, which is why the document test expects
            // every stored line, the last included, to end in "\r\n".
            file.replaceWithText (fileLines.joinIntoString ("\r\n") + "\r\n");
            ASSERT_TRUE (document().openFile (file));
        }

        // These accessors dereference the panel's members without a check, so they are only valid
        // between SetUp and TearDown.
        OutputComponent& document()     { return *panel->outputComponent; }
        TriggerSettings& triggers()     { return *panel->triggerSettings; }
        MidiSettings& midi()            { return *panel->midiSettings; }
        AudioSettings& audio()          { return *panel->audioSettings; }

        std::shared_ptr<FakePortEnvironment> ports;
        std::unique_ptr<MainContentComponent> panel;
    };
}

//==============================================================================
TEST_F (LoadBackTest, TheFirstLineChoosesTheProduct)
{
    struct Case { const char* firstLine; int mode; };

    // Only an exact "#KRVS" or "#KRVM" at the very start chooses a Korvane; "#KRVM and more" shows
    // that text after the tag is allowed. A leading space, lowercase or a byte-order mark falls
    // back to the Pendalux, as does any other first line.
    const Case cases[] =
    {
        { "#KRVS",              korvaneStereoMode },
        { "#KRVM and more",     korvaneMonoMode },
        { " #KRVS",             pendaluxMode },
        { "#krvs",              pendaluxMode },
        { "\xef\xbb\xbf#KRVS",  pendaluxMode },    // a byte-order mark stays in the line
        { "#BAUD 9600",         pendaluxMode },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.firstLine);
        // The second line is always "#KRVS", so the cases also show that only the first line picks
        // the product.
        open ({ c.firstLine, "#KRVS" });

        EXPECT_EQ (panel->mode, c.mode);
        // The mode selector's ids are the mode plus one, so that id 0 can mean nothing selected.
        EXPECT_EQ (panel->modeComboBox->getSelectedId(), c.mode + 1);
        EXPECT_EQ (document().getMode(), c.mode);
        EXPECT_EQ (triggers().mode, c.mode);
        EXPECT_EQ (midi().getMode(), c.mode);
        EXPECT_EQ (audio().getMode(), c.mode);
        // The mode reaches all six holders: the panel, its selector, the document, the three pages
        // and the communicator.
        EXPECT_EQ (panel->communicator->mode, c.mode);
    }
}

TEST_F (LoadBackTest, KeywordLinesSetTheirControlsWithinTheirLimits)
{
    // "#MREL" appears twice, and the later value 99 wins. "#IMIX 5" is binary 101, so mix toggles
    // 1 and 3 turn on while 2 and 4 stay off.
    open ({ "#KRVM", "#BAUD 57600", "#QWIC 127", "#MCHN 0", "#BEND 5", "#VOL3 -60", "#VOL8 4", "#IMIX 5", "#MREL 20", "#MREL 99" });

    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 6);
    // The qwiic id is one above the value, so 127 selects 128.
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 128);
    EXPECT_EQ (midi().channelComboBox->getSelectedId(), 1);
    EXPECT_EQ (midi().pitchComboBox->getSelectedId(), 5);
    // The file asks for -60, but the slider reports -50.
    EXPECT_EQ (audio().volumeSlider3->getValue(), -50.0);
    EXPECT_EQ (audio().volumeSlider8->getValue(), 4.0);
    EXPECT_TRUE (audio().mixToggleButton1->getToggleState());
    EXPECT_FALSE (audio().mixToggleButton2->getToggleState());
    EXPECT_TRUE (audio().mixToggleButton3->getToggleState());
    EXPECT_FALSE (audio().mixToggleButton4->getToggleState());
    EXPECT_EQ (midi().releaseSlider->getValue(), 99.0);

    // Values outside the conditions set nothing: the resets' defaults stay.
    open ({ "#KRVS", "#BAUD 1234", "#QWIC 128", "#MCHN 17", "#BEND 6", "#IMIX 16" });

    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 6);
    // Each rejected value leaves the default that opening restored, such as qwiic id 20 and pitch
    // id 2, not the value from the previous file.
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 20);
    EXPECT_EQ (midi().channelComboBox->getSelectedId(), 1);
    EXPECT_EQ (midi().pitchComboBox->getSelectedId(), 2);

    for (auto* toggle : { audio().mixToggleButton1.get(), audio().mixToggleButton2.get(),
                          audio().mixToggleButton3.get(), audio().mixToggleButton4.get() })
        EXPECT_FALSE (toggle->getToggleState());

    // Below the ranges there is no check: an id no item has leaves the selector empty.
    open ({ "#KRVS", "#QWIC -3", "#BEND 0" });
    // "#QWIC -3" would select id -2 and "#BEND 0" id 0; neither id has an item, so both selectors
    // read 0.
    EXPECT_EQ (panel->qwiicComboBox->getSelectedId(), 0);
    EXPECT_EQ (midi().pitchComboBox->getSelectedId(), 0);
}

TEST_F (LoadBackTest, MidiLinesFollowTheProduct)
{
    // Korvane: both toggles, the page stays usable, the baud-rate selector is not touched.
    open ({ "#KRVS", "#MIDI 6", "#BAUD 9600" });
    EXPECT_TRUE (midi().ignoreVelocityToggleButton->getToggleState());
    EXPECT_TRUE (midi().ignoreOffToggleButton->getToggleState());
    EXPECT_TRUE (midi().channelComboBox->isEnabled());
    // Id 3 is what "#BAUD 9600" selects, and the "#MIDI" line leaves it alone.
    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 3);

    // Pendalux: the "#MIDI" line enables the page and chooses "MIDI"...
    open ({ "#BAUD 9600", "#MIDI 1" });
    // In a Pendalux file "#MIDI 1" clears both toggles while "#MIDI 3" sets ignore-velocity, so
    // the value's bits beyond the first carry the toggles.
    EXPECT_FALSE (midi().ignoreVelocityToggleButton->getToggleState());
    EXPECT_FALSE (midi().ignoreOffToggleButton->getToggleState());
    EXPECT_TRUE (midi().channelComboBox->isEnabled());
    // Id 7 is the selector's "MIDI" entry, chosen by the "#MIDI" line even though "#BAUD 9600"
    // came first.
    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 7);

    // ...unless a later baud line takes the selector back; the page stays enabled.
    open ({ "#MIDI 3", "#BAUD 9600" });
    EXPECT_TRUE (midi().ignoreVelocityToggleButton->getToggleState());
    EXPECT_TRUE (midi().channelComboBox->isEnabled());
    EXPECT_EQ (panel->baudComboBox->getSelectedId(), 3);

    // Without a "#MIDI" line the Pendalux's page is disabled.
    open ({ "#BAUD 2400" });
    // The page is disabled again even though the previous file had enabled it, so opening resets
    // this state.
    EXPECT_FALSE (midi().channelComboBox->isEnabled());
}

TEST_F (LoadBackTest, AmplifierAndSingleVolumeOfThePendaluxAreShown)
{
    // With no product line first, the file is read as a Pendalux.
    open ({ "#SPKR 1", "#VOLM -6", "#VOL5 3" });
    EXPECT_TRUE (audio().ampToggleButton->getToggleState());
    EXPECT_EQ (audio().volumeSlider1->getValue(), -6.0);
    EXPECT_EQ (audio().volumeSlider5->getValue(), 3.0);   // set in every mode, though disabled

    // In a Korvane file the Pendalux's volume line sets nothing.
    open ({ "#KRVS", "#VOLM -6" });
    // The slider and amplifier toggle show their defaults, because a Korvane file sets neither.
    EXPECT_EQ (audio().volumeSlider1->getValue(), 0.0);
    EXPECT_FALSE (audio().ampToggleButton->getToggleState());
}

TEST_F (LoadBackTest, TheTriggerPageShowsItsSelectedTriggersEntry)
{
    // Selected without notification, so the page does not load an entry before the file is opened;
    // the open must then show entry 16 itself.
    triggers().triggerComboBox->setSelectedId (16, juce::dontSendNotification);
    open ({ "#KRVS", "#TRIG 16, 37, -6, 2, 2, 10, 20" });

    EXPECT_EQ (triggers().triggerComboBox->getSelectedId(), 16);
    EXPECT_EQ (triggers().functionComboBox->getSelectedId(), 2);
    EXPECT_EQ (triggers().lowTextEditor->getText(), "10");
    EXPECT_EQ (triggers().highTextEditor->getText(), "20");
    EXPECT_EQ (triggers().outputComboBox->getSelectedId(), 3);
    // With the shown entry already present, only Update and Delete are enabled.
    EXPECT_FALSE (triggers().addButton->isEnabled());
    EXPECT_TRUE (triggers().updateButton->isEnabled());
    EXPECT_TRUE (triggers().deleteButton->isEnabled());
    EXPECT_FALSE (triggers().copyButton->isEnabled());

    // Without its line the page shows its defaults with only Add enabled.
    open ({ "#KRVS", "#TRIG 15, 37, -6, 2, 2, 10, 20" });
    EXPECT_EQ (triggers().functionComboBox->getSelectedId(), 1);
    EXPECT_TRUE (triggers().addButton->isEnabled());
    EXPECT_FALSE (triggers().updateButton->isEnabled());
}

TEST_F (LoadBackTest, TheDocumentKeepsExactlyTheLinesRead)
{
    // The lines include a comment, a "#TRIG" with empty fields and a second product line, none of
    // which may be dropped or rewritten.
    const juce::StringArray fileLines { "#KRVS", "#MIDI 6", "#QWIC 4", "#TRIG 01, 80, 0, 0, 1, ,", "; own comment", "#KRVM" };
    open (fileLines);

    juce::StringArray expected;

    for (auto& line : fileLines)
        expected.add (line + "\r\n");

    EXPECT_EQ (document().lines, expected);

    // Nothing was selected with notification, so no handler rewrites a line later.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Running the message loop catches any handler that an asynchronous notification would have
    // run after opening.
    EXPECT_EQ (document().lines, expected);
}

//==============================================================================
TEST_F (LoadBackTest, EveryLineThePagesWriteComesBackAfterSaveAndOpen)
{
    struct Product
    {
        int mode;
        // setUp works the controls with notifications, as a user would, so the pages write their
        // lines. check reads the same controls after the round trip.
        std::function<void (LoadBackTest&)> setUp;
        std::function<void (LoadBackTest&)> check;
    };

    const Product products[] =
    {
        { korvaneMonoMode,
          [] (LoadBackTest& t)
          {
              t.panel->baudComboBox->setSelectedId (4, juce::sendNotificationSync);
              t.panel->qwiicComboBox->setSelectedId (9, juce::sendNotificationSync);
              t.midi().channelComboBox->setSelectedId (17, juce::sendNotificationSync);
              t.midi().pitchComboBox->setSelectedId (4, juce::sendNotificationSync);
              t.midi().releaseSlider->setValue (100, juce::sendNotificationSync);
              t.midi().ignoreOffToggleButton->setToggleState (true, juce::sendNotificationSync);
              t.audio().volumeSlider2->setValue (-12, juce::sendNotificationSync);
              t.audio().volumeSlider7->setValue (6, juce::sendNotificationSync);
              t.audio().mixToggleButton2->setToggleState (true, juce::sendNotificationSync);
              t.audio().mixToggleButton4->setToggleState (true, juce::sendNotificationSync);

              t.triggers().triggerComboBox->setSelectedId (3, juce::sendNotificationSync);
              t.triggers().functionComboBox->setSelectedId (14, juce::sendNotificationSync);
              // The output is chosen without notification, so it reaches the saved entry only
              // through the Add click that follows.
              t.triggers().outputComboBox->setSelectedId (8, juce::dontSendNotification);
              t.triggers().buttonClicked (t.triggers().addButton.get());
          },
          [] (LoadBackTest& t)
          {
              EXPECT_EQ (t.panel->baudComboBox->getSelectedId(), 4);
              EXPECT_EQ (t.panel->qwiicComboBox->getSelectedId(), 9);
              EXPECT_EQ (t.midi().channelComboBox->getSelectedId(), 17);
              EXPECT_EQ (t.midi().pitchComboBox->getSelectedId(), 4);
              EXPECT_EQ (t.midi().releaseSlider->getValue(), 100.0);
              EXPECT_FALSE (t.midi().ignoreVelocityToggleButton->getToggleState());
              EXPECT_TRUE (t.midi().ignoreOffToggleButton->getToggleState());
              EXPECT_EQ (t.audio().volumeSlider2->getValue(), -12.0);
              EXPECT_EQ (t.audio().volumeSlider7->getValue(), 6.0);
              // Mix toggles 2 and 4 are bits 1 and 3, giving 0x02 + 0x08 = 0x0a.
              EXPECT_EQ (t.audio().getInputMixFlags(), 0x0a);

              // Reselecting the trigger with notification makes the page load that entry's line
              // from the reopened document.
              t.triggers().triggerComboBox->setSelectedId (3, juce::sendNotificationSync);
              EXPECT_EQ (t.triggers().functionComboBox->getSelectedId(), 14);
              // setUp never typed a range, so "1" and "8" are what the saved entry held for
              // function 14.
              EXPECT_EQ (t.triggers().lowTextEditor->getText(), "1");
              EXPECT_EQ (t.triggers().highTextEditor->getText(), "8");
              EXPECT_EQ (t.triggers().outputComboBox->getSelectedId(), 8);
              EXPECT_FALSE (t.triggers().addButton->isEnabled());
          } },

        { pendaluxMode,
          [] (LoadBackTest& t)
          {
              t.panel->baudComboBox->setSelectedId (7, juce::sendNotificationSync);
              t.midi().ignoreVelocityToggleButton->setToggleState (true, juce::sendNotificationSync);
              t.midi().channelComboBox->setSelectedId (5, juce::sendNotificationSync);
              t.audio().volumeSlider1->setValue (-6, juce::sendNotificationSync);
              t.audio().ampToggleButton->setToggleState (true, juce::sendNotificationSync);

              t.triggers().triggerComboBox->setSelectedId (12, juce::sendNotificationSync);
              t.triggers().interfaceComboBox->setSelectedId (2, juce::sendNotificationSync);
              t.triggers().functionComboBox->setSelectedId (4, juce::sendNotificationSync);
              t.triggers().lowTextEditor->setText ("7");
              t.triggers().highTextEditor->setText ("99");
              t.triggers().buttonClicked (t.triggers().addButton.get());
          },
          [] (LoadBackTest& t)
          {
              EXPECT_EQ (t.panel->baudComboBox->getSelectedId(), 7);
              EXPECT_TRUE (t.midi().channelComboBox->isEnabled());
              EXPECT_TRUE (t.midi().ignoreVelocityToggleButton->getToggleState());
              EXPECT_EQ (t.midi().channelComboBox->getSelectedId(), 5);
              EXPECT_EQ (t.audio().volumeSlider1->getValue(), -6.0);
              EXPECT_TRUE (t.audio().ampToggleButton->getToggleState());

              t.triggers().triggerComboBox->setSelectedId (12, juce::sendNotificationSync);
              EXPECT_EQ (t.triggers().interfaceComboBox->getSelectedId(), 2);
              // The invert toggle is expected on although setUp never set it, only the interface
              // and function.
              EXPECT_TRUE (t.triggers().invertToggleButton->getToggleState());
              EXPECT_EQ (t.triggers().functionComboBox->getSelectedId(), 4);
              EXPECT_EQ (t.triggers().lowTextEditor->getText(), "7");
              EXPECT_EQ (t.triggers().highTextEditor->getText(), "99");
              EXPECT_EQ (t.triggers().outputComboBox->getSelectedId(), 1);
          } },
    };

    for (const auto& product : products)
    {
        SCOPED_TRACE (product.mode);

        // As a confirmed change of product does: the mode and its default document.
        panel->setMode (product.mode);
        document().resetDocument();

        product.setUp (*this);
        // Lets the pages' queued updates reach the document before it is saved.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        auto file = workingDirectory.getFolder().getChildFile ("round-trip.ini");
        ASSERT_TRUE (document().saveFile (file));

        // Start afresh in the other product, then open what was saved.
        panel->setMode (product.mode == pendaluxMode ? korvaneStereoMode : pendaluxMode);
        document().newDocument();
        ASSERT_TRUE (document().openFile (file));

        // The product comes back from the saved file's first line, which saving must therefore
        // write.
        EXPECT_EQ (panel->mode, product.mode);
        product.check (*this);
    }
}
