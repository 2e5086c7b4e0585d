/*
 * Drives the main window through changes of product mode, the way a user picks from the mode
 * selector and answers the warning. The fixture gives each test its own working directory and the
 * shared fake port environment, and opens the window on demand. chooseProduct pairs a selector
 * change with an AlertAnswerer, so the confirmation and any announcement after it are answered and
 * their texts collected. The tests check that a cancelled change keeps the document and every
 * holder of the mode as they were. They also check that a confirmed change reaches the document,
 * the link and each settings page, and that an open serial link survives it.
 */
#include <gtest/gtest.h>

#include "app/KorvaneApplication.h"
#include "main/MainContentComponent.h"
#include "document/OutputComponent.h"
#include "pages/MidiSettings.h"
#include "pages/TriggerSettings.h"
#include "pages/AudioSettings.h"
#include "serial/Communicator.h"
#include "support/AlertDriver.h"
#include "support/FakeBoard.h"
#include "support/ScopedWorkingDirectory.h"

namespace
{
    // Records every selector that reports a change, in the order the reports arrive; a selector
    // that reports twice is recorded twice.
    struct ChangeCounter  : public juce::ComboBox::Listener
    {
        void comboBoxChanged (juce::ComboBox* box) override   { changed.add (box); }
        juce::Array<juce::ComboBox*> changed;
    };

    /** The main window on a virtual display, in a working directory of its own. */
    struct ProductModeTest  : public ::testing::Test
    {
        // First made and last gone: the panel reads and writes its settings file here.
        ScopedWorkingDirectory workingDirectory;

        void SetUp() override
        {
            // Taken before any window is made, so the fake ports exist when the window looks for
            // serial devices at start-up.
            ports = FakePortEnvironment::getOrCreate();
        }

        void TearDown() override
        {
            // Closes the window here, while the fake ports and the working directory it may use
            // are still alive.
            window = nullptr;
        }

        MainContentComponent& openWindow()
        {
            window = std::make_unique<KorvaneApplication::MainWindow> ("Pavoline");
            // Waits until the window is actually on screen.
            runMessageLoopUntil ([this] { return window->isShowing(); });
            // Being shown is not enough: another 50 ms of the message loop lets messages posted
            // during start-up be handled before the test touches the panel.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            return *dynamic_cast<MainContentComponent*> (window->getContentComponent());
        }

        /** Picks a product as the user does and answers the confirmation. Returns the
            texts of the alerts that were answered, the confirmation first. */
        juce::StringArray chooseProduct (MainContentComponent& panel, int itemId, const char* answer)
        {
            // The answerer is in place before the selection, so it is ready whenever the
            // confirmation appears.
            AlertAnswerer confirm (answer);
            panel.modeComboBox->setSelectedId (itemId, juce::sendNotificationSync);

            // The announcement that follows an OK is shown without waiting.
            if (juce::String (answer) == "OK")
                runMessageLoopUntil ([&] { return confirm.answered.size() >= 2; });

            // With Cancel only the confirmation comes up. This pause lets it, and any work that
            // follows an answer, finish before the texts are read.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            return confirm.answered;
        }

        // Held for the whole test, so the fake ports outlive the window.
        std::shared_ptr<FakePortEnvironment> ports;
        // Null until openWindow; reset in TearDown.
        std::unique_ptr<KorvaneApplication::MainWindow> window;
    };
}

//==============================================================================
TEST_F (ProductModeTest, CancelLeavesEverythingAsItWas)
{
    auto& panel = openWindow();
    // Moves the document away from its defaults, so a reset would show up in the comparison of
    // lines below.
    panel.outputComponent->setBaudRate (3);
    const auto documentBefore = panel.outputComponent->lines;

    // The window starts on item 2, so item 1 is a real change and the confirmation is asked.
    auto alerts = chooseProduct (panel, 1, "Cancel");

    ASSERT_EQ (alerts.size(), 1);
    EXPECT_EQ (alerts[0], "Warning!. Changing the mode will reset everything to default");
    // The selector returns to item 2, and every holder of the mode keeps korvaneStereoMode.
    EXPECT_EQ (panel.modeComboBox->getSelectedId(), 2);
    EXPECT_EQ (panel.mode, korvaneStereoMode);
    EXPECT_EQ (panel.outputComponent->getMode(), korvaneStereoMode);
    EXPECT_EQ (panel.outputComponent->lines, documentBefore);
    EXPECT_EQ (panel.communicator->mode, korvaneStereoMode);
    EXPECT_TRUE (panel.qwiicComboBox->isEnabled());
}

TEST_F (ProductModeTest, ConfirmedChangeResetsTheDocumentAndSetsTheProductsControls)
{
    // One row per product: the item id, the expected announcement, which controls are enabled
    // afterwards, and the first line of the reset document.
    struct Case
    {
        int itemId;
        const char* announcement;
        bool midiItemEnabled, qwiicEnabled, midiPageEnabled;
        const char* firstLine;
    };

    // The order 1, 3, 2 makes every step a change from the mode before it and ends on item 2, the
    // selection the window starts with.
    const Case cases[] =
    {
        { 1, "Mode Changed to Pendalux. Make sure you're running the Pendalux firmware when using this init file.",
          true, false, false, "******************************************************************" },
        { 3, "Mode Changed to Korvane Mono. Make sure you're running the Korvane mono firmware version when using this init file.",
          false, true, true, "#KRVM\n" },
        { 2, "Mode Changed to Korvane Stereo. Make sure you're running the Korvane stereo firmware version when using this init file.",
          false, true, true, "#KRVS\n" },
    };

    auto& panel = openWindow();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.itemId);

        // What was written in the old mode, trigger lines included, goes without a second question.
        TriggerInfo trigger;
        // A trigger line is added before each change and must be gone afterwards (findTriggerLine
        // gives -1), so the confirmed reset drops it without asking again.
        trigger.triggerNumber = 2;
        trigger.flags = 0x50;
        trigger.function = normalFunction;
        ASSERT_TRUE (panel.outputComponent->addTrigger (trigger));

        auto alerts = chooseProduct (panel, c.itemId, "OK");

        ASSERT_EQ (alerts.size(), 2);
        EXPECT_EQ (alerts[1], c.announcement);

        // Item ids are one above the mode values: item 3, for example, expects mode 2.
        const int newMode = c.itemId - 1;
        EXPECT_EQ (panel.mode, newMode);
        EXPECT_EQ (panel.outputComponent->getMode(), newMode);
        EXPECT_EQ (panel.communicator->mode, newMode);
        EXPECT_EQ (panel.midiSettings->getMode(), newMode);
        EXPECT_EQ (panel.triggerSettings->mode, newMode);
        EXPECT_EQ (panel.audioSettings->getMode(), newMode);

        EXPECT_EQ (panel.outputComponent->lines[0], c.firstLine);
        EXPECT_EQ (panel.outputComponent->findTriggerLine (2), -1);

        // Baud item 7 is enabled only after item 1, while the qwiic selector and the MIDI channel
        // selector are enabled only after items 2 and 3.
        EXPECT_EQ (panel.baudComboBox->isItemEnabled (7), c.midiItemEnabled);
        EXPECT_EQ (panel.qwiicComboBox->isEnabled(), c.qwiicEnabled);
        // The qwiic text is "19" after every change, even when that selector is disabled.
        EXPECT_EQ (panel.qwiicComboBox->getText(), "19");
        EXPECT_EQ (panel.midiSettings->channelComboBox->isEnabled(), c.midiPageEnabled);
    }
}

TEST_F (ProductModeTest, SelectorsAtTheirDefaultsRunNoFurtherBranch)
{
    auto& panel = openWindow();
    ChangeCounter counter;
    panel.baudComboBox->addListener (&counter);
    panel.qwiicComboBox->addListener (&counter);

    // From item 2 to item 3 with baud and qwiic at their defaults, neither selector reports a
    // change.
    chooseProduct (panel, 3, "OK");
    EXPECT_TRUE (counter.changed.isEmpty());

    // With other selections, each branch runs once after the announcement.
    panel.baudComboBox->setSelectedId (3, juce::sendNotificationSync);
    panel.qwiicComboBox->setSelectedId (6, juce::sendNotificationSync);
    // The two selections above report to the counter themselves, so it is cleared before the
    // product change that is being measured.
    counter.changed.clear();

    chooseProduct (panel, 2, "OK");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    // There are exactly two reports, baud first and qwiic second, and baud ends on item 6 rather
    // than the item 3 picked above.
    EXPECT_EQ (counter.changed.size(), 2);
    EXPECT_EQ (counter.changed.getFirst(), panel.baudComboBox.get());
    EXPECT_EQ (counter.changed.getLast(), panel.qwiicComboBox.get());
    EXPECT_EQ (panel.baudComboBox->getSelectedId(), 6);

    // No baud or qwiic line is left in the reset document.
    for (auto& line : panel.outputComponent->lines)
    {
        EXPECT_FALSE (line.startsWith ("#BAUD"));
        EXPECT_FALSE (line.startsWith ("#QWIC"));
    }

    // The counter dies at the end of this body, but the selectors live on until TearDown, so the
    // listeners are removed first.
    panel.baudComboBox->removeListener (&counter);
    panel.qwiicComboBox->removeListener (&counter);
}

TEST_F (ProductModeTest, AnOpenLinkStaysOpenAndLaterFramesUseTheNewLayout)
{
    // The board exists before the window opens, so the link is already open at start-up.
    FakeBoard board (7);
    auto& panel = openWindow();
    ASSERT_TRUE (panel.communicator->portOpen);

    chooseProduct (panel, 1, "OK");
    EXPECT_TRUE (panel.communicator->portOpen);

    panel.communicator->sendOutputVolume (-50, 2);
    ASSERT_TRUE (board.waitForBytes (7));
    // The seven awaited bytes must equal the whole expected frame, so any extra byte also fails
    // the test.
    EXPECT_EQ (board.waitForQuiet(), (std::vector<juce::uint8> { 0xf0, 0xaa, 0x07, 0x05, 0xce, 0xff, 0x55 }));
}
