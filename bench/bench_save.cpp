#include <benchmark/benchmark.h>

#include "document/files/FileAccess.h"
#include "support/TemporaryFolder.h"
#include "BenchSupport.h"

#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

//==============================================================================
// One Save over an existing file in the temporary folder, synced to its disk: a
// file of a single name is replaced, one with a second name is written in place.
// Each call saves another content of the same size, so that every save changes the
// file.

namespace
{
    /** Writes the file with the second content; false, after saying so, where it fails. */
    bool makeFile (benchmark::State& state, const juce::File& file, const std::string (&contents)[2])
    {
        auto left = FileAccess::FileLeft::asItWas;

        if (FileAccess::writeFile (file, contents[1].data(), contents[1].size(), left).failed())
        {
            state.SkipWithError ("the file cannot be written");
            return false;
        }

        return true;
    }

    /** The timed loop: saves the two contents in turn. */
    void saveInTurn (benchmark::State& state, const juce::File& file, const std::string (&contents)[2])
    {
        auto left = FileAccess::FileLeft::asItWas;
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

    void saveOver (benchmark::State& state, bool secondName)
    {
        TemporaryFolder temporary ("pavoline-bench");
        const auto file = temporary.getFolder().getChildFile ("korvane.ini");
        const auto size = (size_t) state.range (0);
        const std::string contents[] { std::string (size, 'a'), std::string (size, 'b') };

        if (! makeFile (state, file, contents))
            return;

        if (secondName)
            ::link (file.getFullPathName().toRawUTF8(), temporary.getFolder().getChildFile ("backup.ini").getFullPathName().toRawUTF8());

        saveInTurn (state, file, contents);
    }

    void BM_SaveReplacing (benchmark::State& state)   { saveOver (state, false); }
    void BM_SaveInPlace (benchmark::State& state)     { saveOver (state, true); }

    //==============================================================================
    // A file whose owner and group show as the overflow id (nobody, nogroup), which
    // Save looks up among the mounts. The argument is the number of mounts made in a
    // mount namespace of this thread's own, as on a host of many containers: small
    // tmpfs, the file on the last of them, whose line comes last. Root only.
    void BM_SaveOverflowOwned (benchmark::State& state)
    {
        const auto numMounts = (int) state.range (0);

        if (::geteuid() != 0)
        {
            state.SkipWithError ("only root may give a file to nobody and mount");
            return;
        }

        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            state.SkipWithError ("no mount namespace");
            return;
        }

        TemporaryFolder temporary ("pavoline-bench");
        const auto folder = temporary.getPath();

        for (int i = 0; i < numMounts; ++i)
        {
            const auto mountPoint = folder + "/mount-" + std::to_string (i);

            if (::mkdir (mountPoint.c_str(), 0755) != 0 || ::mount ("pavoline-bench", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
            {
                state.SkipWithError ("cannot mount");
                return;
            }
        }

        const juce::File file (folder + "/mount-" + std::to_string (numMounts - 1) + "/korvane.ini");
        const std::string contents[] { std::string (4096, 'a'), std::string (4096, 'b') };

        if (! makeFile (state, file, contents))
            return;

        if (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
        {
            state.SkipWithError ("the file cannot be given to nobody");
            return;
        }

        saveInTurn (state, file, contents);

        for (int i = numMounts; --i >= 0;)
            ::umount2 ((folder + "/mount-" + std::to_string (i)).c_str(), MNT_DETACH);
    }
}

BENCHMARK (BM_SaveReplacing)->Arg (4096)->Arg (1 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveInPlace)->Arg (4096)->Arg (1 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveOverflowOwned)->Arg (1)->Arg (2000)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    return runBenchmarks (argc, argv);
}
