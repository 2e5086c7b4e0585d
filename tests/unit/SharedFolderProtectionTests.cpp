#include <gtest/gtest.h>

#include "support/ChildProcesses.h"
#include "support/SharedFolderProtection.h"
#include "support/TemporaryFolder.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace
{
    using Places = SharedFolderProtection::Places;

    std::string readFirstLine (const std::string& path)
    {
        std::ifstream in (path);
        std::string line;
        std::getline (in, line);
        return line;
    }

    void writeFile (const std::string& path, const std::string& text)
    {
        std::ofstream out (path, std::ios::trunc);
        out << text;
    }

    //==============================================================================
    /** Files in a temporary folder of the test's own that stand in for the machine's
        two settings, and a folder there for the record. Levels are written as
        "links/regular files", such as "1/2".
    */
    class FakeMachine
    {
    public:
        explicit FakeMachine (const std::string& levels)
            : places { temporary.getPath() + "/run",
                       temporary.getPath() + "/protected_symlinks",
                       temporary.getPath() + "/protected_regular" }
        {
            setLevels (levels);
        }

        /** What an administrator does by hand. */
        void setLevels (const std::string& levels) const
        {
            const auto slash = levels.find ('/');
            writeFile (places.linksSetting, levels.substr (0, slash) + "\n");
            writeFile (places.regularFilesSetting, levels.substr (slash + 1) + "\n");
        }

        std::string getLevels() const
        {
            return readFirstLine (places.linksSetting) + "/" + readFirstLine (places.regularFilesSetting);
        }

        /** The names in the record folder besides the lock, which may stay. */
        std::string getRecords() const
        {
            juce::StringArray names;

            for (auto& file : juce::File (places.recordFolder).findChildFiles (juce::File::findFiles, false))
                if (! file.hasFileExtension ("lock"))
                    names.add (file.getFileName());

            names.sort (false);
            return names.joinIntoString (", ").toStdString();
        }

        TemporaryFolder temporary { "pavoline-protection" };
        const Places places;
    };

    //==============================================================================
    /** A test run in a child process: it lowers both levels to 0 and holds them so
        until it is stopped. The object is never destroyed, as with a run that is
        stopped while it lives.
    */
    class TestRun  : public HeldChild
    {
    public:
        explicit TestRun (const Places& places, bool ignoresHangUp = false)
            : HeldChild ([&] (std::string& problem)
                         {
                             // SIGQUIT would otherwise leave a core file.
                             const rlimit noCore { 0, 0 };
                             ::setrlimit (RLIMIT_CORE, &noCore);

                             sigset_t signals;
                             sigemptyset (&signals);

                             for (auto signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
                                 sigaddset (&signals, signal);

                             ::sigprocmask (SIG_UNBLOCK, &signals, nullptr);

                             // As a run started with nohup.
                             if (ignoresHangUp)
                                 std::signal (SIGHUP, SIG_IGN);

                             auto* protection = new SharedFolderProtection (places, 0, 0);
                             problem = protection->getProblem();
                             return problem.empty();
                         })
        {
        }
    };

    std::string describeEnd (int status)
    {
        if (status == -1)
            return "not ended";

        if (WIFSIGNALED (status))
            return std::string ("ended on ") + ::sigabbrev_np (WTERMSIG (status));

        return "exited with " + std::to_string (WEXITSTATUS (status));
    }

    std::string endedOn (int signal)
    {
        return std::string ("ended on ") + ::sigabbrev_np (signal);
    }
}

//==============================================================================
TEST (SharedFolderProtection, AfterARunKilledOutrightOnlyTheLevelsThatItSetComeBack)
{
    // The machine had 1/1, and a run that had set 0/0 was killed with SIGKILL: a level
    // that someone set by hand since stays as they set it.
    struct Case
    {
        const char* name;
        const char* setByHand;          // after the run, or nothing
        bool nextRunMakesAnObject;      // instead of a test program that just starts
        const char* expected;
    };

    const Case cases[] =
    {
        { "nobody changed them",                                    nullptr, false, "1/1" },
        { "both raised by hand",                                    "1/2",   false, "1/2" },
        { "the one for regular files raised by hand",               "0/2",   false, "1/2" },
        { "both raised by hand, and the next run sets them again",  "1/2",   true,  "1/2" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const FakeMachine machine ("1/1");

        {
            TestRun run (machine.places);
            ASSERT_TRUE (run.isHolding()) << run.getAnswer();
            ASSERT_EQ (machine.getLevels(), "0/0");

            // The record of a run that still lives is left alone.
            SharedFolderProtection::restoreLeftByAStoppedRun (machine.places);
            EXPECT_EQ (machine.getLevels(), "0/0");

            ASSERT_EQ (describeEnd (run.stop (SIGKILL)), endedOn (SIGKILL));
        }

        ASSERT_EQ (machine.getRecords(), "shared-folder-protection");
        ASSERT_EQ (machine.getLevels(), "0/0");

        if (c.setByHand != nullptr)
            machine.setLevels (c.setByHand);

        if (c.nextRunMakesAnObject)
        {
            SharedFolderProtection next (machine.places, 0, 0);
            EXPECT_EQ (next.getProblem(), "");
            EXPECT_EQ (machine.getLevels(), "0/0");
        }
        else
        {
            SharedFolderProtection::restoreLeftByAStoppedRun (machine.places);
        }

        EXPECT_EQ (machine.getLevels(), c.expected);
        EXPECT_EQ (machine.getRecords(), "");
    }
}

TEST (SharedFolderProtection, ARunEndedByASignalPutsBackTheLevelsThatItSetAndEndsOnIt)
{
    // The machine had 1/1, and the run set 0/0.
    struct Case
    {
        int signal;
        const char* setByHand;          // before the signal, or nothing
        const char* expected;
    };

    const Case cases[] =
    {
        { SIGINT,  nullptr, "1/1" },    // Ctrl+C
        { SIGTERM, nullptr, "1/1" },    // kill
        { SIGHUP,  nullptr, "1/1" },    // its terminal closed
        { SIGQUIT, nullptr, "1/1" },    // Ctrl+backslash
        { SIGTERM, "1/2",   "1/2" },
        { SIGHUP,  "2/0",   "2/1" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (endedOn (c.signal) + ", levels set by hand before: " + (c.setByHand != nullptr ? c.setByHand : "none"));
        const FakeMachine machine ("1/1");

        TestRun run (machine.places);
        ASSERT_TRUE (run.isHolding()) << run.getAnswer();
        ASSERT_EQ (machine.getLevels(), "0/0");

        if (c.setByHand != nullptr)
            machine.setLevels (c.setByHand);

        EXPECT_EQ (describeEnd (run.stop (c.signal)), endedOn (c.signal));
        EXPECT_EQ (machine.getLevels(), c.expected);
        EXPECT_EQ (machine.getRecords(), "");
    }
}

TEST (SharedFolderProtection, ARunThatIgnoresHangUpsKeepsOnIgnoringThem)
{
    // A run started with nohup goes on when its terminal closes, with its levels.
    const FakeMachine machine ("1/1");

    TestRun run (machine.places, true);
    ASSERT_TRUE (run.isHolding()) << run.getAnswer();

    // An ignored signal is dropped as it is sent, so the run ends on the second one.
    ASSERT_EQ (::kill (run.getProcessId(), SIGHUP), 0);
    EXPECT_EQ (describeEnd (run.stop (SIGTERM)), endedOn (SIGTERM));
    EXPECT_EQ (machine.getLevels(), "1/1");
    EXPECT_EQ (machine.getRecords(), "");
}

TEST (SharedFolderProtection, GoingPutsBackOnlyTheLevelsThatNobodyChangedMeanwhile)
{
    struct Case
    {
        const char* setByHand;          // while the object lives, or nothing
        const char* expected;
    };

    const Case cases[] =
    {
        { nullptr, "1/1" },
        { "2/0",   "2/1" },
        { "1/2",   "1/2" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.setByHand != nullptr ? c.setByHand : "nobody changed them");
        const FakeMachine machine ("1/1");

        {
            SharedFolderProtection protection (machine.places, 0, 0);
            ASSERT_EQ (protection.getProblem(), "");
            ASSERT_EQ (machine.getLevels(), "0/0");
            ASSERT_EQ (machine.getRecords(), "shared-folder-protection");

            if (c.setByHand != nullptr)
                machine.setLevels (c.setByHand);
        }

        EXPECT_EQ (machine.getLevels(), c.expected);
        EXPECT_EQ (machine.getRecords(), "");
    }
}

TEST (SharedFolderProtection, ARecordOfOnlyTheLevelsFoundIsRemovedAndTheLevelsLeft)
{
    // Such a record, of an earlier version, cannot tell whether the levels are still
    // the ones its run set, or someone's since.
    const FakeMachine machine ("0/0");
    ASSERT_TRUE (juce::File (machine.places.recordFolder).createDirectory());

    writeFile (machine.places.recordFolder + "/shared-folder-protection",
               "boot " + readFirstLine ("/proc/sys/kernel/random/boot_id") + "\n"
                 + machine.places.linksSetting + " 1\n"
                 + machine.places.regularFilesSetting + " 1\n");

    SharedFolderProtection::restoreLeftByAStoppedRun (machine.places);

    EXPECT_EQ (machine.getLevels(), "0/0");
    EXPECT_EQ (machine.getRecords(), "");
}
