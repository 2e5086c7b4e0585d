/*
 * Tests the serial link seen from the main window: choosing a port that fails to open, starting
 * with no ports at all, and a real pointer click on Stop All in a separate application process.
 * The in-process tests build the window in an inner block, so it is destroyed before the fake
 * boards, the port environment and the working directory. The process test moves the pointer with
 * xdotool and retries the click until a deadline. It then checks that the received bytes are whole
 * Stop All frames and nothing else.
 */
#include <gtest/gtest.h>

#include "app/KorvaneApplication.h"
#include "main/MainContentComponent.h"
#include "serial/Communicator.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"
#include "support/AlertDriver.h"
#include "support/AppProcess.h"
#include "support/FakeBoard.h"
#include "support/ScopedWorkingDirectory.h"

namespace
{
    // The exact bytes expected for each Stop All click; the received bytes are checked in chunks
    // of this length.
    const std::vector<juce::uint8> stopAllFrame { 0xf0, 0xaa, 0x05, 0x04, 0x55 };

    /** Clicks a point of the window with the real pointer, as a user does. */
    void clickInWindow (const juce::String& windowId, juce::Point<int> position)
    {
        // Coordinates are relative to the window named by windowId; the pause lets the move land
        // before the button-1 click.
        runCommand ({ "xdotool", "mousemove", "--window", windowId, juce::String (position.x), juce::String (position.y) });
        juce::Thread::sleep (100);
        runCommand ({ "xdotool", "click", "--window", windowId, "1" });
    }
}

//==============================================================================
TEST (SerialLinkWindow, ChoosingAPortThatFailsReportsItOnceAndLeavesNoLink)
{
    ScopedWorkingDirectory temp;
    auto ports = FakePortEnvironment::getOrCreate();
    // Two boards, on ports 3 and 4; the assertions below expect the window to open port 3 at
    // start-up.
    FakeBoard good (3), bad (4);

    {
        // Scoped so the window goes before the boards, the ports and the working directory.
        KorvaneApplication::MainWindow window ("Pavoline");
        auto& panel = *dynamic_cast<MainContentComponent*> (window.getContentComponent());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isShowing(); }));

        ASSERT_TRUE (panel.communicator->portOpen);
        ASSERT_TRUE (panel.portComboBox->getText().contains ("(COM3)"));

        // After hangUp, the port 4 board is expected to fail when opened, which the alert below
        // checks.
        bad.hangUp();
        // The order of the two ports in the list is not fixed, so the id is taken from the first
        // item's text; item ids are the item index plus one.
        const int badId = panel.portComboBox->getItemText (0).contains ("(COM4)") ? 1 : 2;
        panel.portComboBox->setSelectedId (badId, juce::sendNotificationSync);

        ASSERT_TRUE (runMessageLoopUntil ([] { return findAlertWindow() != nullptr; }));
        auto* alert = findAlertWindow();
        EXPECT_EQ (alert->getName(), "USB Serial Error");
        EXPECT_EQ (alert->getDescription(), "USB Serial Error. Problem opening this USB serial device.");

        // After the failure the link is closed, and the controls that need it are disabled.
        EXPECT_FALSE (panel.communicator->portOpen);
        EXPECT_FALSE (panel.stopAllButton->isEnabled());
        EXPECT_FALSE (panel.remoteControl->getInfoButton->isEnabled());
        EXPECT_FALSE (panel.audioSettings->liveToggleButton->isEnabled());

        // The alert must be answered and gone before the selector is used again.
        alert->triggerButtonClick ("OK");
        ASSERT_TRUE (runMessageLoopUntil ([] { return findAlertWindow() == nullptr; }));

        // Choosing the failed item again does nothing, and shows nothing.
        panel.portComboBox->setSelectedId (badId, juce::sendNotificationSync);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (findAlertWindow(), nullptr);

        // The good port still opens from the selector.
        panel.portComboBox->setSelectedId (badId == 1 ? 2 : 1, juce::sendNotificationSync);
        // portOpen is checked right after the call, without running the loop, so opening from the
        // selector completes within the synchronous notification.
        EXPECT_TRUE (panel.communicator->portOpen);
        EXPECT_TRUE (panel.stopAllButton->isEnabled());
    }

}

TEST (SerialLinkWindow, WithoutAnyPortTheSelectorSaysSoAndStopAllIsOff)
{
    ScopedWorkingDirectory temp;
    auto ports = FakePortEnvironment::getOrCreate();

    {
        KorvaneApplication::MainWindow window ("Pavoline");
        auto& panel = *dynamic_cast<MainContentComponent*> (window.getContentComponent());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isShowing(); }));

        EXPECT_EQ (panel.portComboBox->getText(), "No USB Serial Devices!");
        EXPECT_FALSE (panel.stopAllButton->isEnabled());
        EXPECT_FALSE (panel.communicator->portOpen);
    }

}

TEST (SerialLinkProgram, StopAllClickDeliversItsFrameToTheOnlyPort)
{
    ScopedWorkingDirectory temp;
    FakeBoard board (7);
    // Runs the whole application in its own process, given the temporary folder.
    AppProcess app (temp.getFolder());

    ASSERT_TRUE (app.waitForWindow().isNotEmpty());

    // The link opens at start-up. Click Stop All (55, 294, 80 x 24 in the panel) until
    // the window takes the click: a window that has just appeared may miss the first.
    bool delivered = false;
    const Deadline deadline;

    while (! delivered && ! deadline.hasPassed())
    {
        juce::Thread::sleep (scaledMs (300));
        // (95, 306) is the centre of Stop All: 55 + 80 / 2 and 294 + 24 / 2.
        clickInWindow (app.windowId, { 95, 306 });
        // Each try waits up to a scaled second for a whole frame before clicking again.
        delivered = board.waitForBytes (stopAllFrame.size(), scaledMs (1000));
    }

    ASSERT_TRUE (delivered);

    // A slow start can take a click late, after the next try: every click must then
    // have sent the whole frame and nothing else.
    const auto received = board.waitForQuiet (scaledMs (300));
    ASSERT_FALSE (received.empty());
    // Late clicks can add frames, so the count must be a whole multiple of the frame length and
    // every chunk must equal the frame.
    ASSERT_EQ (received.size() % stopAllFrame.size(), 0u);

    for (size_t i = 0; i < received.size(); i += stopAllFrame.size())
        EXPECT_EQ (std::vector<juce::uint8> (received.begin() + (std::ptrdiff_t) i,
                                             received.begin() + (std::ptrdiff_t) (i + stopAllFrame.size())),
                   stopAllFrame);

    // The process must close and exit within the helper's wait.
    EXPECT_TRUE (app.closeAndWaitForExit());
}
