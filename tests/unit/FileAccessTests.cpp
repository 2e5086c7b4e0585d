#include <gtest/gtest.h>

#include "document/FileAccess.h"
#include "support/ChildProcesses.h"
#include "support/ComponentTesting.h"
#include "support/PipesAndTerminals.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    const std::string oldContent = "#KRVS\n#BAUD 2400\r\n";
    const std::string newContent = "#KRVS\r\n#QWIC 5\r\ncomments below this line -->\r\n\r\n";

    std::string contentOf (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);

        if (! in)
            return "<cannot be read>";

        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    struct stat statusOf (const std::string& path)
    {
        struct stat info {};
        EXPECT_EQ (::lstat (path.c_str(), &info), 0) << path;
        return info;
    }

    mode_t permissionsOf (const std::string& path)   { return statusOf (path).st_mode & 07777; }

    std::string linkTargetOf (const std::string& path)
    {
        char target[4096] {};
        const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
        return length < 0 ? "<no link>" : std::string (target, (size_t) length);
    }

    std::vector<std::string> namesIn (const std::string& folder)
    {
        std::vector<std::string> names;

        if (auto* d = ::opendir (folder.c_str()))
        {
            // Hidden names too: a temporary file left behind would be one.
            while (auto* entry = ::readdir (d))
                if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
                    names.push_back (entry->d_name);

            ::closedir (d);
        }

        std::sort (names.begin(), names.end());
        return names;
    }

    using Names = std::vector<std::string>;

    void makeFolder (const std::string& path, TestUser owner, mode_t mode = 0755)
    {
        ASSERT_EQ (::mkdir (path.c_str(), mode), 0) << path;
        ASSERT_EQ (::chown (path.c_str(), owner.uid, owner.gid), 0) << path;
        ASSERT_EQ (::chmod (path.c_str(), mode), 0) << path;
    }

    void makeFile (const std::string& path, const std::string& content, mode_t mode, TestUser owner)
    {
        {
            std::ofstream out (path, std::ios::binary);
            out << content;
        }

        ASSERT_EQ (contentOf (path), content);
        ASSERT_EQ (::chown (path.c_str(), owner.uid, owner.gid), 0) << path;
        ASSERT_EQ (::chmod (path.c_str(), mode), 0) << path;
    }

    void makeLink (const std::string& target, const std::string& path, TestUser owner)
    {
        ASSERT_EQ (::symlink (target.c_str(), path.c_str()), 0) << path;
        ASSERT_EQ (::lchown (path.c_str(), owner.uid, owner.gid), 0) << path;
    }

    /** Saves the content; "saved", or the reason of the failure and whether the file changed. */
    std::string save (const std::string& path, const std::string& content)
    {
        bool changed = false;
        const auto result = FileAccess::writeFile (juce::File (path), content.data(), content.size(), changed);

        if (result.wasOk())
            return "saved";

        return result.getErrorMessage().toStdString() + (changed ? " (file changed)" : "");
    }

    std::string saveAsUnprivilegedUser (const std::string& path, const std::string& content)
    {
        const auto outcome = runAsUnprivilegedUser ([&] { return save (path, content); });
        EXPECT_TRUE (outcome.finished) << outcome.output;
        return outcome.output;
    }

    mode_t getUmask()
    {
        const auto mask = ::umask (022);
        ::umask (mask);
        return mask;
    }

    /** One save over (or into) a prepared folder. */
    struct SaveCase
    {
        const char* name;
        std::function<void (const std::string& folder)> prepare;
        const char* saved;             // the name given to Save, inside the folder
        const char* outcome;           // "saved" or the reason of the failure
        std::function<void (const std::string& folder)> check;
    };

    void runSaveCases (const std::vector<SaveCase>& cases, std::function<std::string (const std::string&, const std::string&)> saveFile)
    {
        TemporaryFolder temporary;
        temporary.openToEveryone();

        for (size_t i = 0; i < cases.size(); ++i)
        {
            auto& c = cases[i];
            SCOPED_TRACE (c.name);

            const auto folder = temporary.getPath() + "/" + std::to_string (i);
            makeFolder (folder, getUnprivilegedUser());
            c.prepare (folder);

            if (::testing::Test::HasFatalFailure())
                return;

            EXPECT_EQ (saveFile (folder + "/" + c.saved, newContent), c.outcome);
            c.check (folder);
        }
    }
}

//==============================================================================
TEST (SaveOverAFile, KeepsTheFileTheUserSavesOver)
{
    // Each case as an ordinary user sees it: a suite running as root saves as nobody.
    const auto user = getUnprivilegedUser();
    const auto newFileMode = (mode_t) (0666 & ~getUmask());

    const std::vector<SaveCase> cases =
    {
        { "a symbolic link to card/target.ini: the link stays and the file it names is replaced",
          [&] (const std::string& folder)
          {
              makeFolder (folder + "/card", user);
              makeFile (folder + "/card/target.ini", oldContent, 0640, user);
              makeLink ("card/target.ini", folder + "/korvane.ini", user);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (linkTargetOf (folder + "/korvane.ini"), "card/target.ini");
              EXPECT_EQ (contentOf (folder + "/card/target.ini"), newContent);
              EXPECT_EQ (permissionsOf (folder + "/card/target.ini"), 0640u);
              EXPECT_EQ (namesIn (folder), (Names { "card", "korvane.ini" }));
              EXPECT_EQ (namesIn (folder + "/card"), (Names { "target.ini" }));
          } },

        { "a chain of links, relative and absolute",
          [&] (const std::string& folder)
          {
              makeFolder (folder + "/card", user);
              makeFolder (folder + "/links", user);
              makeFile (folder + "/card/target.ini", oldContent, 0644, user);
              makeLink (folder + "/card/target.ini", folder + "/links/second.ini", user);
              makeLink ("links/second.ini", folder + "/korvane.ini", user);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (linkTargetOf (folder + "/korvane.ini"), "links/second.ini");
              EXPECT_EQ (linkTargetOf (folder + "/links/second.ini"), folder + "/card/target.ini");
              EXPECT_EQ (contentOf (folder + "/card/target.ini"), newContent);
              EXPECT_EQ (namesIn (folder + "/card"), (Names { "target.ini" }));
              EXPECT_EQ (namesIn (folder + "/links"), (Names { "second.ini" }));
          } },

        { "mode 0600 stays private",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0600, user); },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0600u);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "read-only (0444) is not saved over",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0444, user); },
          "korvane.ini", "Permission denied",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), oldContent);
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0444u);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "one of two hard links: both names show the new content",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (contentOf (folder + "/backup.ini"), newContent);
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_ino, statusOf (folder + "/backup.ini").st_ino);
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_nlink, 2u);
              EXPECT_EQ (namesIn (folder), (Names { "backup.ini", "korvane.ini" }));
          } },

        { "a writable file in a read-only folder is written in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              ASSERT_EQ (::chmod (folder.c_str(), 0555), 0);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "a longer old file is cut to the new content in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", std::string (100000, 'x'), 0644, user);
              ASSERT_EQ (::chmod (folder.c_str(), 0555), 0);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder) { EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent); } },

        { "a folder that has gone is not made again",
          [] (const std::string&) {},
          "card/korvane.ini", "No such file or directory",
          [] (const std::string& folder) { EXPECT_EQ (namesIn (folder), Names()); } },

        { "a new file gets the permissions of any new file",
          [] (const std::string&) {},
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), newFileMode);
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_uid, user.uid);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "a named pipe is not written",
          [] (const std::string& folder) { ASSERT_EQ (::mkfifo ((folder + "/korvane.ini").c_str(), 0666), 0); },
          "korvane.ini", "It is not a regular file.",
          [] (const std::string& folder) { EXPECT_TRUE (S_ISFIFO (statusOf (folder + "/korvane.ini").st_mode)); } },

        { "a folder of that name",
          [&] (const std::string& folder) { makeFolder (folder + "/korvane.ini", user); },
          "korvane.ini", "A folder has that name.",
          [] (const std::string& folder) { EXPECT_EQ (namesIn (folder + "/korvane.ini"), Names()); } },
    };

    runSaveCases (cases, saveAsUnprivilegedUser);
}

TEST (SaveOverAFile, KeepsAnotherUsersFileWhereTheSystemAllows)
{
    if (! isRunningAsRoot())
        GTEST_SKIP() << "making another user's file needs root";

    const auto nobody = getUnprivilegedUser();
    const TestUser root { 0, 0 };
    const TestUser rootInNobodysGroup { 0, nobody.gid };

    // An ordinary user cannot give a new file another owner: the file is written in place.
    const std::vector<SaveCase> writtenByItsGroup =
    {
        { "owned by another user, writable through its group",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0664, rootInNobodysGroup); },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              const auto info = statusOf (folder + "/korvane.ini");
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (info.st_uid, root.uid);
              EXPECT_EQ (info.st_gid, nobody.gid);
              EXPECT_EQ (info.st_mode & 07777, 0664u);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "owned by another user and not writable through its group",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, rootInNobodysGroup); },
          "korvane.ini", "Permission denied",
          [&] (const std::string& folder) { EXPECT_EQ (contentOf (folder + "/korvane.ini"), oldContent); } },
    };

    runSaveCases (writtenByItsGroup, saveAsUnprivilegedUser);

    // Root may: the replacement gets the old owner and group.
    const std::vector<SaveCase> savedByRoot =
    {
        { "owned by another user, saved by root",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0640, nobody); },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              const auto info = statusOf (folder + "/korvane.ini");
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (info.st_uid, nobody.uid);
              EXPECT_EQ (info.st_gid, nobody.gid);
              EXPECT_EQ (info.st_mode & 07777, 0640u);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },
    };

    runSaveCases (savedByRoot, save);
}

TEST (SaveOverAFile, AFullDiskFailsWithItsReasonAndChangesNothing)
{
    // A real file system that fills up: a 64 KiB tmpfs of this test's own.
    SmallFileSystem disk (64 * 1024);

    if (! disk.isAvailable())
        GTEST_SKIP() << "no private mount namespace on this machine: " << disk.getProblem();

    const auto folder = disk.getFolder();
    const auto me = TestUser { ::geteuid(), ::getegid() };

    makeFile (folder + "/korvane.ini", oldContent, 0644, me);
    makeFile (folder + "/linked.ini", oldContent, 0644, me);
    ASSERT_EQ (::link ((folder + "/linked.ini").c_str(), (folder + "/backup.ini").c_str()), 0);

    // Fill the disk.
    {
        std::ofstream filler (folder + "/filler", std::ios::binary);
        const std::string block (4096, 'f');

        for (int i = 0; i < 64 && filler.write (block.data(), (std::streamsize) block.size()); ++i)
            filler.flush();
    }

    const auto filled = namesIn (folder);
    ASSERT_EQ (filled, (Names { "backup.ini", "filler", "korvane.ini", "linked.ini" }));

    const std::string largerContent (20000, '#');

    struct Case { const char* name; const char* saved; };

    for (auto c : { Case { "replacing the file", "korvane.ini" },
                    Case { "writing in place, as for a file with two names", "linked.ini" },
                    Case { "a new file", "new.ini" } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (save (folder + "/" + c.saved, largerContent), "No space left on device");
        EXPECT_EQ (namesIn (folder), filled);
    }

    EXPECT_EQ (contentOf (folder + "/korvane.ini"), oldContent);
    EXPECT_EQ (contentOf (folder + "/linked.ini"), oldContent);
    EXPECT_EQ (contentOf (folder + "/backup.ini"), oldContent);

    // With room again, the same saves succeed.
    ASSERT_EQ (::unlink ((folder + "/filler").c_str()), 0);
    EXPECT_EQ (save (folder + "/korvane.ini", largerContent), "saved");
    EXPECT_EQ (save (folder + "/linked.ini", largerContent), "saved");
    EXPECT_EQ (contentOf (folder + "/backup.ini"), largerContent);
}

//==============================================================================
TEST (ReadAFile, AnythingButARegularFileIsRefusedAtOnce)
{
    TemporaryFolder temporary;
    const auto folder = temporary.getPath();

    // Whatever waits here for good is freed by the pipe's and the terminal's
    // watchdogs, so a regression fails the test instead of hanging it.
    NamedPipe pipe (folder + "/pipe.ini", longWaitMs());
    PseudoTerminal terminal (longWaitMs());
    ASSERT_TRUE (pipe.isValid());
    ASSERT_TRUE (terminal.isValid());

    const auto socketPath = folder + "/socket.ini";
    const auto socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socketPath.copy (address.sun_path, sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    ASSERT_EQ (::symlink ((folder + "/pipe.ini").c_str(), (folder + "/link-to-pipe.ini").c_str()), 0);

    struct Case { std::string path; const char* reason; };

    const Case cases[] =
    {
        { pipe.getPath(),                    "It is not a regular file." },
        { folder + "/link-to-pipe.ini",      "It is not a regular file." },
        { terminal.getPath(),                "It is not a regular file." },
        { socketPath,                        "It is not a regular file." },
        { "/dev/null",                       "It is not a regular file." },
        { folder,                            "It is a folder." },
        { folder + "/missing.ini",           "No such file or directory" },
        { folder + "/pipe.ini/inside.ini",   "Not a directory" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.path);

        juce::MemoryBlock data ("old", 3);
        const auto result = FileAccess::readRegularFile (juce::File (c.path), data, 1000);
        EXPECT_EQ (result.getErrorMessage().toStdString(), c.reason);
        EXPECT_TRUE (data.isEmpty());
    }

    EXPECT_FALSE (pipe.wasRescued());
    EXPECT_FALSE (terminal.wasRescued());
    ::close (socket);

    // A regular file is read whole, or up to one byte past the limit.
    makeFile (folder + "/board.ini", oldContent, 0644, { ::geteuid(), ::getegid() });

    for (size_t limit : { (size_t) 1000, oldContent.size(), oldContent.size() - 1, (size_t) 0 })
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (FileAccess::readRegularFile (juce::File (folder + "/board.ini"), data, limit).wasOk());
        EXPECT_EQ (data.toString().toStdString(), oldContent.substr (0, limit + 1));
    }
}
