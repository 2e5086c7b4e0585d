#include <gtest/gtest.h>

#include "document/FileAccess.h"
#include "support/ChildProcesses.h"
#include "support/ComponentTesting.h"
#include "support/PipesAndTerminals.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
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

    /** The extended attributes of a file (not of a link's target), by name. */
    std::map<std::string, std::string> attributesOf (const std::string& path)
    {
        std::map<std::string, std::string> attributes;
        char names[65536];
        const auto length = ::llistxattr (path.c_str(), names, sizeof (names));

        for (ssize_t start = 0; start < length; start += (ssize_t) std::strlen (names + start) + 1)
        {
            char value[65536];
            const auto size = ::lgetxattr (path.c_str(), names + start, value, sizeof (value));
            attributes[names + start] = size < 0 ? "<cannot be read>" : std::string (value, (size_t) size);
        }

        return attributes;
    }

    /** All that a saved file must keep, and its content. */
    struct FileState
    {
        std::string content;
        mode_t permissions;
        uid_t owner;
        gid_t group;
        ino_t inode;
        std::map<std::string, std::string> attributes;
    };

    FileState stateOf (const std::string& path)
    {
        const auto info = statusOf (path);
        return { contentOf (path), (mode_t) (info.st_mode & 07777), info.st_uid, info.st_gid, info.st_ino, attributesOf (path) };
    }

    //==============================================================================
    /** An access list as the system stores it in system.posix_acl_access. */
    std::string makeAccessList (mode_t ownerRights, std::vector<std::pair<uid_t, mode_t>> users,
                                mode_t groupRights, mode_t maskRights, mode_t otherRights)
    {
        enum : juce::uint16 { userObject = 0x01, namedUser = 0x02, groupObject = 0x04, mask = 0x10, other = 0x20 };
        constexpr juce::uint32 noId = 0xffffffff;

        std::string bytes;

        auto add32 = [&bytes] (juce::uint32 n) { for (int i = 0; i < 4; ++i) bytes += (char) ((n >> (8 * i)) & 0xff); };
        auto add16 = [&bytes] (juce::uint16 n) { bytes += (char) (n & 0xff); bytes += (char) (n >> 8); };
        auto entry = [&] (juce::uint16 tag, mode_t rights, juce::uint32 id) { add16 (tag); add16 ((juce::uint16) rights); add32 (id); };

        add32 (2);   // the version of the format
        entry (userObject, ownerRights, noId);

        std::sort (users.begin(), users.end());

        for (auto& [user, rights] : users)
            entry (namedUser, rights, user);

        entry (groupObject, groupRights, noId);
        entry (mask, maskRights, noId);
        entry (other, otherRights, noId);
        return bytes;
    }

    //==============================================================================
    /** The reason a row of a table cannot be set up on this machine; set by the row's preparation. */
    std::string rowSkipReason;

    void skipRow (const std::string& reason)   { rowSkipReason = reason; }

    void setAttribute (const std::string& path, const char* name, const std::string& value)
    {
        if (::lsetxattr (path.c_str(), name, value.data(), value.size(), 0) != 0)
            skipRow (std::string ("this file system takes no ") + name + ": " + std::strerror (errno));
    }

    void skipRowUnless (const std::string& problem)
    {
        if (! problem.empty())
            skipRow (problem);
    }

    using Attributes = std::map<std::string, std::string>;
    const char* const accessListName = "system.posix_acl_access";

    /** Makes files until the file system has no inode left. */
    void fillInodeTable (const std::string& folder)
    {
        for (int i = 0; i < 1000; ++i)
        {
            const auto made = ::open ((folder + "/filler-" + std::to_string (i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (made < 0)
            {
                ASSERT_EQ (errno, ENOSPC) << std::strerror (errno);
                return;
            }

            ::close (made);
        }

        FAIL() << "the inode table never filled up";
    }

    /** Makes a folder append-only; the reason where that cannot be done. */
    std::string setAppendOnly (const std::string& folder)
    {
        const auto error = changeInodeFlags (folder, FS_APPEND_FL, 0);
        return error == 0 ? std::string() : std::string ("cannot make a folder append-only here: ") + std::strerror (error);
    }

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

    /** Where a row saves: its folder as this process reaches it, and the file system
        of its own that the folder is the top of, if any. */
    struct SavePlace
    {
        std::string folder;
        const SmallFileSystem* fileSystem;
    };

    std::string saveAsThisProcess (const SavePlace& place, const std::string& name, const std::string& content)
    {
        return save (place.folder + "/" + name, content);
    }

    std::string saveAsUnprivilegedUser (const SavePlace& place, const std::string& name, const std::string& content)
    {
        // A private file system is saved to from inside its namespace: a user that
        // drops root's rights may not go through another process's root, and a
        // bind mount is a mount point only to the processes of its namespace.
        std::vector<int> namespaces;
        auto path = place.folder + "/" + name;

        if (place.fileSystem != nullptr)
        {
            namespaces = place.fileSystem->openNamespaces();
            path = place.fileSystem->getFolderInside() + "/" + name;
        }

        const auto outcome = runAsUnprivilegedUser ([&] { return save (path, content); }, 30000, namespaces);

        for (auto descriptor : namespaces)
            ::close (descriptor);

        EXPECT_TRUE (outcome.finished) << outcome.output;
        return outcome.output;
    }

    mode_t getUmask()
    {
        const auto mask = ::umask (022);
        ::umask (mask);
        return mask;
    }

    /** What a successful save must have kept of the file it saved over. */
    enum class Kept
    {
        unchecked,
        sameFile,      // written in place: the same inode
        replacement    // a new inode, with all the old one carried
    };

    /** A file system of the row's own, in a private mount namespace. */
    struct PrivateFileSystem
    {
        const char* mountOptions;
        const char* bindSource = "";
        const char* bindTarget = "";
    };

    /** One save over (or into) a prepared folder. */
    struct SaveCase
    {
        const char* name;
        std::function<void (const std::string& folder)> prepare;   // may call skipRow()
        const char* saved;             // the name given to Save, inside the folder
        const char* outcome;           // "saved" or the reason of the failure
        std::function<void (const std::string& folder)> check;
        Kept kept = Kept::unchecked;   // checked before the row's own check
        std::optional<PrivateFileSystem> fileSystem = {};   // the folder is the top of one
    };

    using SaveFunction = std::function<std::string (const SavePlace&, const std::string& name, const std::string& content)>;

    void expectKept (const FileState& before, const FileState& after, Kept kept)
    {
        EXPECT_EQ (after.content, newContent);
        EXPECT_EQ (after.permissions, before.permissions);
        EXPECT_EQ (after.owner, before.owner);
        EXPECT_EQ (after.group, before.group);
        EXPECT_EQ (after.attributes, before.attributes);

        if (kept == Kept::sameFile)
            EXPECT_EQ (after.inode, before.inode) << "written in place";
        else
            EXPECT_NE (after.inode, before.inode) << "replaced";
    }

    void runSaveCases (const std::vector<SaveCase>& cases, SaveFunction saveFile)
    {
        TemporaryFolder temporary;
        temporary.openToEveryone();
        const auto user = getUnprivilegedUser();

        for (size_t i = 0; i < cases.size(); ++i)
        {
            auto& c = cases[i];
            SCOPED_TRACE (c.name);
            rowSkipReason.clear();

            std::unique_ptr<SmallFileSystem> fileSystem;
            std::string folder;

            if (c.fileSystem.has_value())
            {
                fileSystem = std::make_unique<SmallFileSystem> (c.fileSystem->mountOptions,
                                                                c.fileSystem->bindSource, c.fileSystem->bindTarget);

                if (! fileSystem->isAvailable())
                    skipRow ("no private mount namespace on this machine: " + fileSystem->getProblem());

                folder = fileSystem->getFolder();

                if (rowSkipReason.empty())
                {
                    ASSERT_EQ (::chown (folder.c_str(), user.uid, user.gid), 0) << folder;
                    ASSERT_EQ (::chmod (folder.c_str(), 0755), 0) << folder;
                }
            }
            else
            {
                folder = temporary.getPath() + "/" + std::to_string (i);
                makeFolder (folder, user);
            }

            if (rowSkipReason.empty())
                c.prepare (folder);

            if (::testing::Test::HasFatalFailure())
                return;

            if (! rowSkipReason.empty())
            {
                std::cout << "[  SKIPPED ] row \"" << c.name << "\": " << rowSkipReason << std::endl;
                continue;
            }

            const auto path = folder + "/" + c.saved;
            const auto namesBefore = namesIn (folder);
            const auto before = c.kept != Kept::unchecked ? stateOf (path) : FileState {};

            EXPECT_EQ (saveFile ({ folder, fileSystem.get() }, c.saved, newContent), c.outcome);

            if (c.kept != Kept::unchecked)
            {
                expectKept (before, stateOf (path), c.kept);
                EXPECT_EQ (namesIn (folder), namesBefore) << "nothing left behind";
            }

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

    // Shared with one other user, who may write it; the group may only read it.
    const auto sharedWithAnotherUser = makeAccessList (06, { { user.uid == 1 ? 2 : 1, 06 } }, 04, 06, 0);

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

        { "an access list is kept as it is, and no access is widened",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0640, user);
              setAttribute (folder + "/korvane.ini", accessListName, sharedWithAnotherUser);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              // The group bits show the list's mask.
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0660u);
              EXPECT_EQ (attributesOf (folder + "/korvane.ini")[accessListName], sharedWithAnotherUser);
          },
          Kept::replacement },

        { "a folder's default access list does not reach a file that had none",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0640, user);
              setAttribute (folder, "system.posix_acl_default", sharedWithAnotherUser);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder) { EXPECT_EQ (attributesOf (folder + "/korvane.ini"), (Attributes {})); },
          Kept::replacement },

        { "a user attribute is kept",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              setAttribute (folder + "/korvane.ini", "user.note", "card of the hall player");
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (attributesOf (folder + "/korvane.ini"), (Attributes { { "user.note", "card of the hall player" } }));
          },
          Kept::replacement },

        { "an append-only folder: written in place, nothing left behind",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              skipRowUnless (setAppendOnly (folder));
          },
          "korvane.ini", "saved",
          [] (const std::string&) {},
          Kept::sameFile },

        { "a new file in an append-only folder is made under its own name",
          [&] (const std::string& folder) { skipRowUnless (setAppendOnly (folder)); },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), newFileMode);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "a bind-mounted file is written in place",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, user); },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_ino, statusOf (folder + "/host.ini").st_ino);
              EXPECT_EQ (contentOf (folder + "/host.ini"), newContent);
          },
          Kept::sameFile, PrivateFileSystem { "size=1m", "host.ini", "korvane.ini" } },

        { "a full inode table, with content no larger than the old, is written in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", std::string (4096, '#'), 0644, user);
              fillInodeTable (folder);
          },
          "korvane.ini", "saved",
          [] (const std::string&) {},
          Kept::sameFile, PrivateFileSystem { "size=1m,nr_inodes=8" } },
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

    // As an administrator shares a log: root:adm, 0640, and nobody may write it too.
    constexpr gid_t admGroup = 4;
    const TestUser admFile { 0, admGroup };
    const auto sharedWithNobody = makeAccessList (06, { { nobody.uid, 06 } }, 04, 06, 0);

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

        { "owned by root and group adm, writable through its access list",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0640, admFile);
              setAttribute (folder + "/korvane.ini", accessListName, sharedWithNobody);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder) { EXPECT_EQ (attributesOf (folder + "/korvane.ini")[accessListName], sharedWithNobody); },
          Kept::sameFile },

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

        { "owned by root and group adm, with an access list, saved by root",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0640, admFile);
              setAttribute (folder + "/korvane.ini", accessListName, sharedWithNobody);
              setAttribute (folder + "/korvane.ini", "trusted.origin", "hall");
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              // Members of adm may still only read it, and nobody may still write it.
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0660u);
              EXPECT_EQ (attributesOf (folder + "/korvane.ini")[accessListName], sharedWithNobody);
          },
          Kept::replacement },
    };

    runSaveCases (savedByRoot, saveAsThisProcess);
}

TEST (SaveOverAFile, AFullDiskFailsWithItsReasonAndChangesNothing)
{
    // A real file system that fills up: a 64 KiB tmpfs of this test's own.
    SmallFileSystem disk (64 * 1024);

    if (! disk.isAvailable())
        GTEST_SKIP() << "no private mount namespace on this machine: " << disk.getProblem();

    const auto folder = disk.getFolder();
    const auto me = TestUser { ::geteuid(), ::getegid() };

    const std::string largeOldContent (8192, '#');

    makeFile (folder + "/korvane.ini", oldContent, 0644, me);
    makeFile (folder + "/large.ini", largeOldContent, 0644, me);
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
    ASSERT_EQ (filled, (Names { "backup.ini", "filler", "korvane.ini", "large.ini", "linked.ini" }));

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
    EXPECT_EQ (contentOf (folder + "/large.ini"), largeOldContent);

    // New content that fits in the old file's room is written in place, though no
    // hidden file can be filled.
    const auto largeInode = statusOf (folder + "/large.ini").st_ino;
    EXPECT_EQ (save (folder + "/large.ini", newContent), "saved");
    EXPECT_EQ (contentOf (folder + "/large.ini"), newContent);
    EXPECT_EQ (statusOf (folder + "/large.ini").st_ino, largeInode);
    EXPECT_EQ (namesIn (folder), filled);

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

//==============================================================================
TEST (SaveOverAFile, HiddenFileNameIsCutAtAWholeCharacter)
{
    const std::string ascii200 (200, 'k');
    const std::string euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";   // 3 and 4 bytes

    struct Case { std::string name, prefix; };

    const Case cases[] =
    {
        { "korvane.ini",                                    ".korvane.ini" },
        { ascii200 + ".ini",                                "." + ascii200 },
        { std::string (197, 'k') + euro + ".ini",           "." + std::string (197, 'k') + euro },
        { std::string (198, 'k') + euro + ".ini",           "." + std::string (198, 'k') },
        { std::string (199, 'k') + euro + ".ini",           "." + std::string (199, 'k') },
        { std::string (197, 'k') + clef + ".ini",           "." + std::string (197, 'k') },
        { std::string (196, 'k') + clef + ".ini",           "." + std::string (196, 'k') + clef },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (FileAccess::getHiddenNamePrefix (c.name), c.prefix);
    }
}
