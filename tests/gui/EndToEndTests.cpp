#include <gtest/gtest.h>

#include "app/KorvaneApplication.h"
#include "main/MainContentComponent.h"
#include "document/OutputComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"
#include "serial/Communicator.h"
#include "support/AppProcess.h"
#include "support/ComponentTesting.h"
#include "support/FakeBoard.h"
#include "support/RealPointer.h"
#include "support/ScopedWorkingDirectory.h"

#include <thread>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** The whole main window on the virtual display, driven with the real pointer. */
    struct EndToEndTest  : public ::testing::Test
    {
        // First made and last gone: the panel reads and writes its settings file here.
        ScopedWorkingDirectory workingDirectory;

        void SetUp() override
        {

            board = std::make_unique<FakeBoard> (7);
            window = std::make_unique<KorvaneApplication::MainWindow> ("Pavoline");
            panel = dynamic_cast<MainContentComponent*> (window->getContentComponent());
            ASSERT_TRUE (runMessageLoopUntil ([this] { return window->isShowing(); }));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            ASSERT_TRUE (panel->communicator->portOpen);
        }

        void TearDown() override
        {
            window = nullptr;
            board = nullptr;
        }

        /** Clicks the middle of a component with the real pointer, once the window is
            seen to have the pointer over it, and waits until the click has done its work. */
        void click (juce::Component& target, std::function<bool()> clicked)
        {
            ASSERT_TRUE (RealPointer::click (target));
            ASSERT_TRUE (runMessageLoopUntil (clicked)) << "the click on " << target.getName() << " never arrived";
        }

        void showTab (int index)
        {
            auto& bar = panel->tabbedComponent->getTabbedButtonBar();
            click (*bar.getTabButton (index), [&] { return panel->tabbedComponent->getCurrentTabIndex() == index; });
        }

        Bytes waitForFrame (size_t size)
        {
            EXPECT_TRUE (board->waitForBytes (size));
            auto received = board->waitForQuiet (150);
            board->clearReceived();
            return received;
        }

        std::unique_ptr<FakeBoard> board;
        std::unique_ptr<KorvaneApplication::MainWindow> window;
        MainContentComponent* panel = nullptr;
    };
}

//==============================================================================
TEST_F (EndToEndTest, TriggerAddedAndTestedFromThePage)
{
    auto& page = *panel->triggerSettings;
    showTab (0);

    click (*page.addButton, [&] { return ! page.addButton->isEnabled(); });
    EXPECT_TRUE (panel->outputComponent->lines.contains ("#TRIG 01, 80, 0, 0, 1, ,\r\n"));
    EXPECT_TRUE (page.testButton->isEnabled());

    board->clearReceived();
    click (*page.testButton, [&] { return board->getReceived().size() >= 14; });
    EXPECT_EQ (waitForFrame (14), (Bytes { 0xf0, 0xaa, 0x0e, 0x06, 0x00, 0x50, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x55 }));
}

TEST_F (EndToEndTest, LiveVolumeChangeRewritesTheLineAndReachesTheBoard)
{
    auto& page = *panel->audioSettings;
    showTab (2);

    click (*page.liveToggleButton, [&] { return page.liveToggleButton->getToggleState(); });
    EXPECT_TRUE (board->waitForQuiet (200).empty());

    // Drag the bar to the right, as a user raises the volume: each value on the way
    // rewrites the line and sends a frame.
    auto& slider = *page.volumeSlider3;
    const auto bounds = slider.getScreenBounds();
    const juce::String y (bounds.getCentreY());
    runCommand ({ "xdotool", "mousemove", juce::String (bounds.getRight() - 60), y, "mousedown", "1" });
    runCommand ({ "xdotool", "mousemove", juce::String (bounds.getRight() - 30), y });
    runCommand ({ "xdotool", "mousemove", juce::String (bounds.getRight() - 2), y, "mouseup", "1" });
    auto frameFor = [] (int dB) { return Bytes { 0xf0, 0xaa, 0x08, 0x05, 0x02, (juce::uint8) dB, 0x00, 0x55 }; };
    auto lastFrame = [this]
    {
        const auto received = board->getReceived();
        return received.size() < 8 ? Bytes() : Bytes (received.end() - 8, received.end());
    };

    // However late the machine lets the last motions arrive, the last value the slider
    // reaches is the one in the document and in the last frame at the board.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slider.getValue() > 0.0
                                                    && lastFrame() == frameFor ((int) slider.getValue()); }));
    const int dB = (int) slider.getValue();
    EXPECT_EQ (lastFrame(), frameFor (dB));
    EXPECT_TRUE (panel->outputComponent->lines.contains ("#VOL3 " + juce::String (dB) + "\r\n"));
    EXPECT_EQ (board->getReceived().size() % 8, 0u);
}

TEST_F (EndToEndTest, GetInfoShowsTheBoardsVersionVoicesAndTracks)
{
    auto& page = *panel->remoteControl;
    showTab (3);
    ASSERT_TRUE (page.getInfoButton->isEnabled());

    // The board answers each request as it arrives.
    std::atomic<bool> answering { true };
    std::thread answerer ([&]
    {
        bool versionSent = false, infoSent = false;

        while (answering && ! (versionSent && infoSent))
        {
            for (auto& frame : board->getReceivedFrames())
            {
                if (frame.size() == 5 && frame[3] == 0x01 && ! versionSent)
                    versionSent = board->sendReply (0x81, { '2', '.', '0', '.', '5', 0 }) > 0;

                if (frame.size() == 5 && frame[3] == 0x02 && ! infoSent)
                    infoSent = board->sendReply (0x82, { 0x10, 0xe8, 0x03 }) > 0;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    click (*page.getInfoButton, [&] { return page.tracksLabel->getText().isNotEmpty(); });
    answering = false;
    answerer.join();

    EXPECT_EQ (page.versionLabel->getText(), "2.0.5");
    EXPECT_EQ (page.voicesLabel->getText(), "16");
    EXPECT_EQ (page.tracksLabel->getText(), "1000");
}
