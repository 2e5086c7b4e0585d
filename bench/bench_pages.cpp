/*
    The Audio Settings and Remote Control pages against a fake board on a
    pseudo-terminal:

    - BM_LiveVolumeStep/<lines>: one live volume step as a volume slider reports
      it: the output's volume line rewritten, the document view rebuilt and the
      output-volume frame queued on the open link; on the default document (0)
      and on an opened file of 10,000 lines.
    - BM_GetInfoToReadOuts: from Get Info's click to both read-outs shown, with a
      board that answers each request at once; the message loop runs until the
      version and the track count are on screen. The 200 ms pause between the
      two requests is part of it.

    Run: build/<dir>/bench/bench_pages --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
*/

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "document/OutputComponent.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"
#include "serial/Communicator.h"

#include "support/FakeBoard.h"
#include "BenchSupport.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace
{
    /** An init file of 10,000 lines with its keyword lines at the top, as it might come from outside. */
    juce::File writeLongFile()
    {
        auto file = juce::File::createTempFile ("ini");
        juce::MemoryOutputStream out;
        out << "#KRVS\r\n#VOL1 -4\r\n#IMIX 3\r\n";

        for (int i = 3; i < 10000; ++i)
            out << "#TRIG " << juce::String (i % 16 + 1).paddedLeft ('0', 2) << ", 80, 0, " << (i % 8) << ", 1, ,"
                << (i % 5 == 0 ? "  comment about this trigger" : "") << "\r\n";

        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    }

    void runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition() && juce::Time::getMillisecondCounterHiRes() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

//==============================================================================
static void BM_LiveVolumeStep (benchmark::State& state)
{
    FakeBoard board (7);
    Communicator communicator;
    OutputComponent document;
    AudioSettings page;

    document.setSize (642, 296);
    page.setOutputComponent (&document);

    if (state.range (0) > 0)
    {
        const auto file = writeLongFile();
        document.openFile (file);
        file.deleteFile();
    }

    if (! communicator.openPort (board.getFriendlyName()))
    {
        state.SkipWithError ("the fake board's port did not open");
        return;
    }

    page.setCommunicator (&communicator);
    page.setLiveControlEnabled (true);
    page.liveToggleButton->setToggleState (true, juce::sendNotificationSync);   // as a click does

    auto& slider = *page.volumeSlider3;
    int step = 0;

    for (auto _ : state)
        slider.setValue (++step % 2 == 0 ? -10 : -11, juce::sendNotificationSync);

    // Every step's frame reached the board.
    const auto expectedBytes = (size_t) state.iterations() * 8;
    board.waitForBytes (expectedBytes, 10000);
    state.counters["framesLost"] = (double) (expectedBytes - std::min (expectedBytes, board.getReceived().size())) / 8.0;
    state.counters["lines"] = (double) document.lines.size();

    communicator.closePort();
}

BENCHMARK (BM_LiveVolumeStep)->Arg (0)->Arg (10000)->Unit (benchmark::kMicrosecond);

//==============================================================================
static void BM_GetInfoToReadOuts (benchmark::State& state)
{
    FakeBoard board (7);
    Communicator communicator;
    RemoteControl page;

    if (! communicator.openPort (board.getFriendlyName()))
    {
        state.SkipWithError ("the fake board's port did not open");
        return;
    }

    page.setCommunicator (&communicator);
    page.setGetInfoEnabled (true);

    // The board answers every request the moment it is complete.
    std::atomic<bool> answering { true };

    std::thread answeringBoard ([&]
    {
        size_t handled = 0;

        while (answering)
        {
            if (! board.waitForBytes (handled + 5, 50))
                continue;

            const auto received = board.getReceived();
            const auto code = received[handled + 3];
            handled += 5;

            if (code == CommandFrame::getVersionCommand)
                board.sendReply (CommandFrame::versionReply, { '2', '.', '0', '.', '5', 0 });
            else if (code == CommandFrame::getSystemInfoCommand)
                board.sendReply (CommandFrame::systemInfoReply, { 0x10, 0xe8, 0x03 });
        }
    });

    int incomplete = 0;

    for (auto _ : state)
    {
        page.versionLabel->setText ({}, juce::dontSendNotification);
        page.voicesLabel->setText ({}, juce::dontSendNotification);
        page.tracksLabel->setText ({}, juce::dontSendNotification);

        const auto start = juce::Time::getMillisecondCounterHiRes();

        page.buttonClicked (page.getInfoButton.get());   // what the framework calls for the click
        runMessageLoopUntil ([&] { return page.versionLabel->getText().isNotEmpty()
                                           && page.tracksLabel->getText().isNotEmpty(); }, 2000);

        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        if (page.tracksLabel->getText() != "1000" || page.versionLabel->getText() != "2.0.5")
            ++incomplete;
    }

    state.counters["incomplete"] = incomplete;

    answering = false;
    answeringBoard.join();
    communicator.closePort();
}

BENCHMARK (BM_GetInfoToReadOuts)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);

//==============================================================================
int main (int argc, char** argv)
{
    return runBenchmarks (argc, argv);
}
