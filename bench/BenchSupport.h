#pragma once

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

/** Makes the serial-port listing find no ports, so that a benchmark never opens
    one of this machine's own. Child processes inherit the setting. */
inline void hideSerialPorts()
{
    static const auto empty = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pavoline-bench-no-ports");
        dir.createDirectory();
        return dir.getFullPathName();
    }();

    setenv ("PAVOLINE_COM_PORTS_DIR", empty.toRawUTF8(), 1);
    setenv ("PAVOLINE_TTY_CLASS_DIR", empty.toRawUTF8(), 1);
}

/** The body of every benchmark program's main(): JUCE set up, the benchmarks run. */
inline int runBenchmarks (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
