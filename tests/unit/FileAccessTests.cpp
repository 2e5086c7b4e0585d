#include <gtest/gtest.h>

#include "document/FileAccess.h"
#include "document/FileIdentity.h"
#include "support/ChildProcesses.h"
#include "support/SmallFileSystem.h"
#include "support/ComponentTesting.h"
#include "support/PipesAndTerminals.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

    /** Where the row saves, inside its folder, where its preparation decides that; set by
        the row's preparation. */
    std::string rowSavedName;

    void saveRowAt (const std::string& name)   { rowSavedName = name; }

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

    /** A file capability as the system stores it in security.capability: CAP_NET_BIND_SERVICE,
        permitted and effective. */
    const char* const capabilityName = "security.capability";
    const std::string bindServiceCapability = []
    {
        std::string bytes (20, '\0');
        bytes[0] = 0x01;   // effective
        bytes[3] = 0x02;   // the second version of the format
        bytes[5] = 0x04;   // bit 10 of the permitted set
        return bytes;
    }();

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

    std::string getFolderOf (const std::string& path)   { return path.substr (0, path.find_last_of ('/')); }
    std::string getNameOf (const std::string& path)     { return path.substr (path.find_last_of ('/') + 1); }

    /** Makes folders inside the folder, each name no longer than the system allows, so
        that a file in the last one, whose name this returns (relative to the folder),
        has a path of the given length. The file's name is short, so that the path of a
        hidden file beside it is longer.
    */
    std::string makeFoldersForPathOfLength (const std::string& folder, size_t length, TestUser owner)
    {
        const std::string fileName = "korvane.ini";
        std::string relative;

        auto rest = [&] { return length - folder.size() - 1 - relative.size(); };

        while (rest() > fileName.size() + 2)
        {
            relative += std::string (std::min ((size_t) 200, rest() - fileName.size() - 2), 'd') + "/";
            makeFolder (folder + "/" + relative, owner);
        }

        return relative + std::string (rest() - fileName.size(), 'k') + fileName;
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

    /** Runs the rows, and adds the names of the rows that this machine cannot set up to
        skippedRows. */
    void runSaveCases (const std::vector<SaveCase>& cases, SaveFunction saveFile, std::vector<std::string>& skippedRows)
    {
        TemporaryFolder temporary;
        temporary.openToEveryone();
        const auto user = getUnprivilegedUser();

        for (size_t i = 0; i < cases.size(); ++i)
        {
            auto& c = cases[i];
            SCOPED_TRACE (c.name);
            rowSkipReason.clear();
            rowSavedName = c.saved;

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
                std::cout << "row \"" << c.name << "\" skipped: " << rowSkipReason << std::endl;
                skippedRows.push_back (c.name);
                continue;
            }

            const auto path = folder + "/" + rowSavedName;
            const auto namesBefore = namesIn (folder);
            const auto before = c.kept != Kept::unchecked ? stateOf (path) : FileState {};

            EXPECT_EQ (saveFile ({ folder, fileSystem.get() }, rowSavedName, newContent), c.outcome);

            if (c.kept != Kept::unchecked)
            {
                expectKept (before, stateOf (path), c.kept);
                EXPECT_EQ (namesIn (folder), namesBefore) << "nothing left behind";
            }

            c.check (folder);
        }
    }

    /** Names the rows that could not run, for a test that then ends as skipped, so that
        the missing cover shows in its result. */
    std::string describeSkippedRows (const std::vector<std::string>& skippedRows)
    {
        std::string text = "rows this machine cannot set up:";

        for (auto& name : skippedRows)
            text += " \"" + name + "\"";

        return text;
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

        { "set-user-ID (4755) is kept",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 04755, user); },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 04755u); },
          Kept::replacement },

        { "set-group-ID (2775) is kept",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 02775, user); },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 02775u); },
          Kept::replacement },

        { "set-user-ID and set-group-ID (6775) are kept",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 06775, user); },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 06775u); },
          Kept::replacement },

        { "set-user-ID and set-group-ID (6775) are set again after writing in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 06775, user);
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (permissionsOf (folder + "/backup.ini"), 06775u); },
          Kept::sameFile },

        { "a path of 4090 bytes, where the hidden file's would be too long, is written in place",
          [&] (const std::string& folder)
          {
              const auto name = makeFoldersForPathOfLength (folder, 4090, user);
              makeFile (folder + "/" + name, oldContent, 0644, user);
              saveRowAt (name);
          },
          "", "saved",
          [] (const std::string& folder)
          {
              const auto path = folder + "/" + rowSavedName;
              EXPECT_EQ (path.size(), 4090u);
              EXPECT_EQ (namesIn (getFolderOf (path)), (Names { getNameOf (path) }));
          },
          Kept::sameFile },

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

    std::vector<std::string> skippedRows;
    runSaveCases (cases, saveAsUnprivilegedUser, skippedRows);

    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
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

    std::vector<std::string> skippedRows;
    runSaveCases (writtenByItsGroup, saveAsUnprivilegedUser, skippedRows);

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

        { "a file capability, saved by root",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0755, root);
              setAttribute (folder + "/korvane.ini", capabilityName, bindServiceCapability);
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (attributesOf (folder + "/korvane.ini")[capabilityName], bindServiceCapability); },
          Kept::replacement },

        { "a file capability is set again after writing in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0755, root);
              setAttribute (folder + "/korvane.ini", capabilityName, bindServiceCapability);
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (attributesOf (folder + "/backup.ini")[capabilityName], bindServiceCapability); },
          Kept::sameFile },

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

    runSaveCases (savedByRoot, saveAsThisProcess, skippedRows);

    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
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

//==============================================================================
namespace
{
    /** "the same", or where the content first differs from the expected bytes (large
        contents are not printed whole). */
    std::string compareBytes (const std::string& content, const std::string& expected)
    {
        if (content == expected)
            return "the same";

        const auto mismatch = std::mismatch (content.begin(), content.end(), expected.begin(), expected.end());
        return std::to_string (content.size()) + " bytes instead of " + std::to_string (expected.size())
                 + ", the first difference at byte " + std::to_string (mismatch.first - content.begin());
    }

    /** Commits what the file system holds, so that its free space is counted anew. */
    void syncFileSystem (const std::string& folder)
    {
        const auto descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE (descriptor, 0) << std::strerror (errno);
        ::syncfs (descriptor);
        ::close (descriptor);
    }

    juce::uint64 getFreeSpace (const std::string& folder)
    {
        struct statvfs space {};
        EXPECT_EQ (::statvfs (folder.c_str(), &space), 0) << std::strerror (errno);
        return (juce::uint64) space.f_bavail * space.f_frsize;
    }

    /** Adds up to numBytes to the end of the filler: reserved where the file system
        can reserve, written as zeros where it cannot. Returns the number added.
    */
    off_t growFiller (int filler, off_t size, off_t numBytes)
    {
        if (::fallocate (filler, 0, size, numBytes) == 0)
            return numBytes;

        if (errno != EOPNOTSUPP)
            return 0;

        const std::vector<char> zeros (65536, 0);
        off_t added = 0;

        while (added < numBytes)
        {
            const auto written = ::pwrite (filler, zeros.data(), (size_t) std::min ((off_t) zeros.size(), numBytes - added), size + added);

            if (written <= 0)
                break;

            added += written;
        }

        return added;
    }

    /** Takes up the file system's free space with a new filler file, but for about the
        given number of bytes; 0 fills it until not one more block fits.
    */
    void fillLeaving (const std::string& folder, juce::uint64 numBytesLeft, const std::string& fillerName)
    {
        const auto filler = ::open ((folder + "/" + fillerName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE (filler, 0) << std::strerror (errno);
        off_t size = 0;

        // A copy-on-write file system knows its free space only roughly: the filler
        // grows in steps, smaller ones as the space runs out.
        for (int step = 0; step < 40; ++step)
        {
            syncFileSystem (folder);
            const auto free = getFreeSpace (folder);

            if (free <= numBytesLeft + numBytesLeft / 4)
                break;

            for (auto more = (off_t) (free - numBytesLeft); more >= 4096; more /= 2)
            {
                const auto added = growFiller (filler, size, more);
                size += added;

                if (added > 0)
                    break;
            }
        }

        // Root may also take the blocks kept for root.
        if (numBytesLeft == 0)
            for (off_t added; (added = growFiller (filler, size, 4096)) > 0;)
                size += added;

        ::close (filler);
        syncFileSystem (folder);
    }

    /** Fills the file system with small files, in a folder of their own, until it
        takes no more.
    */
    void fillWithSmallFiles (const std::string& folder, const std::string& prefix)
    {
        const auto fill = folder + "/fill";
        ASSERT_TRUE (::mkdir (fill.c_str(), 0755) == 0 || errno == EEXIST) << std::strerror (errno);
        const std::string content (3000, 'f');

        for (int i = 0;; ++i)
        {
            const auto file = ::open ((fill + "/" + prefix + std::to_string (i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (file < 0)
                break;

            const auto written = ::write (file, content.data(), content.size());
            ::close (file);

            if (written != (ssize_t) content.size())
                break;
        }

        syncFileSystem (folder);
    }
}

//==============================================================================
namespace
{
    /** A disk filled up for each of its rows, each of which saves over a file of its own. */
    struct FullDisk
    {
        enum class Sharing { singleName, hardLink, reflinkedCopy };

        enum class Expected
        {
            written,          // the new content fits
            intact,           // it cannot fit: the save fails
            writtenOrIntact   // either, but nothing in between
        };

        struct Row
        {
            const char* name;
            size_t oldSize;
            Sharing sharing;
            juce::uint64 bytesLeft;      // free when the save starts; 0: not one more block
            size_t newSize;
            Expected expected;
            mode_t mode = 0644;
            bool savedByOwner = false;   // an ordinary user owns the file and saves it
        };

        const char* name;
        SmallFileSystem::Image image;
        bool filledWithSmallFiles;
        std::vector<Row> rows;
    };

    constexpr size_t kilobyte = 1024, megabyte = 1024 * 1024;
    using Sharing = FullDisk::Sharing;
    using Expected = FullDisk::Expected;

    const FullDisk fullDisks[] =
    {
        // No fallocate for the files of ext2 and ext3.
        { "ext3", { "ext3", 16 * megabyte, { "-b", "4096" } }, false,
          { { "1 MB free: a 4 MB file of a single name, saved with 6 MB",   4 * megabyte, Sharing::singleName, megabyte, 6 * megabyte, Expected::writtenOrIntact },
            { "1 MB free: a 4 MB file with two names, saved with 6 MB",     4 * megabyte, Sharing::hardLink,   megabyte, 6 * megabyte, Expected::writtenOrIntact },
            { "full: a 4000-byte file saved with 6000 bytes",               4000,         Sharing::singleName, 0,        6000,         Expected::writtenOrIntact },
            { "full: a 4000-byte file saved with 3000 bytes",               4000,         Sharing::singleName, 0,        3000,         Expected::written } } },

        { "ext4", { "ext4", 16 * megabyte, { "-b", "4096" } }, false,
          { { "full: a set-user-ID file with two names, saved by its owner with a growing content",
              4000, Sharing::hardLink, 0, 6000, Expected::intact, 04755, true } } },

        // Every block written over goes to new space.
        { "btrfs", { "btrfs", 160 * megabyte }, false,
          { { "4 MB free: an 8 MB file with two names, saved with 10 MB",              8 * megabyte, Sharing::hardLink,   4 * megabyte, 10 * megabyte, Expected::writtenOrIntact },
            { "4 MB free: an 8 MB file of a single name, saved with 10 MB",            8 * megabyte, Sharing::singleName, 4 * megabyte, 10 * megabyte, Expected::writtenOrIntact },
            { "4 MB free: an 8 MB file with two names, saved with a small content",    8 * megabyte, Sharing::hardLink,   4 * megabyte, 50,            Expected::written },
            { "4 MB free: an 8 MB file of a single name, saved with a small content",  8 * megabyte, Sharing::singleName, 4 * megabyte, 50,            Expected::written } } },

        // Mixed block groups count their free space less closely still.
        { "btrfsMixedBlockGroups", { "btrfs", 128 * megabyte, { "-M" } }, true,
          { { "filled with small files: a 40 MB file with two names, saved with 1.15 MB", 40000000, Sharing::hardLink, 0, 1150000, Expected::writtenOrIntact },
            { "filled with small files: a 40 MB file with two names, saved with 7 MB",    40000000, Sharing::hardLink, 0, 7000000, Expected::writtenOrIntact } } },

        // XFS writes in place, but for blocks shared with a copy.
        { "xfs", { "xfs", 320 * megabyte }, false,
          { { "4 MB free: an 8 MB file that shares its blocks with a copy, saved with 6 MB", 8 * megabyte, Sharing::reflinkedCopy, 4 * megabyte, 6 * megabyte, Expected::writtenOrIntact },
            { "4 MB free: an 8 MB file that shares its blocks with a copy, saved with a small content", 8 * megabyte, Sharing::reflinkedCopy, 4 * megabyte, 50, Expected::written },
            { "1 MB free: a 40 MB file of a single name, saved with 39,999,000 bytes", 40000000, Sharing::singleName, megabyte,      39999000, Expected::written },
            { "1 MB free: a 40 MB file with two names, saved with 39,999,000 bytes",   40000000, Sharing::hardLink,   megabyte,      39999000, Expected::written },
            { "20 KB free: a 6000-byte file saved with 5000 bytes",                    6000,     Sharing::singleName, 20 * kilobyte, 5000,     Expected::written } } },
    };

    void PrintTo (const FullDisk& disk, std::ostream* out)
    {
        *out << disk.name;
    }

    struct AFullDisk  : public ::testing::TestWithParam<FullDisk> {};
}

TEST_P (AFullDisk, NeverCostsTheOldFile)
{
    // A save that cannot finish must change nothing: content, size, mode, attributes
    // and other names.
    auto& disk = GetParam();
    SmallFileSystem fileSystem (disk.image);

    if (! fileSystem.isAvailable())
        GTEST_SKIP() << disk.name << ": " << fileSystem.getProblem();

    const auto me = TestUser { ::geteuid(), ::getegid() };
    const auto folder = fileSystem.getFolder();
    auto pathOf = [&] (size_t row, const char* suffix = "") { return folder + "/" + std::to_string (row) + suffix + ".ini"; };

    // Every row's file is made while there is room.
    for (size_t i = 0; i < disk.rows.size(); ++i)
    {
        auto& row = disk.rows[i];
        const auto path = pathOf (i);
        makeFile (path, std::string (row.oldSize, 'o'), row.mode, row.savedByOwner ? getUnprivilegedUser() : me);

        if (row.sharing != Sharing::singleName)
        {
            ASSERT_EQ (::link (path.c_str(), pathOf (i, "-other").c_str()), 0) << std::strerror (errno);
        }

        if (row.sharing == Sharing::reflinkedCopy)
        {
            const auto source = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
            const auto copy = ::open (pathOf (i, "-copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_EQ (::ioctl (copy, FICLONE, source), 0) << std::strerror (errno);
            ::close (source);
            ::close (copy);
        }
    }

    for (size_t i = 0; i < disk.rows.size(); ++i)
    {
        auto& row = disk.rows[i];
        SCOPED_TRACE (row.name);

        if (disk.filledWithSmallFiles)
            fillWithSmallFiles (folder, std::to_string (i) + "-");
        else
            fillLeaving (folder, row.bytesLeft, "filler-" + std::to_string (i));

        const auto path = pathOf (i), other = pathOf (i, "-other"), copy = pathOf (i, "-copy");
        const std::string oldBytes (row.oldSize, 'o'), newBytes (row.newSize, 'n');
        const auto before = stateOf (path);
        const auto namesBefore = namesIn (folder);

        const auto outcome = row.savedByOwner ? saveAsUnprivilegedUser ({ folder, &fileSystem }, getNameOf (path), newBytes)
                                              : save (path, newBytes);

        // Written whole, or not at all.
        const bool saved = outcome == "saved";
        EXPECT_TRUE (saved || outcome == "No space left on device") << outcome;
        EXPECT_TRUE (saved || row.expected != Expected::written) << "the new content fits in the old file's room";
        EXPECT_TRUE (! saved || row.expected != Expected::intact) << "the new content cannot fit";

        const auto after = stateOf (path);
        EXPECT_EQ (compareBytes (after.content, saved ? newBytes : oldBytes), "the same");
        EXPECT_EQ (after.permissions, before.permissions);
        EXPECT_EQ (after.owner, before.owner);
        EXPECT_EQ (after.attributes, before.attributes);

        if (! saved || row.sharing != Sharing::singleName)
        {
            EXPECT_EQ (after.inode, before.inode);
        }

        if (row.sharing != Sharing::singleName)
        {
            EXPECT_EQ (compareBytes (contentOf (other), saved ? newBytes : oldBytes), "the same");
        }

        if (row.sharing == Sharing::reflinkedCopy)
        {
            EXPECT_EQ (compareBytes (contentOf (copy), oldBytes), "the same");
        }

        EXPECT_EQ (namesIn (folder), namesBefore) << "nothing left behind";
    }
}

INSTANTIATE_TEST_SUITE_P (SaveOverAFile, AFullDisk, ::testing::ValuesIn (fullDisks),
                          [] (const ::testing::TestParamInfo<FullDisk>& tested) { return std::string (tested.param.name); });

TEST (SaveOverAFile, SavesAtOnceNeverMixTwoVersions)
{
    // A file with two names is written in place; four saves start together, again and
    // again, and the file must always hold one of them whole.
    SmallFileSystem disk ("size=8m");

    if (! disk.isAvailable())
        GTEST_SKIP() << "no private mount namespace on this machine: " << disk.getProblem();

    const auto path = disk.getFolder() + "/korvane.ini";
    makeFile (path, oldContent, 0644, { ::geteuid(), ::getegid() });
    ASSERT_EQ (::link (path.c_str(), (disk.getFolder() + "/backup.ini").c_str()), 0);

    const std::vector<std::string> versions { std::string (300000, 'a'), std::string (70000, 'b'),
                                              std::string (9000, 'c'), std::string (100, 'd') };
    constexpr int numRounds = 200;

    for (int round = 0; round < numRounds; ++round)
    {
        std::atomic<int> waiting { (int) versions.size() };
        std::vector<std::string> outcomes (versions.size());
        std::vector<std::thread> savers;

        for (size_t i = 0; i < versions.size(); ++i)
        {
            savers.emplace_back ([&, i]
            {
                for (--waiting; waiting.load() > 0;)
                    std::this_thread::yield();

                outcomes[i] = save (path, versions[i]);
            });
        }

        for (auto& saver : savers)
            saver.join();

        for (auto& outcome : outcomes)
            EXPECT_TRUE (outcome == "saved" || outcome == FileAccess::busyReason) << outcome;

        const auto content = contentOf (path);

        if (std::find (versions.begin(), versions.end(), content) == versions.end())
        {
            ADD_FAILURE() << "round " << round << ": the file holds " << content.size() << " bytes, of no one version";
            break;
        }
    }
}

namespace
{
    /** Another program that holds a lock on a file until it lets go of it. */
    class LockHolder
    {
    public:
        enum class Kind
        {
            flock,        // as flock(1) takes
            recordLock    // as fcntl and lockf take
        };

        LockHolder (const std::string& path, Kind kind)
        {
            int ready[2], hold[2];

            if (::pipe2 (ready, O_CLOEXEC) != 0)
                return;

            if (::pipe2 (hold, O_CLOEXEC) != 0)
            {
                ::close (ready[0]);
                ::close (ready[1]);
                return;
            }

            child = ::fork();

            if (child == 0)
            {
                ::close (ready[0]);
                ::close (hold[1]);

                const auto file = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
                const bool locked = file >= 0 && (kind == Kind::flock ? ::flock (file, LOCK_EX) == 0
                                                                      : ::lockf (file, F_LOCK, 0) == 0);
                const char answer = locked ? '+' : '!';
                [[maybe_unused]] const auto written = ::write (ready[1], &answer, 1);

                // Holds on until the other end goes.
                char c;

                while (::read (hold[0], &c, 1) < 0 && errno == EINTR) {}

                ::_exit (0);
            }

            ::close (ready[1]);
            ::close (hold[0]);
            holdPipe = hold[1];

            char answer = 0;

            while (::read (ready[0], &answer, 1) < 0 && errno == EINTR) {}

            ::close (ready[0]);
            holding = child > 0 && answer == '+';
        }

        ~LockHolder()   { release(); }

        bool isHolding() const noexcept   { return holding; }

        void release()
        {
            if (holdPipe >= 0)
                ::close (holdPipe);

            holdPipe = -1;

            if (child > 0)
            {
                bool killed = false;
                waitForChild (child, Deadline (30000), killed);
            }

            child = -1;
        }

    private:
        pid_t child = -1;
        int holdPipe = -1;
        bool holding = false;

        JUCE_DECLARE_NON_COPYABLE (LockHolder)
    };
}

TEST (SaveOverAFile, AFileThatAnotherProgramKeepsLockedIsLeftAsItWas)
{
    // Both ways of saving wait a short while for another program's lock, of either
    // kind, then fail and change nothing; once the lock is gone, the file is saved.
    struct Case
    {
        const char* name;
        bool hardLinked;
        LockHolder::Kind kind;
    };

    const Case cases[] =
    {
        { "flock on a file of a single name",         false, LockHolder::Kind::flock },
        { "flock on a file with two names",           true,  LockHolder::Kind::flock },
        { "a record lock on a file of a single name", false, LockHolder::Kind::recordLock },
        { "a record lock on a file with two names",   true,  LockHolder::Kind::recordLock },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        TemporaryFolder temporary;
        const auto folder = temporary.getPath();
        const auto path = folder + "/korvane.ini";
        makeFile (path, oldContent, 0644, { ::geteuid(), ::getegid() });

        if (c.hardLinked)
        {
            ASSERT_EQ (::link (path.c_str(), (folder + "/backup.ini").c_str()), 0);
        }

        const auto before = stateOf (path);
        const auto namesBefore = namesIn (folder);

        {
            LockHolder holder (path, c.kind);
            ASSERT_TRUE (holder.isHolding());

            EXPECT_EQ (save (path, newContent), FileAccess::busyReason);

            const auto after = stateOf (path);
            EXPECT_EQ (after.content, oldContent);
            EXPECT_EQ (after.inode, before.inode);
            EXPECT_EQ (after.permissions, before.permissions);
            EXPECT_EQ (namesIn (folder), namesBefore);
        }

        EXPECT_EQ (save (path, newContent), "saved");
        EXPECT_EQ (contentOf (path), newContent);
        EXPECT_EQ (namesIn (folder), namesBefore);
    }
}

//==============================================================================
namespace
{
    /** Holds up each opening of a file in the folder until it has answered it, and
        runs the action once, while the first file whose name starts with the prefix
        is being opened: so that a test can act between the moment a save makes its
        hidden file and the moment the save renames it. Only root may watch openings.
    */
    class OpeningGate
    {
    public:
        OpeningGate (const std::string& folder, std::string prefixToWaitFor, std::function<void()> actionToRun)
            : prefix (std::move (prefixToWaitFor)), action (std::move (actionToRun))
        {
            group = ::fanotify_init (FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);

            if (group < 0)
            {
                problem = std::string ("openings cannot be watched here: ") + std::strerror (errno);
                return;
            }

            if (::fanotify_mark (group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0
                 || ::pipe2 (stop, O_CLOEXEC) != 0)
            {
                problem = std::string ("openings cannot be watched here: ") + std::strerror (errno);
                return;
            }

            thread = std::thread ([this] { answerOpenings(); });
        }

        ~OpeningGate()
        {
            if (thread.joinable())
            {
                ::close (stop[1]);
                thread.join();
                ::close (stop[0]);
            }

            // Closing the group lets any opening still held go on.
            if (group >= 0)
                ::close (group);
        }

        bool isAvailable() const noexcept           { return problem.empty(); }
        const std::string& getProblem() const       { return problem; }
        bool hasActed() const noexcept              { return acted; }

    private:
        void answerOpenings()
        {
            for (;;)
            {
                pollfd requests[] { { group, POLLIN, 0 }, { stop[0], POLLIN, 0 } };

                if (::poll (requests, 2, -1) < 0 && errno != EINTR)
                    return;

                if (requests[1].revents != 0)
                    return;

                alignas (fanotify_event_metadata) char buffer[4096];
                auto length = ::read (group, buffer, sizeof (buffer));

                for (auto* event = reinterpret_cast<fanotify_event_metadata*> (buffer);
                     length > 0 && FAN_EVENT_OK (event, length);
                     event = FAN_EVENT_NEXT (event, length))
                {
                    if (event->fd < 0)
                        continue;

                    char path[PATH_MAX] {};
                    const auto pathLength = ::readlink (("/proc/self/fd/" + std::to_string (event->fd)).c_str(), path, sizeof (path) - 1);

                    if (! acted && pathLength > 0 && getNameOf (std::string (path, (size_t) pathLength)).rfind (prefix, 0) == 0)
                    {
                        action();
                        acted = true;
                    }

                    const fanotify_response response { event->fd, FAN_ALLOW };
                    [[maybe_unused]] const auto written = ::write (group, &response, sizeof (response));
                    ::close (event->fd);
                }
            }
        }

        std::string prefix;
        std::function<void()> action;
        int group = -1;
        int stop[2] { -1, -1 };
        std::thread thread;
        std::atomic<bool> acted { false };
        std::string problem;

        JUCE_DECLARE_NON_COPYABLE (OpeningGate)
    };
}

TEST (SaveOverAFile, ANewFileNeverReplacesOneThatAnotherProgramMadeMeanwhile)
{
    TemporaryFolder temporary;
    const auto folder = temporary.getPath();
    const std::string othersContent = "made by another program\r\n";
    makeFile (folder + "/other.ini", othersContent, 0644, { ::geteuid(), ::getegid() });

    // The other program gives the name to its file while the save writes its own.
    OpeningGate gate (folder, ".korvane.ini.", [&]
    {
        ASSERT_EQ (::link ((folder + "/other.ini").c_str(), (folder + "/korvane.ini").c_str()), 0);
    });

    if (! gate.isAvailable())
        GTEST_SKIP() << gate.getProblem();

    EXPECT_EQ (save (folder + "/korvane.ini", newContent), FileAccess::appearedReason);
    EXPECT_TRUE (gate.hasActed());
    EXPECT_EQ (contentOf (folder + "/korvane.ini"), othersContent);
    EXPECT_EQ (namesIn (folder), (Names { "korvane.ini", "other.ini" }));
}

TEST (SaveOverAFile, AHiddenFileThatCannotBeRemovedIsReported)
{
    TemporaryFolder temporary;
    const auto folder = temporary.getPath() + "/card";
    const auto path = folder + "/korvane.ini";
    makeFolder (folder, { ::geteuid(), ::getegid() });
    makeFile (path, oldContent, 0644, { ::geteuid(), ::getegid() });

    // The folder turns append-only after the save has looked at it, as it may unseen
    // through a FUSE mount: the hidden file can be neither renamed nor removed.
    std::string flagProblem;
    OpeningGate gate (folder, ".korvane.ini.", [&] { flagProblem = setAppendOnly (folder); });

    if (! gate.isAvailable())
        GTEST_SKIP() << gate.getProblem();

    const auto outcome = save (path, newContent);
    EXPECT_TRUE (gate.hasActed());

    if (! flagProblem.empty())
        GTEST_SKIP() << flagProblem;

    const auto names = namesIn (folder);
    ASSERT_EQ (names.size(), 2u);
    const auto hidden = folder + "/" + names[0];

    EXPECT_EQ (outcome, "Operation not permitted. Its hidden replacement \"" + hidden
                          + "\" could not be removed: Operation not permitted.");
    EXPECT_EQ (names[1], "korvane.ini");
    EXPECT_EQ (contentOf (path), oldContent);
}

TEST (SaveOverAFile, GivesBackOnlyWhatWritingCleared)
{
    TemporaryFolder temporary;
    const auto path = temporary.getPath() + "/korvane.ini";
    makeFile (path, oldContent, 06755, { ::geteuid(), ::getegid() });
    rowSkipReason.clear();
    setAttribute (path, "user.note", "before");

    if (isRunningAsRoot())
        setAttribute (path, capabilityName, bindServiceCapability);

    if (! rowSkipReason.empty())
        GTEST_SKIP() << rowSkipReason;

    const auto file = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (file, 0);
    const auto cleared = FileAccess::getWhatWritingClears (FileAccess::readIdentity (file, statusOf (path)));

    // Writing took the set-ID bits and the capability; meanwhile someone else let the
    // group write and changed the note.
    ASSERT_EQ (::chmod (path.c_str(), 0775), 0);
    ::removexattr (path.c_str(), capabilityName);
    setAttribute (path, "user.note", "changed meanwhile");

    EXPECT_TRUE (FileAccess::giveBackWhatWritingCleared (file, cleared));
    ::close (file);

    auto expected = Attributes { { "user.note", "changed meanwhile" } };

    if (isRunningAsRoot())
        expected[capabilityName] = bindServiceCapability;

    EXPECT_EQ (permissionsOf (path), 06775u);
    EXPECT_EQ (attributesOf (path), expected);
}
