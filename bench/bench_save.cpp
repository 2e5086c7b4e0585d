#include <benchmark/benchmark.h>

#include "document/files/FileAccess.h"
#include "support/TemporaryFolder.h"
#include "BenchSupport.h"

#include <string>

#include <unistd.h>

//==============================================================================
// One Save over an existing file in the temporary folder, synced to its disk: a
// file of a single name is replaced, one with a second name is written in place.
// Each call saves another content of the same size, so that every save changes the
// file.

namespace
{
    void saveOver (benchmark::State& state, bool secondName)
    {
        TemporaryFolder temporary ("pavoline-bench");
        const auto file = temporary.getFolder().getChildFile ("korvane.ini");
        const auto size = (size_t) state.range (0);
        const std::string contents[] { std::string (size, 'a'), std::string (size, 'b') };

        auto left = FileAccess::FileLeft::asItWas;

        if (FileAccess::writeFile (file, contents[1].data(), size, left).failed())
        {
            state.SkipWithError ("the file cannot be written");
            return;
        }

        if (secondName)
            ::link (file.getFullPathName().toRawUTF8(), temporary.getFolder().getChildFile ("backup.ini").getFullPathName().toRawUTF8());

        size_t next = 0;

        for (auto _ : state)
        {
            const auto& content = contents[next];
            next = 1 - next;

            if (FileAccess::writeFile (file, content.data(), content.size(), left).failed())
            {
                state.SkipWithError ("a save failed");
                return;
            }
        }
    }

    void BM_SaveReplacing (benchmark::State& state)   { saveOver (state, false); }
    void BM_SaveInPlace (benchmark::State& state)     { saveOver (state, true); }
}

BENCHMARK (BM_SaveReplacing)->Arg (4096)->Arg (1 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveInPlace)->Arg (4096)->Arg (1 << 20)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    return runBenchmarks (argc, argv);
}
