#include <gtest/gtest.h>

#include "support/ComponentTesting.h"

#include "pages/RemoteControl.h"
#include "serial/Communicator.h"
#include "support/FakeBoard.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** Counts the Communicator's change messages. All listeners are called in the same
        callback, so once the count has grown the page has had its turn too.
    */
    struct ChangeCounter  : public juce::ChangeListener
    {
        explicit ChangeCounter (Communicator& c) : communicator (c)   { communicator.addChangeListener (this); }
        ~ChangeCounter() override                                     { communicator.removeChangeListener (this); }

        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }

        Communicator& communicator;
        int count = 0;
    };

    //==============================================================================
    class RemoteControlPageTest  : public ::testing::Test
    {
    protected:
        /** The link open and given to the page, as the main panel does. */
        RemoteControlPageTest()
        {
            EXPECT_TRUE (communicator.openPort (board.getFriendlyName()));
            page.setCommunicator (&communicator);
            page.setGetInfoEnabled (true);
        }

        /** The board sends raw bytes; returns once the page has been told of the frame
            and has released the slot.
        */
        void receive (const Bytes& bytes)
        {
            const auto countBefore = changes.count;
            board.send (bytes);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count > countBefore; })) << "no change message";
            EXPECT_FALSE (communicator.replyReady) << "the slot was not released";
        }

        FakeBoard board { 7 };
        Communicator communicator;
        ChangeCounter changes { communicator };
        RemoteControl page;
    };

    Bytes frame (juce::uint8 code, Bytes payload)
    {
        payload.insert (payload.begin(), { 0xf0, 0xaa, (juce::uint8) (payload.size() + 5), code });
        payload.push_back (0x55);
        return payload;
    }
}

//==============================================================================
TEST (RemoteControlPage, IsBuiltWithItsControlsInCreationOrder)
{
    RemoteControl page;

    struct Expected
    {
        juce::Component* component;
        const char* name;
        juce::Rectangle<int> bounds;
        const char* text;
        bool readOut;
    };

    const Expected expected[] =
    {
        { page.getInfoButton.get(),       "get info button", { 40, 32, 80, 24 },   "Get Info", false },
        { page.versionLabel.get(),        "version label",   { 192, 32, 184, 24 }, "", true },
        { page.voicesLabel.get(),         "version label",   { 512, 32, 56, 24 },  "", true },
        { page.tracksLabel.get(),         "version label",   { 512, 64, 56, 24 },  "", true },
        { page.versionCaptionLabel.get(), "new label",       { 133, 32, 63, 24 },  "Version", false },
        { page.voicesCaptionLabel.get(),  "new label",       { 389, 32, 120, 24 }, "Number of Voices", false },
        { page.tracksCaptionLabel.get(),  "new label",       { 280, 64, 231, 24 }, "Number of Tracks on microSD Card", false },
    };

    ASSERT_EQ (page.getNumChildComponents(), juce::numElementsInArray (expected));
    EXPECT_EQ (page.getWidth(), 600);
    EXPECT_EQ (page.getHeight(), 400);
    EXPECT_EQ (page.getCommunicator(), nullptr);

    for (int i = 0; i < juce::numElementsInArray (expected); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (page.getChildComponent (i), e.component);
        EXPECT_EQ (e.component->getName(), e.name);
        EXPECT_EQ (e.component->getBounds(), e.bounds);
        EXPECT_TRUE (e.component->isVisible());

        if (auto* label = dynamic_cast<juce::Label*> (e.component))
        {
            EXPECT_EQ (label->getText(), e.text);
            EXPECT_EQ (label->getTooltip(), "");
            EXPECT_TRUE (isWindowLabel (*label));
            EXPECT_EQ (label->isColourSpecified (juce::Label::backgroundColourId), e.readOut);
            EXPECT_FALSE (label->isColourSpecified (juce::Label::textColourId));

            if (e.readOut)
            {
                EXPECT_EQ (label->findColour (juce::Label::backgroundColourId), juce::Colour (0xff797777));
            }
        }
    }

    auto& button = *page.getInfoButton;
    EXPECT_EQ (button.getButtonText(), "Get Info");
    EXPECT_EQ (button.getTooltip(),
               "This button will fetch and display the connected products version string, number of voices "
               "available and the number of tracks on the installed microSD card.\n\n"
               "This button is not available if there is no active serial port open or available.");
    EXPECT_FALSE (button.isEnabled());

    page.setGetInfoEnabled (true);
    EXPECT_TRUE (button.isEnabled());
    page.setGetInfoEnabled (false);
    EXPECT_FALSE (button.isEnabled());
}

TEST_F (RemoteControlPageTest, GetInfoSendsBothRequests200msApart)
{
    const Bytes versionRequest { 0xf0, 0xaa, 0x05, 0x01, 0x55 };
    const Bytes systemInfoRequest { 0xf0, 0xaa, 0x05, 0x02, 0x55 };

    // The pause is the page's, inside the click; when each request then reaches the board
    // is the machine's. The second request cannot arrive before the pause has ended. That
    // the first went out before the pause shows only when it arrives before the pause
    // could have ended, which a busy machine can prevent: such a press is repeated.
    using namespace std::chrono;
    const Deadline deadline;

    for (int conclusivePresses = 0; conclusivePresses < 2;)
    {
        board.clearReceived();
        const auto pressed = steady_clock::now();
        page.getInfoButton->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return board.getReceived().size() >= 10u; }));

        EXPECT_EQ (board.waitForQuiet (100).size(), 10u);
        EXPECT_EQ (board.getReceivedFrames(), (std::vector<Bytes> { versionRequest, systemInfoRequest }));

        const auto firstArrived = board.getArrivalTime (4), secondArrived = board.getArrivalTime (9);
        EXPECT_GE (secondArrived - pressed, milliseconds (200));
        EXPECT_LT (secondArrived - firstArrived, milliseconds (1000));

        if (firstArrived - pressed < milliseconds (200))
            ++conclusivePresses;

        ASSERT_FALSE (deadline.hasPassed()) << "the version request never arrived during the pause";
    }
}

TEST_F (RemoteControlPageTest, GetInfoWithoutAnOpenLinkSendsNothing)
{
    communicator.closePort();
    page.buttonClicked (page.getInfoButton.get());

    RemoteControl unlinked;
    unlinked.setGetInfoEnabled (true);
    unlinked.buttonClicked (unlinked.getInfoButton.get());

    // Another button is no Get Info.
    ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));
    juce::TextButton other;
    page.buttonClicked (&other);

    EXPECT_TRUE (board.waitForQuiet (250).empty());
}

TEST_F (RemoteControlPageTest, RepliesFillTheReadOuts)
{
    struct Step
    {
        const char* what;
        Bytes bytes;
        const char* version;
        const char* voices;
        const char* tracks;
    };

    const juce::String latin1 (juce::CharPointer_UTF8 ("v\xc3\xa9\xc3\xbf"));

    const Step steps[] =
    {
        { "version with its zero byte",   frame (0x81, { '2', '.', '0', '.', '5', 0 }), "2.0.5", "", "" },
        { "shorter version",              frame (0x81, { '1', '.', '2' }),               "1.2",   "", "" },
        { "version without a zero byte",  frame (0x81, { '2', '.', '0', '.', '5' }),    "2.0.5", "", "" },
        { "system info",                  frame (0x82, { 0x10, 0xe8, 0x03 }),            "2.0.5", "16", "1000" },
        { "largest track count",          frame (0x82, { 0x00, 0xff, 0xff }),            "2.0.5", "0", "65535" },
        { "unknown code",                 frame (0x83, { '9', 0x20, 0x20 }),             "2.0.5", "0", "65535" },
        { "empty frame",                  { 0xf0, 0xaa, 0x04, 0x55 },                    "2.0.5", "0", "65535" },
        { "version after those",          frame (0x81, { '3', '.', '1' }),               "3.1",   "0", "65535" },
        { "system info, no counts",       frame (0x82, {}),                              "3.1",   "0", "65535" },
        { "system info, voices only",     frame (0x82, { 0xff }),                        "3.1",   "255", "65535" },
        { "system info, half the tracks", frame (0x82, { 0x07, 0x01 }),                  "3.1",   "7", "65535" },
        { "system info, one byte more",   frame (0x82, { 0x20, 0x10, 0x00, 0x99 }),      "3.1",   "32", "16" },
        { "empty version",                frame (0x81, {}),                              "",      "32", "16" },
        { "version text after zero byte", frame (0x81, { 'v', 0xe9, 0xff, 0, 'x', 'y' }), latin1.toRawUTF8(), "32", "16" },
    };

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        receive (s.bytes);
        EXPECT_EQ (page.versionLabel->getText(), juce::String (juce::CharPointer_UTF8 (s.version)));
        EXPECT_EQ (page.voicesLabel->getText(), s.voices);
        EXPECT_EQ (page.tracksLabel->getText(), s.tracks);
    }
}

TEST_F (RemoteControlPageTest, GetInfoShowsBothRepliesOfABoardThatAnswersAtOnce)
{
    // The board answers each request as soon as it has it. The version reply arrives
    // during Get Info's pause and is shown before the handler returns, so the slot is
    // free when the system-info reply arrives, even before the message loop runs again.
    // A machine so busy that the version reply misses the pause proves nothing of this;
    // such a press is repeated.
    const Deadline deadline;

    for (;;)
    {
        ASSERT_FALSE (deadline.hasPassed()) << "the version reply never arrived within the pause";

        for (auto* label : { page.versionLabel.get(), page.voicesLabel.get(), page.tracksLabel.get() })
            label->setText ({}, juce::dontSendNotification);

        board.clearReceived();
        std::atomic<bool> answeredBoth { false };

        std::thread answering ([&]
        {
            if (! board.waitForBytes (5))
                return;

            board.send (frame (0x81, { '2', '.', '0', '.', '5', 0 }));

            if (! board.waitForBytes (10))
                return;

            board.send (frame (0x82, { 0x10, 0xe8, 0x03 }));
            answeredBoth = true;
        });

        page.buttonClicked (page.getInfoButton.get());
        const bool versionShownDuringThePause = page.versionLabel->getText().isNotEmpty();

        answering.join();
        ASSERT_TRUE (answeredBoth);

        if (versionShownDuringThePause)
            break;

        // Let the late replies be taken in, or dropped, before the next press.
        runMessageLoopUntil ([&] { return communicator.inputStream->getTotalLength() == 0 && ! communicator.replyReady; }, 500);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return page.tracksLabel->getText().isNotEmpty(); }));
    EXPECT_EQ (page.versionLabel->getText(), "2.0.5");
    EXPECT_EQ (page.voicesLabel->getText(), "16");
    EXPECT_EQ (page.tracksLabel->getText(), "1000");
    EXPECT_FALSE (communicator.replyReady);
}

TEST_F (RemoteControlPageTest, LeavesTheCommunicatorWhenDestroyed)
{
    {
        RemoteControl other;
        other.setCommunicator (&communicator);
        other.setCommunicator (&communicator);   // a second open: still one registration
    }

    // The page that remains still gets every reply; the one that went is not called.
    receive (frame (0x81, { '1' }));
    EXPECT_EQ (page.versionLabel->getText(), "1");

    // A page handed another link stops listening to the first one.
    Communicator second;
    page.setCommunicator (&second);

    const auto countBefore = changes.count;
    board.send (frame (0x81, { '2' }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.count > countBefore; }));
    EXPECT_TRUE (communicator.replyReady);
    EXPECT_EQ (page.versionLabel->getText(), "1");

    page.setCommunicator (&communicator);
}
