/*
    The main panel's own painting: background, emblem and maker's name, drawn
    into an image the size of the panel.
*/

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "main/MainContentComponent.h"
#include "BenchSupport.h"

static void mainPanelPaint (benchmark::State& state)
{
    auto workDir = juce::File::createTempFile ("bench-panel");
    workDir.createDirectory();
    workDir.setAsCurrentWorkingDirectory();

    {
        MainContentComponent panel;
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            panel.paint (g);
            benchmark::DoNotOptimize (image.getPixelAt (30, 30));
        }
    }

    workDir.deleteRecursively();
}

BENCHMARK (mainPanelPaint)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    hideSerialPorts();
    return runBenchmarks (argc, argv);
}
