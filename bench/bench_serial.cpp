/*
    The serial link against a fake board on a pseudo-terminal:

    - senderToLastByte: from a sender's call on the calling thread to the
      arrival of the frame's last byte at the board; p50 and p99 in
      microseconds over all iterations (goal: p99 under 1 ms).
    - idleLinkCpu: CPU time of the link's three threads ("SerialInThread",
      "SerialOutThread", "Communicator Thread") while an open link sits idle
      for 10 s, in percent of one core (goal: under 1 %).
    - burst64KiB: the board sends 64 KiB at once. Stream level: a reader that
      polls like the Communicator gets every byte in order. Link level: the
      Communicator consumes the burst and the reply after it reaches the
      message thread, which keeps answering a 1 ms heartbeat meanwhile; the
      longest heartbeat gap is reported.
    - linkClose: closePort() of an open link, in milliseconds: an idle link
      (arg 0), and a link whose board has stopped reading while a long write
      waits (arg 1); the threads see the exit request within one of their
      waits of 100 ms.

    Run: build/<dir>/bench/bench_serial --benchmark_counters_tabular=true
*/

#include <benchmark/benchmark.h>

#include "serial/Communicator.h"

#include "support/FakeBoard.h"
#include "BenchSupport.h"

#include <algorithm>
#include <ctime>
#include <pthread.h>

namespace
{
    double percentile (std::vector<double> values, double fraction)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        const auto index = static_cast<size_t> (fraction * static_cast<double> (values.size() - 1) + 0.5);
        return values[std::min (index, values.size() - 1)];
    }

    /** CPU seconds used so far by this process's threads whose names start with one of the
        prefixes (the scheduler's exact run time, not tick samples). */
    double threadCpuSeconds (std::initializer_list<const char*> namePrefixes)
    {
        double total = 0.0;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();

            if (std::none_of (namePrefixes.begin(), namePrefixes.end(), [&] (const char* p) { return name.startsWith (p); }))
                continue;

            const auto runtimeNs = task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
            total += runtimeNs.getDoubleValue() / 1.0e9;
        }

        return total;
    }

    double processCpuSeconds()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) / 1.0e9;
    }

    struct Link
    {
        Link()   { communicator.openPort (board.getFriendlyName()); }
        ~Link()  { communicator.closePort(); }

        FakeBoard board { 7 };
        Communicator communicator;
    };
}

//==============================================================================
static void senderToLastByte (benchmark::State& state)
{
    Link link;

    if (! link.communicator.portOpen)
    {
        state.SkipWithError ("the fake board did not open");
        return;
    }

    TriggerInfo trigger;
    trigger.triggerNumber = 3;
    trigger.function = 2;
    trigger.lowTrack = 1;
    trigger.highTrack = 20;

    const auto kind = state.range (0);
    const size_t frameSize = kind == 0 ? 5 : (kind == 1 ? 8 : 14);
    std::vector<double> latencies;

    for (auto _ : state)
    {
        link.board.clearReceived();
        const auto start = std::chrono::steady_clock::now();

        if (kind == 0)
            link.communicator.sendStopAll();
        else if (kind == 1)
            link.communicator.sendOutputVolume (-10, 2);
        else
            link.communicator.sendTriggerTest (trigger);

        if (! link.board.waitForBytes (frameSize, 1000))
        {
            state.SkipWithError ("a frame did not arrive");
            break;
        }

        const auto arrived = link.board.getArrivalTime (frameSize - 1);
        const auto micros = std::chrono::duration<double, std::micro> (arrived - start).count();
        latencies.push_back (micros);
        state.SetIterationTime (micros / 1.0e6);
    }

    state.counters["p50_us"] = percentile (latencies, 0.50);
    state.counters["p99_us"] = percentile (latencies, 0.99);
    state.counters["max_us"] = percentile (latencies, 1.0);
    state.SetLabel (kind == 0 ? "stop all, 5 bytes" : (kind == 1 ? "output volume, 8 bytes" : "trigger test, 14 bytes"));
}

BENCHMARK (senderToLastByte)->Arg (0)->Arg (1)->Arg (2)->Iterations (3000)->UseManualTime()->Unit (benchmark::kMicrosecond);

//==============================================================================
static void idleLinkCpu (benchmark::State& state)
{
    Link link;

    // The link's own threads, by their CPU clocks ("Communicator Thread" is too long a name
    // for the kernel's 15 characters, so names cannot find it).
    auto linkCpuSeconds = [&link]
    {
        double total = 0.0;

        for (const juce::Thread* thread : { static_cast<const juce::Thread*> (&link.communicator),
                                            static_cast<const juce::Thread*> (link.communicator.inputStream.get()),
                                            static_cast<const juce::Thread*> (link.communicator.outputStream.get()) })
        {
            clockid_t clock {};
            timespec t {};

            if (::pthread_getcpuclockid (reinterpret_cast<pthread_t> (thread->getThreadId()), &clock) == 0
                 && ::clock_gettime (clock, &t) == 0)
                total += static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) / 1.0e9;
        }

        return total;
    };

    for (auto _ : state)
    {
        juce::Thread::sleep (200);   // let the threads settle

        const auto linkBefore = linkCpuSeconds();
        const auto boardBefore = threadCpuSeconds ({ "FakeBoard" });
        const auto processBefore = processCpuSeconds();
        const auto wallBefore = juce::Time::getMillisecondCounterHiRes();

        juce::Thread::sleep (10000);

        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallBefore) / 1000.0;
        state.counters["link_cpu_percent"] = 100.0 * (linkCpuSeconds() - linkBefore) / wall;
        state.counters["board_cpu_percent"] = 100.0 * (threadCpuSeconds ({ "FakeBoard" }) - boardBefore) / wall;
        state.counters["process_cpu_percent"] = 100.0 * (processCpuSeconds() - processBefore) / wall;
    }

    // The floor under any 1 ms poll on this machine: a bare thread sleeping 1 ms at a time.
    std::atomic<bool> stop { false };
    std::thread sleeper ([&stop] { while (! stop) juce::Thread::sleep (1); });
    clockid_t sleeperClock {};
    ::pthread_getcpuclockid (sleeper.native_handle(), &sleeperClock);

    auto sleeperCpu = [&sleeperClock]
    {
        timespec t {};
        ::clock_gettime (sleeperClock, &t);
        return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) / 1.0e9;
    };

    const auto before = sleeperCpu();
    juce::Thread::sleep (5000);
    state.counters["bare_1ms_sleep_loop_cpu_percent"] = 100.0 * (sleeperCpu() - before) / 5.0;
    stop = true;
    sleeper.join();
}

BENCHMARK (idleLinkCpu)->Iterations (1)->Unit (benchmark::kSecond);

//==============================================================================
static void burst64KiBStream (benchmark::State& state)
{
    FakeBoard board (7);
    SerialPort port ("\\\\.\\COM7", Communicator::getLinkConfig());
    std::vector<juce::uint8> burst (64 * 1024);

    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<juce::uint8> ((i * 13 + i / 256) & 0xff);

    for (auto _ : state)
    {
        SerialPortInputStream input (&port);
        std::vector<juce::uint8> got;
        got.reserve (burst.size());

        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::thread sender ([&] { board.send (burst.data(), burst.size(), 30000); });

        // Take bytes the way the Communicator does: everything buffered, then a 1 ms sleep.
        while (got.size() < burst.size() && juce::Time::getMillisecondCounterHiRes() - start < 30000)
        {
            juce::uint8 byte;

            while (input.read (&byte, 1) == 1)
                got.push_back (byte);

            juce::Thread::sleep (1);
        }

        sender.join();
        state.counters["consumed_ms"] = juce::Time::getMillisecondCounterHiRes() - start;
        state.counters["lost_bytes"] = static_cast<double> (burst.size()) - static_cast<double> (got.size());

        if (got != burst)
            state.SkipWithError ("bytes were lost or reordered");
    }
}

BENCHMARK (burst64KiBStream)->Iterations (3)->Unit (benchmark::kMillisecond);

//==============================================================================
namespace
{
    struct ReplyWatcher  : public juce::ChangeListener
    {
        explicit ReplyWatcher (Communicator& c) : communicator (c)   { communicator.addChangeListener (this); }
        ~ReplyWatcher() override                                      { communicator.removeChangeListener (this); }

        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            juce::uint8 reply[31];

            if (communicator.replyReady && communicator.copyReply (reply) == 2 && reply[0] == 0x81 && reply[1] == 0x42)
                gotReply = true;

            communicator.replyReady = false;
        }

        Communicator& communicator;
        bool gotReply = false;
    };

    struct Heartbeat  : public juce::Timer
    {
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (last > 0.0)
                longestGapMs = std::max (longestGapMs, now - last);

            last = now;
        }

        double last = 0.0, longestGapMs = 0.0;
    };
}

static void burst64KiBLink (benchmark::State& state)
{
    Link link;
    ReplyWatcher watcher (link.communicator);

    // Noise without a start byte, then one reply to show the burst was worked through.
    std::vector<juce::uint8> burst (64 * 1024);

    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<juce::uint8> (i % 0xf0);

    for (auto _ : state)
    {
        watcher.gotReply = false;
        Heartbeat heartbeat;
        heartbeat.startTimer (1);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::thread sender ([&]
        {
            link.board.send (burst.data(), burst.size(), 30000);
            link.board.sendReply (0x81, { 0x42 });
        });

        while (! watcher.gotReply && juce::Time::getMillisecondCounterHiRes() - start < 30000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        sender.join();
        heartbeat.stopTimer();

        state.counters["consumed_ms"] = juce::Time::getMillisecondCounterHiRes() - start;
        state.counters["message_thread_longest_gap_ms"] = heartbeat.longestGapMs;

        if (! watcher.gotReply)
            state.SkipWithError ("the reply after the burst never arrived");
    }
}

BENCHMARK (burst64KiBLink)->Iterations (3)->Unit (benchmark::kMillisecond);

//==============================================================================
static void linkClose (benchmark::State& state)
{
    const bool boardStopsReading = state.range (0) != 0;
    FakeBoard board (7);
    Communicator communicator;
    const std::vector<juce::uint8> volume (64 * 1024, 0x11);

    for (auto _ : state)
    {
        board.setReading (! boardStopsReading);

        if (! communicator.openPort (board.getFriendlyName()))
        {
            state.SkipWithError ("the port did not open");
            break;
        }

        if (boardStopsReading)
        {
            communicator.outputStream->write (volume.data(), volume.size());
            juce::Thread::sleep (200);   // the writer now waits for a write that cannot complete
        }
        else
        {
            juce::Thread::sleep (50);
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();
        communicator.closePort();
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        board.setReading (true);
        board.waitForQuiet (50);
        board.clearReceived();
    }
}

BENCHMARK (linkClose)->Arg (0)->Arg (1)->Iterations (30)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
int main (int argc, char** argv)
{
    return runBenchmarks (argc, argv);
}
