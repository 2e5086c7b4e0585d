/*
 * Drives Communicator both without hardware and through a FakeBoard on a serial port. Receiver
 * cases feed receiveByte directly, sender cases compare every frame that reaches the board byte
 * for byte, and link cases open, reopen and close the port while timing how fast it all stops.
 * Frames here start with F0 AA, give their whole length (start and end bytes included) in the
 * third byte and end with 55. The reply handed out is everything between the length byte and the
 * end byte. A received reply waits in one slot, flagged by replyReady, until a consumer copies it
 * and clears the flag.
 */
#include <gtest/gtest.h>

#include "serial/Communicator.h"
#include "support/ComponentTesting.h"
#include "support/FakeBoard.h"


namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** Consumes replies as the Remote Control page does: copy, then release the slot. */
    struct ReplyConsumer  : public juce::ChangeListener
    {
        // Registers in the constructor and removes itself in the destructor, so the Communicator
        // never calls into a consumer that has gone; the consumer must not outlive the
        // Communicator it holds by reference.
        explicit ReplyConsumer (Communicator& c) : communicator (c)   { communicator.addChangeListener (this); }
        ~ReplyConsumer() override                                     { communicator.removeChangeListener (this); }

        // Runs on the message thread for each change message that the Communicator sends.
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            // Counted before the check below, so a change message with no reply waiting still
            // shows in callbacks.
            ++callbacks;

            if (! communicator.replyReady)
                return;

            // Room for 31 bytes, more than the 27-byte reply of the longest frame (length 0x1f) in
            // the receiver table; copyReply returns how many bytes it wrote.
            juce::uint8 buffer[31] = {};
            const auto n = communicator.copyReply (buffer);
            replies.emplace_back (buffer, buffer + n);
            // Released only after the copy: while replyReady is true the receiver leaves the slot
            // alone, so a frame arriving meanwhile cannot tear the copy.
            communicator.replyReady = false;
        }

        Communicator& communicator;
        // Every change callback, with or without a reply waiting.
        int callbacks = 0;
        // Each reply taken, in arrival order.
        std::vector<Bytes> replies;
    };

    // Pushes the bytes one at a time through the receiver on the calling thread, so the receiver's
    // state after the last byte can be checked at once, with no port or thread involved.
    void feed (Communicator& c, const Bytes& bytes)
    {
        for (auto b : bytes)
            c.receiveByte (b);
    }

    // Joins the parts in order, e.g. noise and then a whole frame, into one input stream.
    Bytes concat (std::initializer_list<Bytes> parts)
    {
        Bytes all;

        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());

        return all;
    }

    // Payload bytes of 0x11, which is none of F0, AA or 55, so filler is never taken for a start
    // or end byte.
    Bytes filler (size_t count)     { return Bytes (count, 0x11); }

    // Reads the slot without releasing it; copyReply gives 0 bytes while no reply waits, so this
    // then returns an empty vector.
    Bytes reply (const Communicator& c)
    {
        juce::uint8 buffer[31] = {};
        const auto n = c.copyReply (buffer);
        return Bytes (buffer, buffer + n);
    }
}

//==============================================================================
TEST (CommunicatorTest, DevicePathFromThePortSelectorText)
{
    struct Case { const char* text; const char* path; };

    // Only an upper-case "COM" with its digits is taken, at most two digits ("COM123" gives
    // COM12), behind the Windows device-namespace prefix; a text without it, lower-case "com7"
    // included, gives the bare prefix.
    for (const auto& c : { Case { "USB Serial Port (COM3)", "\\\\.\\COM3" },
                           Case { "FT231X USB UART - /dev/ttyUSB2 (COM12)", "\\\\.\\COM12" },
                           Case { "Port (COM123)", "\\\\.\\COM12" },
                           Case { "COM7", "\\\\.\\COM7" },
                           Case { "com7", "\\\\.\\" },
                           Case { "No USB Serial Devices!", "\\\\.\\" } })
        EXPECT_EQ (CommandFrame::makeDevicePath (c.text), c.path) << c.text;
}

//==============================================================================
TEST (CommunicatorReceiverTest, AssemblesFramesByItsTable)
{
    struct Case
    {
        const char* what;
        Bytes input;
        // Whether a reply waits once all input is fed; the reply bytes are compared only when it
        // does.
        bool ready;
        Bytes reply;
    };

    // A whole request frame: five bytes, length 05, code 01. Appended after bad input, it shows
    // that the receiver recovers.
    const Bytes version { 0xf0, 0xaa, 0x05, 0x01, 0x55 };

    // Worked lengths: "version reply" is ten bytes (length 0x0a), so its reply is 10 - 4 = 6
    // bytes, code 0x81 and "2.0.5"; length 0x1f gives 27 bytes. Lengths 0 and 32 are dropped at
    // once, and the next F0 starts a new frame.
    const Case cases[] = {
        { "version reply", { 0xf0, 0xaa, 0x0a, 0x81, '2', '.', '0', '.', '5', 0x55 }, true, { 0x81, '2', '.', '0', '.', '5' } },
        { "noise before a frame", concat ({ { 0x00, 0xaa, 0x55, 0x12 }, version }), true, { 0x01 } },
        { "second F0 sends the receiver hunting", { 0xf0, 0xf0, 0xaa, 0x05, 0x01, 0x55 }, false, {} },
        { "wrong second start byte, then a frame", { 0xf0, 0xab, 0xf0, 0xaa, 0x05, 0x01, 0x55 }, true, { 0x01 } },
        { "length 0 is dropped", { 0xf0, 0xaa, 0x00, 0x05, 0x01, 0x55 }, false, {} },
        { "length 0, then a frame", concat ({ { 0xf0, 0xaa, 0x00 }, version }), true, { 0x01 } },
        { "length 32, then a frame", concat ({ { 0xf0, 0xaa, 0x20 }, version }), true, { 0x01 } },
        { "F0 AA 04 55: a reply with no code", { 0xf0, 0xaa, 0x04, 0x55 }, true, {} },
        { "wrong end byte", { 0xf0, 0xaa, 0x06, 0x82, 0x10, 0x56 }, false, {} },
        { "longest frame", concat ({ { 0xf0, 0xaa, 0x1f }, filler (27), { 0x55 } }), true, filler (27) },
        // lengths 1 to 3 never complete: 29 bytes are stored, then the hunt for F0 resumes
        { "length 1, frame inside the 29 stored bytes", concat ({ { 0xf0, 0xaa, 0x01 }, filler (28), version }), false, {} },
        { "length 1, frame after them",  concat ({ { 0xf0, 0xaa, 0x01 }, filler (29), version }), true, { 0x01 } },
        { "length 2, frame after them",  concat ({ { 0xf0, 0xaa, 0x02 }, filler (29), version }), true, { 0x01 } },
        { "length 3, frame inside",      concat ({ { 0xf0, 0xaa, 0x03 }, filler (28), version }), false, {} },
        { "length 3, frame after them",  concat ({ { 0xf0, 0xaa, 0x03 }, filler (29), version }), true, { 0x01 } },
        { "second frame while a reply waits is dropped",
          { 0xf0, 0xaa, 0x06, 0x82, 0x10, 0x55, 0xf0, 0xaa, 0x05, 0x81, 0x55 }, true, { 0x82, 0x10 } },
    };

    // Each case gets a fresh Communicator, so no receiver state carries from one input to the
    // next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Communicator communicator;
        feed (communicator, c.input);

        // replyReady is an atomic flag, read here with load(), which the message-thread consumer
        // also reads and clears.
        EXPECT_EQ (communicator.replyReady.load(), c.ready);

        if (c.ready)
        {
            // replyLength must agree with the number of bytes that copyReply hands out.
            EXPECT_EQ (communicator.replyLength, c.reply.size());
            EXPECT_EQ (reply (communicator), c.reply);
        }
    }
}

TEST (CommunicatorReceiverTest, SlotStaysUntilReleasedThenTakesTheNextFrame)
{
    Communicator communicator;
    // An eight-byte frame, so its reply is code 0x82 and three data bytes.
    feed (communicator, { 0xf0, 0xaa, 0x08, 0x82, 0x10, 0xe8, 0x03, 0x55 });
    ASSERT_TRUE (communicator.replyReady);

    // While the reply waits, nothing reaches the slot, not even the start of a frame.
    feed (communicator, { 0xf0, 0xaa, 0x06, 0x81, 0x41, 0x55, 0xf0, 0xaa });
    // The waiting reply is untouched by everything fed after it.
    EXPECT_EQ (reply (communicator), (Bytes { 0x82, 0x10, 0xe8, 0x03 }));

    // Releases the slot as a consumer does after copying.
    communicator.replyReady = false;
    EXPECT_EQ (reply (communicator), Bytes()) << "no reply is handed out while none waits";

    // Bytes dropped while the reply waited do not start a frame after the release.
    feed (communicator, { 0x05, 0x01, 0x55 });
    // 05 01 55 is the tail of a version request whose F0 AA arrived while the slot was full. Those
    // bytes were dropped, so the tail alone is noise.
    EXPECT_FALSE (communicator.replyReady);

    feed (communicator, { 0xf0, 0xaa, 0x06, 0x81, 0x41, 0x55 });
    ASSERT_TRUE (communicator.replyReady);
    // A two-byte reply overwrites only the first two bytes of replyData.
    EXPECT_EQ (reply (communicator), (Bytes { 0x81, 0x41 }));

    // Bytes after a short reply keep what the earlier frame left.
    EXPECT_EQ (communicator.replyData[2], 0xe8);
}

TEST (CommunicatorReceiverTest, ChangeMessageOnlyWhenListenersExist)
{
    Communicator communicator;
    const Bytes frame { 0xf0, 0xaa, 0x05, 0x81, 0x55 };

    // The frame completes while nobody listens.
    feed (communicator, frame);
    ASSERT_TRUE (communicator.replyReady);

    ReplyConsumer consumer (communicator);
    // The consumer arrives after the reply. 50 ms of dispatching gives it no callback, because no
    // change message was sent when the frame completed without a listener.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (consumer.callbacks, 0);

    // Released by hand, so the same frame can fill the slot again now that a listener exists.
    communicator.replyReady = false;
    feed (communicator, frame);
    // Dispatches messages until the consumer's first callback has come.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return consumer.callbacks == 1; }));
    EXPECT_EQ (consumer.replies, std::vector<Bytes> { Bytes { 0x81 } });
}

//==============================================================================
TEST (CommunicatorTest, SendersNeedAnOpenLink)
{
    Communicator communicator;
    // A new Communicator names its thread, starts in korvaneStereoMode and holds no open port.
    EXPECT_EQ (communicator.getThreadName(), "Communicator Thread");
    EXPECT_EQ (communicator.mode, korvaneStereoMode);
    EXPECT_FALSE (communicator.portOpen);

    TriggerInfo trigger;
    trigger.triggerNumber = 1;

    // With no link, every sender returns false in both a Pendalux and a Korvane mode.
    for (int mode : { pendaluxMode, korvaneStereoMode })
    {
        communicator.mode = mode;
        EXPECT_FALSE (communicator.sendStopAll());
        EXPECT_FALSE (communicator.requestInfo());
        EXPECT_FALSE (communicator.sendTriggerTest (trigger));
        EXPECT_FALSE (communicator.sendAmpPower (true));
        EXPECT_FALSE (communicator.sendInputMix (1));
        EXPECT_FALSE (communicator.sendOutputVolume (0, 0));
    }

    communicator.closePort();   // no link: nothing happens
    EXPECT_FALSE (communicator.portOpen);
    // closePort leaves serialPort null even when nothing was open.
    EXPECT_TRUE (communicator.serialPort == nullptr);
}

TEST (CommunicatorTest, EverySenderPutsItsExactFrameOnTheLine)
{
    // A fake board on COM7, which openPort reaches through the board's friendly name.
    FakeBoard board (7);
    Communicator communicator;
    ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));

    // Trigger 16 goes out as 0x0f, volume -20 as 0xec, and tracks 1 and 4096 as 01 00 and 00 10,
    // low byte first.
    TriggerInfo korvaneTrigger;
    korvaneTrigger.triggerNumber = 16;
    korvaneTrigger.flags = 0xf5;
    korvaneTrigger.function = 2;
    korvaneTrigger.lowTrack = 1;
    korvaneTrigger.highTrack = 4096;
    korvaneTrigger.volume = -20;
    korvaneTrigger.output = 3;

    TriggerInfo pendaluxTrigger;
    pendaluxTrigger.triggerNumber = 1;
    pendaluxTrigger.flags = 0xf5;   // Level, Active, not inverted, re-trigger, loop, polyphonic, lock voice
    pendaluxTrigger.function = 1;
    pendaluxTrigger.lowTrack = 0x0102;
    pendaluxTrigger.highTrack = 0x0304;
    pendaluxTrigger.volume = 10;
    pendaluxTrigger.output = 5;

    // A copy of a trigger with another number, for the out-of-range cases.
    auto withNumber = [] (TriggerInfo t, int number) { t.triggerNumber = number; return t; };

    struct Case
    {
        const char* what;
        int mode;
        // Calls one sender; its result must be true exactly when a frame is expected.
        std::function<bool (Communicator&)> send;
        Bytes frame;    // empty: the sender returns false and sends nothing
    };

    // Volume is a 16-bit two's complement, low byte first: -50 is 0xffce, sent as CE FF, and -10
    // as F6 FF. Korvane frames add an output byte masked to four bits (0x1f gives 0x0f), making
    // eight bytes, and Pendalux frames have none and are seven. sendInputMix refuses in Pendalux
    // mode and sendAmpPower in both Korvane modes. The Pendalux trigger sends number 1 as 00 and
    // its tracks 0x0102 and 0x0304 as 02 01 and 04 03.
    const Case cases[] = {
        { "stop all", pendaluxMode, [] (Communicator& c) { return c.sendStopAll(); }, { 0xf0, 0xaa, 0x05, 0x04, 0x55 } },
        { "stop all", korvaneMonoMode, [] (Communicator& c) { return c.sendStopAll(); }, { 0xf0, 0xaa, 0x05, 0x04, 0x55 } },
        { "volume -50 dB output 2", korvaneStereoMode, [] (Communicator& c) { return c.sendOutputVolume (-50, 2); },
          { 0xf0, 0xaa, 0x08, 0x05, 0x02, 0xce, 0xff, 0x55 } },
        { "volume -50 dB output 8", korvaneMonoMode, [] (Communicator& c) { return c.sendOutputVolume (-50, 7); },
          { 0xf0, 0xaa, 0x08, 0x05, 0x07, 0xce, 0xff, 0x55 } },
        { "volume -10 dB output 3", korvaneStereoMode, [] (Communicator& c) { return c.sendOutputVolume (-10, 2); },
          { 0xf0, 0xaa, 0x08, 0x05, 0x02, 0xf6, 0xff, 0x55 } },
        { "volume output masked", korvaneStereoMode, [] (Communicator& c) { return c.sendOutputVolume (10, 0x1f); },
          { 0xf0, 0xaa, 0x08, 0x05, 0x0f, 0x0a, 0x00, 0x55 } },
        { "volume -50 dB", pendaluxMode, [] (Communicator& c) { return c.sendOutputVolume (-50, 2); },
          { 0xf0, 0xaa, 0x07, 0x05, 0xce, 0xff, 0x55 } },
        { "volume -6 dB", pendaluxMode, [] (Communicator& c) { return c.sendOutputVolume (-6, 0); },
          { 0xf0, 0xaa, 0x07, 0x05, 0xfa, 0xff, 0x55 } },
        { "input mix masked", korvaneStereoMode, [] (Communicator& c) { return c.sendInputMix (0x1f); },
          { 0xf0, 0xaa, 0x06, 0x0f, 0x0f, 0x55 } },
        { "input mix 9", korvaneMonoMode, [] (Communicator& c) { return c.sendInputMix (9); },
          { 0xf0, 0xaa, 0x06, 0x0f, 0x09, 0x55 } },
        { "input mix", pendaluxMode, [] (Communicator& c) { return c.sendInputMix (1); }, {} },
        { "amp on", pendaluxMode, [] (Communicator& c) { return c.sendAmpPower (true); }, { 0xf0, 0xaa, 0x06, 0x09, 0x01, 0x55 } },
        { "amp off", pendaluxMode, [] (Communicator& c) { return c.sendAmpPower (false); }, { 0xf0, 0xaa, 0x06, 0x09, 0x00, 0x55 } },
        { "amp", korvaneStereoMode, [] (Communicator& c) { return c.sendAmpPower (true); }, {} },
        { "amp", korvaneMonoMode, [] (Communicator& c) { return c.sendAmpPower (true); }, {} },
        { "trigger test", korvaneStereoMode, [=] (Communicator& c) { return c.sendTriggerTest (korvaneTrigger); },
          { 0xf0, 0xaa, 0x0e, 0x06, 0x0f, 0xf5, 0xec, 0x03, 0x02, 0x01, 0x00, 0x00, 0x10, 0x55 } },
        { "trigger test", pendaluxMode, [=] (Communicator& c) { return c.sendTriggerTest (pendaluxTrigger); },
          { 0xf0, 0xaa, 0x11, 0x06, 0x00, 0x01, 0x00, 0x02, 0x07, 0x01, 0x01, 0x0a, 0x02, 0x01, 0x04, 0x03, 0x55 } },
        { "trigger 0", korvaneStereoMode, [=] (Communicator& c) { return c.sendTriggerTest (withNumber (korvaneTrigger, 0)); }, {} },
        { "trigger 17", pendaluxMode, [=] (Communicator& c) { return c.sendTriggerTest (withNumber (pendaluxTrigger, 17)); }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.what << " in mode " << c.mode);
        communicator.mode = c.mode;
        // Cleared for each case, so each case sees only its own frame.
        board.clearReceived();

        EXPECT_EQ (c.send (communicator), ! c.frame.empty());

        if (c.frame.empty())
        {
            // After 30 ms of quiet, nothing at all may have reached the line.
            EXPECT_EQ (board.waitForQuiet (30), Bytes());
        }
        else
        {
            // Waits until the frame's byte count has arrived, then for 20 ms of quiet, so that
            // extra bytes after the frame would also show.
            ASSERT_TRUE (board.waitForBytes (c.frame.size()));
            EXPECT_EQ (board.waitForQuiet (20), c.frame);
        }
    }

    // Get Info: the version request, then 200 ms later the system-info request. The pause
    // is the program's, on the calling thread; when each frame then reaches the board is
    // the machine's. The second frame cannot arrive before the pause has ended. That the
    // first was queued before the pause shows only when it arrives before the pause could
    // have ended, which a busy machine can prevent: Get Info is then asked again.
    using namespace std::chrono;
    const Deadline deadline;

    for (;;)
    {
        board.clearReceived();
        // The times are taken around the call itself, so the 200 ms pause is measured on the
        // calling thread.
        const auto start = steady_clock::now();
        EXPECT_TRUE (communicator.requestInfo());
        const auto returned = steady_clock::now();

        ASSERT_TRUE (board.waitForBytes (10));
        EXPECT_EQ (board.waitForQuiet (20), (Bytes { 0xf0, 0xaa, 0x05, 0x01, 0x55, 0xf0, 0xaa, 0x05, 0x02, 0x55 }));
        EXPECT_GE (returned - start, milliseconds (200));
        // Byte 9 is the last byte of the second frame; bytes 0 to 4 are the first frame.
        EXPECT_GE (board.getArrivalTime (9) - start, milliseconds (200));

        // The first frame's last byte arrived inside the pause, which shows that it was queued
        // before the pause; otherwise Get Info is asked again.
        if (board.getArrivalTime (4) - start < milliseconds (200))
            break;

        // Retries stop, and the test fails, once the deadline has passed.
        ASSERT_FALSE (deadline.hasPassed()) << "the version request never arrived during the pause";
    }

    communicator.closePort();
}

//==============================================================================
TEST (CommunicatorTest, OpenAndCloseTheLink)
{
    FakeBoard board (7);
    Communicator communicator;

    // A text without "COM" names no port: the port object stays, nothing else starts.
    EXPECT_FALSE (communicator.openPort ("No USB Serial Devices!"));
    EXPECT_FALSE (communicator.portOpen);
    // The failed open still leaves a port object behind, closed, and starts neither a stream nor a
    // thread.
    ASSERT_TRUE (communicator.serialPort != nullptr);
    EXPECT_FALSE (communicator.serialPort->isOpen());
    EXPECT_TRUE (communicator.outputStream == nullptr);
    EXPECT_TRUE (communicator.inputStream == nullptr);
    EXPECT_FALSE (communicator.isThreadRunning());

    // The friendly name ends in (COM7), which gives the device path checked below.
    ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));
    EXPECT_TRUE (communicator.portOpen);
    EXPECT_EQ (communicator.serialPort->getDevicePath(), "\\\\.\\COM7");
    EXPECT_TRUE (communicator.outputStream != nullptr);
    EXPECT_TRUE (communicator.inputStream != nullptr);
    // Three threads run while the link is open: the Communicator's own and one in each stream.
    EXPECT_TRUE (communicator.isThreadRunning());
    EXPECT_TRUE (communicator.inputStream->isThreadRunning());
    EXPECT_TRUE (communicator.outputStream->isThreadRunning());

    // The port is taken while the link holds it.
    SerialPort other ("\\\\.\\COM7", Communicator::getLinkConfig());
    // A second opening of COM7 fails while the link holds it.
    EXPECT_FALSE (other.isOpen());

    // Opening again while open closes the old link first.
    ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));
    // The reopened link sends.
    EXPECT_TRUE (communicator.sendStopAll());
    ASSERT_TRUE (board.waitForBytes (5));

    // An idle link closes at once: each thread sees the request within one of its short waits.
    EXPECT_LT (millisecondsFor ([&] { communicator.closePort(); }), promptMs);
    EXPECT_FALSE (communicator.portOpen);
    EXPECT_TRUE (communicator.serialPort == nullptr);
    EXPECT_TRUE (communicator.outputStream == nullptr);
    EXPECT_TRUE (communicator.inputStream == nullptr);
    EXPECT_FALSE (communicator.isThreadRunning());
    // With the link closed, every sender refuses.
    EXPECT_FALSE (communicator.sendStopAll());

    // The port is free again once closePort has returned.
    EXPECT_TRUE (other.open ("\\\\.\\COM7"));
}

TEST (CommunicatorTest, RepliesFromTheBoardReachTheMessageThread)
{
    FakeBoard board (7);
    Communicator communicator;
    // The consumer listens before the port opens, so every reply from the board brings a callback.
    ReplyConsumer consumer (communicator);
    ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));

    // The board frames a code and its data; the consumer gets them back together as one reply.
    board.sendReply (0x82, { 0x10, 0xe8, 0x03 });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return consumer.replies.size() == 1; }));
    EXPECT_EQ (consumer.replies[0], (Bytes { 0x82, 0x10, 0xe8, 0x03 }));

    // Garbage, a partial frame cut short by a new start, a frame with a bad end, and a flood
    // without start bytes: only the one valid reply after them comes through.
    board.send ({ 0x00, 0xaa, 0x55, 0xf0, 0xaa, 0x0a, 0x81, 0x32 });
    board.send ({ 0xf0, 0xaa, 0x06, 0x81, 0x33, 0x00 });
    // Bytes 0x00 to 0xef, repeating, never 0xf0: the flood holds no start byte however long it is.
    Bytes flood (20000);

    for (size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<juce::uint8> (i % 0xf0);

    board.send (flood);
    // The only valid frame after the noise; its zero data byte is kept as data.
    board.sendReply (0x81, { '2', '.', '0', '.', '5', 0x00 });

    ASSERT_TRUE (runMessageLoopUntil ([&] { return consumer.replies.size() == 2; }));
    EXPECT_EQ (consumer.replies[1], (Bytes { 0x81, '2', '.', '0', '.', '5', 0x00 }));

    // 50 ms more of dispatching shows that no further reply came out of the noise.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (consumer.replies.size(), 2u);
    // The input stream holds no unread byte: the receiver drained everything the board sent.
    EXPECT_EQ (communicator.inputStream->getTotalLength(), 0);

    communicator.closePort();
}

//==============================================================================
TEST (CommunicatorTest, VanishedBoardIsSurvived)
{
    auto board = std::make_unique<FakeBoard> (7);
    FakeBoard spare (8);
    Communicator communicator;
    ASSERT_TRUE (communicator.openPort (board->getFriendlyName()));

    // The board's end of the port goes away while the link is still open.
    board->hangUp();
    // The send is still accepted while the link counts as open, though nothing can receive it.
    EXPECT_TRUE (communicator.sendStopAll());

    // The process's CPU time over a half-second sleep; threads that kept retrying the vanished
    // device would use most of it.
    const auto cpuBefore = processCpuMs();
    juce::Thread::sleep (500);
    EXPECT_LT (processCpuMs() - cpuBefore, 250.0) << "a thread spins on the vanished device (a spinning thread takes all of the 500 ms)";

    // Closing after the hang-up must be as prompt as closing an idle link.
    EXPECT_LT (millisecondsFor ([&] { communicator.closePort(); }), promptMs);
    board.reset();

    // Another port opens afterwards and works.
    ASSERT_TRUE (communicator.openPort (spare.getFriendlyName()));
    EXPECT_TRUE (communicator.sendStopAll());
    ASSERT_TRUE (spare.waitForBytes (5));
    EXPECT_EQ (spare.getReceived(), (Bytes { 0xf0, 0xaa, 0x05, 0x04, 0x55 }));
}

TEST (CommunicatorTest, BoardThatStopsReadingDoesNotHoldTheClose)
{
    FakeBoard board (7);
    // The board stops draining its end, so written frames pile up in the line.
    board.setReading (false);

    auto communicator = std::make_unique<Communicator>();
    ASSERT_TRUE (communicator->openPort (board.getFriendlyName()));

    // Each volume frame is eight bytes, so about 160,000 bytes wait to be written when the close
    // starts.
    for (int i = 0; i < 20000; ++i)
        communicator->sendOutputVolume (-10, 1);

    // Gives the writes time to back up before the close is timed.
    juce::Thread::sleep (200);
    EXPECT_LT (millisecondsFor ([&] { communicator->closePort(); }), promptMs);

    // The destructor also closes a link left open.
    ASSERT_TRUE (communicator->openPort (board.getFriendlyName()));
    communicator->sendStopAll();
    // Destroying the Communicator with its link still open must be as prompt as closePort.
    EXPECT_LT (millisecondsFor ([&] { communicator.reset(); }), promptMs);
}
