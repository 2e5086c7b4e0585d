#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "document/OutputComponent.h"

//==============================================================================
// Rebuilding the document view, as every setter does after each change.

static void BM_RefreshTextDefaultDocument (benchmark::State& state)
{
    OutputComponent output;
    output.setSize (642, 296);

    for (auto _ : state)
        output.refreshText();
}

BENCHMARK (BM_RefreshTextDefaultDocument)->Unit (benchmark::kMicrosecond);

/** An opened file of 10,000 read lines, each ending in CR LF. */
static juce::StringArray makeLongDocument()
{
    juce::StringArray lines;

    for (int i = 0; i < 10000; ++i)
        lines.add ("#TRIG " + juce::String (i % 16 + 1).paddedLeft ('0', 2) + ", 0, 1, " + juce::String (i) + ", 0, 0, 8\r\n");

    return lines;
}

static void BM_RefreshText10000Lines (benchmark::State& state)
{
    OutputComponent output;
    output.setSize (642, 296);
    output.lines = makeLongDocument();

    for (auto _ : state)
        output.refreshText();

    state.SetItemsProcessed (state.iterations() * output.lines.size());
}

BENCHMARK (BM_RefreshText10000Lines)->Unit (benchmark::kMillisecond);

// The share of the above spent building the text, before the text editor lays it out.
static void BM_MakeViewText10000Lines (benchmark::State& state)
{
    const auto lines = makeLongDocument();

    for (auto _ : state)
        benchmark::DoNotOptimize (InitFile::makeViewText (lines));
}

BENCHMARK (BM_MakeViewText10000Lines)->Unit (benchmark::kMillisecond);

//==============================================================================
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
