#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "document/OutputComponent.h"
#include "BenchSupport.h"

//==============================================================================
// A dragged slider's step: one setter call, which rewrites its line and rebuilds
// the document view. The release slider's "#MREL" line alternates between two
// values so that every call really changes the text.

namespace
{
    /** An init file of 10,000 lines as it might come from outside, with its keyword
        lines at the top, saved with CR LF line ends.
    */
    juce::MemoryBlock makeLongFile()
    {
        juce::MemoryOutputStream out;
        out << "#KRVS\r\n#MREL 10\r\n#BAUD 9600\r\n";

        for (int i = 3; i < 10000; ++i)
            out << "#TRIG " << juce::String (i % 16 + 1).paddedLeft ('0', 2) << ", 80, 0, " << (i % 8) << ", 1, ,"
                << (i % 5 == 0 ? "  comment about this trigger" : "") << "\r\n";

        return out.getMemoryBlock();
    }

    struct Document
    {
        explicit Document (bool longFile)
        {
            output.setSize (642, 296);

            if (longFile)
            {
                const auto data = makeLongFile();
                output.lines = InitFile::readLines (data.getData(), data.getSize());
                output.refreshText();
            }
        }

        OutputComponent output;
    };
}

static void BM_SetterStepDefaultDocument (benchmark::State& state)
{
    Document document (false);
    int release = 0;

    for (auto _ : state)
        document.output.setMidiRelease (++release % 2 == 0 ? 64 : 65);
}

BENCHMARK (BM_SetterStepDefaultDocument)->Unit (benchmark::kMicrosecond);

static void BM_SetterStep10000Lines (benchmark::State& state)
{
    Document document (true);
    int release = 0;

    for (auto _ : state)
        document.output.setMidiRelease (++release % 2 == 0 ? 64 : 65);

    state.SetItemsProcessed (state.iterations() * document.output.lines.size());
}

BENCHMARK (BM_SetterStep10000Lines)->Unit (benchmark::kMillisecond);

//==============================================================================
// Where the time of a step goes at 10,000 lines.

static void BM_RefreshText10000Lines (benchmark::State& state)
{
    Document document (true);

    for (auto _ : state)
        document.output.refreshText();
}

BENCHMARK (BM_RefreshText10000Lines)->Unit (benchmark::kMillisecond);

static void BM_WriteKeywordLineInList10000Lines (benchmark::State& state)
{
    Document document (true);
    auto lines = document.output.lines;
    int release = 0;

    for (auto _ : state)
        InitFile::writeKeywordLine (lines, korvaneStereoMode, "#MREL", ++release % 2 == 0 ? 64 : 65);
}

BENCHMARK (BM_WriteKeywordLineInList10000Lines)->Unit (benchmark::kMicrosecond);

static void BM_MakeViewText10000Lines (benchmark::State& state)
{
    Document document (true);

    for (auto _ : state)
        benchmark::DoNotOptimize (InitFile::makeViewText (document.output.lines));
}

BENCHMARK (BM_MakeViewText10000Lines)->Unit (benchmark::kMillisecond);

/** The text editor alone, given the text of 10,000 lines that differs in one line each time. */
static void BM_TextEditorSetText10000Lines (benchmark::State& state)
{
    Document document (true);
    auto lines = document.output.lines;
    const auto first = InitFile::makeViewText (lines);
    lines.set (1, "#MREL 11\r\n");
    const auto second = InitFile::makeViewText (lines);

    juce::TextEditor editor;
    editor.setMultiLine (true, true);
    editor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
    editor.setSize (642, 237);
    int step = 0;

    for (auto _ : state)
    {
        // 2: as the view was first rebuilt, clearing the editor before giving it the text
        if (state.range (0) == 2)
            editor.clear();

        editor.setText (++step % 2 == 0 ? first : second, state.range (0) != 0);
    }
}

// 0: no change message (as refreshText does), 1: with one, 2: clear() first and with one
BENCHMARK (BM_TextEditorSetText10000Lines)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);

/** The text editor alone, with one line of 10,000 replaced in place instead of the whole
    text given anew: the editor lays the text out again after the removal and again after
    the insertion, so this costs more than a whole new text.
*/
static void BM_TextEditorReplaceOneLine10000Lines (benchmark::State& state)
{
    Document document (true);
    auto lines = document.output.lines;
    const auto first = InitFile::makeViewText (lines);

    juce::TextEditor editor;
    editor.setMultiLine (true, true);
    editor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
    editor.setSize (642, 237);
    editor.setText (first, false);
    const int start = lines[0].length();
    int step = 0;

    for (auto _ : state)
    {
        editor.setHighlightedRegion ({ start, start + 10 });
        editor.insertTextAtCaret (++step % 2 == 0 ? "#MREL 11\r\n" : "#MREL 12\r\n");
    }
}

BENCHMARK (BM_TextEditorReplaceOneLine10000Lines)->Unit (benchmark::kMillisecond);

//==============================================================================
// Opening and saving a file of 10,000 lines.

static void BM_ReadLines10000Lines (benchmark::State& state)
{
    const auto data = makeLongFile();

    for (auto _ : state)
        benchmark::DoNotOptimize (InitFile::readLines (data.getData(), data.getSize()));
}

BENCHMARK (BM_ReadLines10000Lines)->Unit (benchmark::kMillisecond);

static void BM_TextToSave10000Lines (benchmark::State& state)
{
    Document document (true);

    for (auto _ : state)
        benchmark::DoNotOptimize (document.output.getTextToSave());
}

BENCHMARK (BM_TextToSave10000Lines)->Unit (benchmark::kMillisecond);

//==============================================================================
int main (int argc, char** argv)
{
    return runBenchmarks (argc, argv);
}
