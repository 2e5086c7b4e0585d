/*
 * Tests the serial port input and output streams against a fake board on the opened port, with a
 * write observer that logs the requested and accepted size of every device write. Each stream runs
 * its own thread, so tests poll with waitUntil and time calls against promptMs. A WriteLog must
 * exist before the output stream starts writing, or the earliest writes go unrecorded. Only one
 * log can be live at a time, because the observer finds it through a static pointer.
 */
#include <gtest/gtest.h>

#include "serial/SerialStreams.h"
#include "support/FakeBoard.h"

namespace
{
    //==============================================================================
    /** Records the size of every write that reaches a device. */
    struct WriteLog
    {
        // record is a plain function, so it reaches this instance through current, which is set
        // before the observer is installed.
        WriteLog()    { current = this; SerialApi::setWriteObserver (&record); }
        // The observer is removed before current is cleared, so no new call to record starts after
        // current becomes null.
        ~WriteLog()   { SerialApi::setWriteObserver (nullptr); current = nullptr; }

        // requested is what the stream asked to write and taken is what the device accepted. They
        // differ under a write limit: 128 requested, 50 taken.
        struct Write { SerialApi::DWORD requested, taken; };

        // Returns a copy under the lock, since record runs on the writer's thread.
        std::vector<Write> get() const
        {
            const std::lock_guard<std::mutex> sl (lock);
            return writes;
        }

        std::vector<SerialApi::DWORD> takenSizes() const
        {
            std::vector<SerialApi::DWORD> sizes;

            for (const auto& w : get())
                sizes.push_back (w.taken);

            return sizes;
        }

        size_t totalTaken() const
        {
            size_t total = 0;

            for (const auto& w : get())
                total += w.taken;

            return total;
        }

        static void record (SerialApi::HANDLE, SerialApi::DWORD requested, SerialApi::DWORD taken)
        {
            const std::lock_guard<std::mutex> sl (current->lock);
            current->writes.push_back ({ requested, taken });
        }

        static inline WriteLog* current = nullptr;
        mutable std::mutex lock;
        std::vector<Write> writes;
    };

    // Byte i is (i * 7 + seed) mod 256, so seed 1 gives 1, 8, 15. A dropped, repeated or reordered
    // piece then shows as a mismatch.
    std::vector<juce::uint8> pattern (size_t size, int seed = 0)
    {
        std::vector<juce::uint8> bytes (size);

        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<juce::uint8> ((i * 7 + static_cast<size_t> (seed)) & 0xff);

        return bytes;
    }

    struct SerialStreamTest  : public ::testing::Test
    {
        FakeBoard board { 7 };
        SerialPort port { "\\\\.\\COM7", { 57600, 8, 0, 0, 0 } };

        // Every test needs the port, so a failed open stops the test here.
        void SetUp() override    { ASSERT_TRUE (port.isOpen()); }
    };
}

//==============================================================================
TEST_F (SerialStreamTest, InputStreamHandsOverWhatArrivedWithoutWaiting)
{
    SerialPortInputStream input (&port);
    EXPECT_EQ (input.getThreadName(), "SerialInThread");

    char bytes[10] = {};
    // With nothing buffered, read returns 0 at once instead of waiting for data.
    EXPECT_EQ (input.read (bytes, 10), 0);
    EXPECT_TRUE (input.isExhausted());

    board.send ({ 1, 2, 3 });
    // The reader thread buffers arrivals, so the test waits for the count before reading.
    ASSERT_TRUE (waitUntil ([&] { return input.getTotalLength() == 3; }));
    EXPECT_FALSE (input.isExhausted());

    EXPECT_EQ (input.read (bytes, 10), 3);
    EXPECT_EQ (juce::MemoryBlock (bytes, 3), juce::MemoryBlock ("\x01\x02\x03", 3));
    EXPECT_TRUE (input.isExhausted());
    EXPECT_LT (millisecondsFor ([&] { EXPECT_EQ (input.read (bytes, 10), 0); }), promptMs);

    // A serial stream has no position: it reports -1 and refuses to seek.
    EXPECT_EQ (input.getPosition(), -1);
    EXPECT_FALSE (input.setPosition (0));

    // A line ends at the line feed and is trimmed; a line without one ends with the buffer.
    board.send ({ 0x41, 0x42, 0x0d, 0x0a, 0xe9, 0x20 });
    ASSERT_TRUE (waitUntil ([&] { return input.getTotalLength() == 6; }));
    EXPECT_EQ (input.readNextLine(), "AB");
    // The trailing space is trimmed, leaving the single character with code 0xe9.
    EXPECT_EQ (input.readNextLine(), juce::String::charToString (0xe9));
    EXPECT_EQ (input.readNextLine(), "");
}

TEST_F (SerialStreamTest, OutputStreamWritesPiecesOfAtMost128Bytes)
{
    WriteLog log;
    SerialPortOutputStream output (&port);
    EXPECT_EQ (output.getThreadName(), "SerialOutThread");

    const auto data = pattern (300);
    // The 300 bytes should go out as 128 + 128 + 44.
    EXPECT_TRUE (output.write (data.data(), data.size()));

    ASSERT_TRUE (board.waitForBytes (300));
    EXPECT_EQ (board.getReceived(), data);

    // The board can read the last piece before the writer has heard back from its write.
    ASSERT_TRUE (waitUntil ([&] { return log.totalTaken() == data.size(); }));
    EXPECT_EQ (log.takenSizes(), (std::vector<SerialApi::DWORD> { 128, 128, 44 }));

    // Nothing to write: true, and nothing goes out.
    EXPECT_TRUE (output.write (nullptr, 0));
    // After 50 ms without new bytes the board still holds exactly the 300 from before.
    EXPECT_EQ (board.waitForQuiet (50).size(), 300u);
    EXPECT_EQ (log.get().size(), 3u);
    EXPECT_EQ (output.getPosition(), -1);
    EXPECT_FALSE (output.setPosition (0));
}

TEST_F (SerialStreamTest, PartialWriteIsCompletedBeforeLaterBytes)
{
    // A driver that takes at most 50 bytes per write: each piece goes out in part, and the
    // rest must leave before the bytes queued after it.
    WriteLog log;
    // The limit is reset only after waiting and before any assert, so a failing assert cannot
    // leave it on for later tests.
    SerialApi::setWriteLimit (50);
    SerialPortOutputStream output (&port);

    const auto first = pattern (300, 1);
    const auto later = std::vector<juce::uint8> (100, 0xee);
    output.write (first.data(), first.size());
    output.write (later.data(), later.size());

    auto expected = first;
    expected.insert (expected.end(), later.begin(), later.end());
    const bool arrived = board.waitForBytes (expected.size());
    SerialApi::setWriteLimit (0);

    ASSERT_TRUE (arrived);
    EXPECT_EQ (board.getReceived(), expected);

    const auto writes = log.get();
    ASSERT_FALSE (writes.empty());
    EXPECT_EQ (writes[0].requested, 128u);
    EXPECT_EQ (writes[0].taken, 50u);
    // The next request is again 128 bytes, not only the 78 left of the first piece.
    EXPECT_EQ (writes[1].requested, 128u);
}

TEST_F (SerialStreamTest, WriteThatCannotCompleteWaitsAndKeepsTheOrder)
{
    WriteLog log;
    SerialPortOutputStream output (&port);

    // The board stops reading: the terminal's buffer fills and a write stays pending.
    board.setReading (false);
    const auto first = pattern (64 * 1024, 1);
    output.write (first.data(), first.size());

    size_t lastTotal = 0;
    // Returns true once the accepted total is non-zero and unchanged over a 20 ms poll, which
    // means the writer is stuck.
    ASSERT_TRUE (waitUntil ([&]
    {
        const auto total = log.totalTaken();
        const bool stalled = total > 0 && total == lastTotal;
        lastTotal = total;
        juce::Thread::sleep (20);
        return stalled;
    }));

    // Less than 64 KiB was accepted, so a write is still pending when the later bytes are queued.
    EXPECT_LT (log.totalTaken(), first.size());

    const auto later = std::vector<juce::uint8> (300, 0xee);
    output.write (later.data(), later.size());
    board.setReading (true);

    auto expected = first;
    expected.insert (expected.end(), later.begin(), later.end());
    ASSERT_TRUE (board.waitForBytes (expected.size()));
    EXPECT_EQ (board.getReceived(), expected);
}

TEST_F (SerialStreamTest, IdleStreamsStopPromptly)
{
    auto output = std::make_unique<SerialPortOutputStream> (&port);
    auto input = std::make_unique<SerialPortInputStream> (&port);
    // Gives both threads time to start and settle into their waits.
    juce::Thread::sleep (30);

    // Each thread sees the exit request within one of its waits of 100 ms.
    EXPECT_LT (millisecondsFor ([&] { output.reset(); input.reset(); }), promptMs);
}

TEST_F (SerialStreamTest, WriterWaitingOnABoardThatStopsReadingStillStops)
{
    board.setReading (false);
    auto output = std::make_unique<SerialPortOutputStream> (&port);

    const auto data = pattern (256 * 1024);
    output->write (data.data(), data.size());
    // 256 KiB cannot all be accepted while the board is not reading.
    juce::Thread::sleep (200);   // the writer is now waiting for a write that cannot complete

    EXPECT_LT (millisecondsFor ([&] { output.reset(); }), promptMs);
}

TEST_F (SerialStreamTest, VanishedDeviceNeitherHangsNorSpins)
{
    WriteLog log;
    auto output = std::make_unique<SerialPortOutputStream> (&port);
    auto input = std::make_unique<SerialPortInputStream> (&port);

    board.send ({ 1, 2 });
    ASSERT_TRUE (waitUntil ([&] { return input->getTotalLength() == 2; }));

    board.hangUp();
    const char frame[] = "\xf0\xaa\x05\x04\x55";
    // The write is queued after the hang-up, so it can only fail or wait.
    output->write (frame, 5);

    const auto cpuBefore = processCpuMs();
    juce::Thread::sleep (500);
    const auto cpuUsed = processCpuMs() - cpuBefore;

    // 250 ms is half the sleep, so a single spinning thread exceeds it.
    EXPECT_LT (cpuUsed, 250.0) << "a thread spins on the vanished device (a spinning thread takes all of the 500 ms)";
    // No write reached the vanished device.
    EXPECT_EQ (log.get().size(), 0u);
    // The input keeps the 2 bytes it had and gains none.
    EXPECT_EQ (input->getTotalLength(), 2);

    EXPECT_LT (millisecondsFor ([&] { output.reset(); input.reset(); }), promptMs);
}
