/*
    Start-up and idle memory of Pavoline's main window beside a bare JUCE window
    built the same way (same library, same flags, same window settings).

    Each measurement is a fresh process: the parent starts this program again in
    child mode, passing the moment it starts it on the system-wide monotonic clock;
    inside its first paint the child prints how long ago that was. The child then
    idles for a second and a half and reports its resident memory.

    Needs a display; without one run it as
        scripts/with-display.sh build/default/bench/bench_startup [runs]
*/

#include <juce_gui_basics/juce_gui_basics.h>

#include "main/MainContentComponent.h"
#include "BenchSupport.h"

#include <iostream>

namespace
{
    // When the parent started this process, on the system-wide monotonic clock.
    double parentStartMs = 0;

    // Prints the time from the parent's start to this call, only on the first call in the process;
    // the static flag makes every later repaint a no-op, so each child prints exactly one
    // "painted" line.
    void reportFirstPaint()
    {
        static bool reported = false;

        if (! reported)
        {
            reported = true;
            std::cout << "painted " << juce::Time::getMillisecondCounterHiRes() - parentStartMs << std::endl;
        }
    }

    // Paints exactly as the main component does and only then reports, so the time includes
    // Pavoline's own first paint.
    struct TimedPanel  : public MainContentComponent
    {
        void paint (juce::Graphics& g) override
        {
            MainContentComponent::paint (g);
            reportFirstPaint();
        }
    };

    struct BarePanel  : public juce::Component
    {
        // The bare window gets a fixed 1000 by 650 size and a single fill, so it does nothing
        // beyond what any window must do to show.
        BarePanel()                               { setSize (1000, 650); }
        void paint (juce::Graphics& g) override   { g.fillAll (juce::Colour (0xff323e44)); reportFirstPaint(); }
    };

    // Reads the VmRSS line of /proc/self/status, which the kernel gives in kB; for "VmRSS:   51234
    // kB" the text after the colon, trimmed, parses as 51234. It returns -1 where no such line is
    // found.
    long residentKilobytes()
    {
        auto status = juce::File ("/proc/self/status").loadFileAsString();

        for (auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith ("VmRSS:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        return -1;
    }

    int runChild (bool bare)
    {
        // The JUCE GUI stays initialised for the whole of runChild, so the window below can be
        // made and shown.
        juce::ScopedJuceInitialiser_GUI juce;

        // An unused temporary name becomes the current folder, so anything the panel writes under
        // relative paths lands there and is removed afterwards.
        auto workDir = juce::File::createTempFile ("startup");
        workDir.createDirectory();
        workDir.setAsCurrentWorkingDirectory();

        {
            // The window lives in this inner scope, so it is destroyed before its working folder
            // is deleted.
            juce::DocumentWindow window ("Pavoline",
                                         juce::Desktop::getInstance().getDefaultLookAndFeel()
                                             .findColour (juce::ResizableWindow::backgroundColourId),
                                         juce::DocumentWindow::allButtons);
            window.setUsingNativeTitleBar (true);

            if (bare)
                window.setContentOwned (new BarePanel(), true);
            else
                window.setContentOwned (new TimedPanel(), true);

            // The window is centred at the size it took from its content.
            window.centreWithSize (window.getWidth(), window.getHeight());
            window.setVisible (true);

            auto* mm = juce::MessageManager::getInstance();
            // The message loop runs for 1.5 seconds; the first paint happens and prints during it,
            // and the memory is read while the window still exists.
            mm->runDispatchLoopUntil (1500);
            std::cout << "rss " << residentKilobytes() << std::endl;
        }

        workDir.deleteRecursively();
        return 0;
    }

    struct Sample
    {
        double startupMs = 0;
        double rssKb = 0;
    };

    bool runOnce (const juce::String& self, bool bare, Sample& sample)
    {
        juce::ChildProcess child;
        // The start time goes to the child as text with three decimals, and the child reads it
        // back from argv[2].
        const auto start = juce::Time::getMillisecondCounterHiRes();

        if (! child.start (juce::StringArray { self, bare ? "--child-bare" : "--child-pavoline",
                                               juce::String (start, 3) },
                           juce::ChildProcess::wantStdOut))
            return false;

        // This reads until the child closes its output, then waits at most five seconds for it to
        // exit.
        auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (5000);

        // If a line is missing, the text after it is empty and parses as 0, so the check below
        // fails the run.
        sample.startupMs = output.fromFirstOccurrenceOf ("painted ", false, false).getDoubleValue();
        sample.rssKb = output.fromFirstOccurrenceOf ("rss ", false, false).getDoubleValue();
        return sample.startupMs > 0 && sample.rssKb > 0;
    }

    // The values are taken by copy, so sorting leaves the caller's array unchanged. For {3, 1, 2,
    // 5} the sorted order is 1, 2, 3, 5, and the median is 0.5 × (2 + 3) = 2.5. An empty array
    // gives 0.
    double median (juce::Array<double> values)
    {
        std::sort (values.begin(), values.end());
        auto n = values.size();
        return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
    }
}

int main (int argc, char* argv[])
{
    hideSerialPorts();

    // Child mode needs both a mode flag and a start time; with one argument, argv[1] is the number
    // of runs instead.
    if (argc > 2)
    {
        parentStartMs = juce::String (argv[2]).getDoubleValue();

        if (juce::String (argv[1]) == "--child-bare")      return runChild (true);
        if (juce::String (argv[1]) == "--child-pavoline")  return runChild (false);
    }

    const int runs = argc > 1 ? juce::String (argv[1]).getIntValue() : 11;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    juce::Array<double> startup[2], rss[2];

    for (int i = 0; i < runs; ++i)
    {
        // Kind 0 is Pavoline and kind 1 is the bare window; each run measures one of each, in that
        // order.
        for (int kind = 0; kind < 2; ++kind)
        {
            Sample sample;

            // A single failed child stops the whole benchmark.
            if (! runOnce (self, kind == 1, sample))
            {
                std::cerr << "a child run failed (is there a display?)" << std::endl;
                return 1;
            }

            startup[kind].add (sample.startupMs);
            rss[kind].add (sample.rssKb);
        }
    }

    const double pavolineStartup = median (startup[0]), bareStartup = median (startup[1]);
    const double pavolineRss = median (rss[0]), bareRss = median (rss[1]);

    // Memory is collected in kB and shown in MiB, so 51200 kB prints as 50 MiB.
    std::cout << "runs per kind: " << runs << "\n"
              << "start-up to first paint, median: Pavoline " << pavolineStartup << " ms, bare window "
              << bareStartup << " ms, ratio " << pavolineStartup / bareStartup << "\n"
              << "resident memory at idle, median: Pavoline " << pavolineRss / 1024.0 << " MiB, bare window "
              << bareRss / 1024.0 << " MiB, ratio " << pavolineRss / bareRss << std::endl;
    return 0;
}
