/*
 * Checks FileAccess's writeFile and readRegularFile against real file systems. Tables of SaveCase
 * rows each prepare a folder, save newContent over or into it as a chosen user, and compare the
 * outcome string and what is left with the row's checks; where a group asks for it, they also
 * compare with the kernel's answer to a shell redirection in a twin folder. Helpers build the
 * machine state: access lists and capabilities as raw attribute bytes, private tmpfs and formatted
 * images, user namespaces, idmapped mounts, full disks, locks and leases. Gates let another
 * program act at a chosen system call or file opening. Rows that the machine cannot set up are
 * collected and end the test as skipped, but only when nothing failed.
 */
#include <gtest/gtest.h>

#include "document/files/FileAccess.h"
#include "document/files/FileIdentity.h"
#include "document/files/ReplaceFile.h"
#include "support/ChildProcesses.h"
#include "support/IdmappedMount.h"
#include "support/SmallFileSystem.h"
#include "support/SystemCallGate.h"
#include "support/ComponentTesting.h"
#include "support/PipesAndTerminals.h"
#include "support/SharedFolderProtection.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
    // The old file's content: 18 bytes, mixing a bare line feed with a CR LF line end.
    const std::string oldContent = "#KRVS\n#BAUD 2400\r\n";
    // The saved content: 48 bytes, longer than oldContent, so a save in place must grow the file,
    // and a save over a longer file must cut it.
    const std::string newContent = "#KRVS\r\n#QWIC 5\r\ncomments below this line -->\r\n\r\n";

    // The whole file, read in binary mode so CR LF pairs survive; a file that cannot be opened
    // gives a marker that no expected content equals.
    std::string contentOf (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);

        if (! in)
            return "<cannot be read>";

        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Status of the path itself, not of a link's target (lstat). A failure is reported, but the
    // zeroed status is still returned so the test goes on.
    struct stat statusOf (const std::string& path)
    {
        struct stat info {};
        EXPECT_EQ (::lstat (path.c_str(), &info), 0) << path;
        return info;
    }

    // Permission bits together with set-user-ID, set-group-ID and sticky (07777), without the file
    // type.
    mode_t permissionsOf (const std::string& path)   { return statusOf (path).st_mode & 07777; }

    // readlink does not end the text with a zero, so its returned length is used and one byte of
    // the buffer is held back; a path that is no link gives a marker.
    std::string linkTargetOf (const std::string& path)
    {
        char target[4096] {};
        const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);
        return length < 0 ? "<no link>" : std::string (target, (size_t) length);
    }

    // Every name in the folder but . and .., sorted so that comparisons do not depend on listing
    // order; an unreadable folder gives no names.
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

    using FileAccess::detail::Attributes;

    /** The extended attributes of a file (not of a link's target), sorted by name. */
    Attributes attributesOf (const std::string& path)
    {
        Attributes attributes;
        char names[65536];
        const auto length = ::llistxattr (path.c_str(), names, sizeof (names));

        // Steps from one name to the next past its ending zero: for "user.a\0system.b\0", start
        // goes 0, 7, then 16, and the loop ends.
        for (ssize_t start = 0; start < length; start += (ssize_t) std::strlen (names + start) + 1)
        {
            char value[65536];
            // lgetxattr reads the attribute of a link itself. An unreadable value is stored as a
            // marker, so the name still shows in comparisons.
            const auto size = ::lgetxattr (path.c_str(), names + start, value, sizeof (value));
            attributes.emplace_back (names + start, size < 0 ? "<cannot be read>" : std::string (value, (size_t) size));
        }

        // Sorted by name, so two files with the same attributes compare equal in whatever order
        // they were listed.
        std::sort (attributes.begin(), attributes.end());
        return attributes;
    }

    /** One extended attribute's value, or "<none>". */
    std::string attributeOf (const std::string& path, const std::string& name)
    {
        // The first attribute of that name, in the sorted list.
        for (auto& [attributeName, value] : attributesOf (path))
            if (attributeName == name)
                return value;

        return "<none>";
    }

    /** All that a saved file must keep, and its content. */
    struct FileState
    {
        // Read through contentOf, so an unreadable file holds its marker.
        std::string content;
        // Only the low 07777 bits of st_mode.
        mode_t permissions;
        uid_t owner;
        gid_t group;
        // Tells a save in place (same inode) from a replacement (new inode).
        ino_t inode;
        // Every extended attribute, sorted, as attributesOf gives them.
        Attributes attributes;
    };

    FileState stateOf (const std::string& path)
    {
        const auto info = statusOf (path);
        // Mode, owner, group and inode come from lstat; content comes through the path as ifstream
        // opens it.
        return { contentOf (path), (mode_t) (info.st_mode & 07777), info.st_uid, info.st_gid, info.st_ino, attributesOf (path) };
    }

    //==============================================================================
    /** An access list as the system stores it in system.posix_acl_access. */
    std::string makeAccessList (mode_t ownerRights, std::vector<std::pair<uid_t, mode_t>> users,
                                mode_t groupRights, mode_t maskRights, mode_t otherRights)
    {
        // Entry tags of the system's access-list attribute: owner, named user, owning group, mask
        // and others. Named groups are not built here.
        enum : juce::uint16 { userObject = 0x01, namedUser = 0x02, groupObject = 0x04, mask = 0x10, other = 0x20 };
        // The id stored in entries that name no one.
        constexpr juce::uint32 noId = 0xffffffff;

        // Layout: a 4-byte version, then 8 bytes per entry (16-bit tag, 16-bit rights, 32-bit id),
        // all little-endian. With one named user the list is 4 + 5 × 8 = 44 bytes.
        std::string bytes;

        // Lowest byte first, as the format stores numbers: 2 becomes 02 00 00 00.
        auto add32 = [&bytes] (juce::uint32 n) { for (int i = 0; i < 4; ++i) bytes += (char) ((n >> (8 * i)) & 0xff); };
        auto add16 = [&bytes] (juce::uint16 n) { bytes += (char) (n & 0xff); bytes += (char) (n >> 8); };
        auto entry = [&] (juce::uint16 tag, mode_t rights, juce::uint32 id) { add16 (tag); add16 ((juce::uint16) rights); add32 (id); };

        add32 (2);   // the version of the format
        entry (userObject, ownerRights, noId);

        // Named users go in ascending id order, which the system requires of the entries of one
        // tag.
        std::sort (users.begin(), users.end());

        for (auto& [user, rights] : users)
            entry (namedUser, rights, user);

        // The remaining entries follow in ascending tag order, after the named users: group, mask,
        // other.
        entry (groupObject, groupRights, noId);
        entry (mask, maskRights, noId);
        entry (other, otherRights, noId);
        return bytes;
    }

    //==============================================================================
    /** The reason a row of a table cannot be set up on this machine; set by the row's preparation. */
    std::string rowSkipReason;

    // Marks the current row as impossible on this machine; runSaveCases then reports the row
    // instead of running it.
    void skipRow (const std::string& reason)   { rowSkipReason = reason; }

    /** Where the row saves, inside its folder, where its preparation decides that; set by
        the row's preparation. */
    std::string rowSavedName;

    // Lets a preparation choose the saved name after the fact, e.g. one built from a generated
    // path.
    void saveRowAt (const std::string& name)   { rowSavedName = name; }

    // Acts on a link itself rather than on its target. A file system that refuses the attribute
    // makes the row skip, not fail.
    void setAttribute (const std::string& path, const char* name, const std::string& value)
    {
        if (::lsetxattr (path.c_str(), name, value.data(), value.size(), 0) != 0)
            skipRow (std::string ("this file system takes no ") + name + ": " + std::strerror (errno));
    }

    // An empty problem means the preparation worked.
    void skipRowUnless (const std::string& problem)
    {
        if (! problem.empty())
            skipRow (problem);
    }

    // The attribute in which the system keeps a file's access list as raw bytes.
    const char* const accessListName = "system.posix_acl_access";

    using FileAccess::detail::capabilityName;

    /** A file capability as the system stores it in security.capability, permitted and
        effective: the second version of the format, with one bit of the permitted set. */
    std::string makeCapability (size_t capability)
    {
        // 20 bytes: a 4-byte header with the effective flag in its first byte and the version in
        // its last, then the permitted and inheritable sets. Capability 10 sets byte 5 to 0x04,
        // and capability 13 sets byte 5 to 0x20.
        std::string bytes (20, '\0');
        bytes[0] = 0x01;   // effective
        bytes[3] = 0x02;   // the version
        bytes[4 + capability / 8] = (char) (1 << (capability % 8));
        return bytes;
    }

    const std::string bindServiceCapability = makeCapability (10);   // CAP_NET_BIND_SERVICE
    const std::string rawNetworkCapability = makeCapability (13);    // CAP_NET_RAW

    /** Makes files until the file system has no inode left. */
    void fillInodeTable (const std::string& folder)
    {
        // At most 1000 files, each one new (O_EXCL); the first refusal must be ENOSPC, a full
        // inode table, and not another error.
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

        // Reached only where all 1000 files fit, so the file system was not as small as the row
        // assumes.
        FAIL() << "the inode table never filled up";
    }

    /** Makes a folder append-only; the reason where that cannot be done. */
    std::string setAppendOnly (const std::string& folder)
    {
        // changeInodeFlags gives an error number, 0 when the flag was set; the empty string
        // returned then counts as success in skipRowUnless.
        const auto error = changeInodeFlags (folder, FS_APPEND_FL, 0);
        return error == 0 ? std::string() : std::string ("cannot make a folder append-only here: ") + std::strerror (error);
    }

    /** Sets inode flags of a file; the reason where that cannot be done. */
    std::string setInodeFlags (const std::string& path, int flags)
    {
        // Same convention as setAppendOnly: empty on success, a reason otherwise.
        const auto error = changeInodeFlags (path, flags, 0);
        return error == 0 ? std::string() : std::string ("cannot set inode flags here: ") + std::strerror (error);
    }

    // Reads the inode flags as lsattr shows them; a failure is reported and gives 0.
    int inodeFlagsOf (const std::string& path)
    {
        int flags = 0;
        // O_NONBLOCK, so the opening never waits on a special file.
        const auto file = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE (file, 0) << std::strerror (errno);
        EXPECT_EQ (::ioctl (file, FS_IOC_GETFLAGS, &flags), 0) << std::strerror (errno);
        ::close (file);
        return flags;
    }

    // chmod runs after mkdir and chown. mkdir's mode passes through the umask (01777 with umask
    // 022 would give 01755), and chown may clear set-ID bits.
    void makeFolder (const std::string& path, TestUser owner, mode_t mode = 0755)
    {
        ASSERT_EQ (::mkdir (path.c_str(), mode), 0) << path;
        ASSERT_EQ (::chown (path.c_str(), owner.uid, owner.gid), 0) << path;
        ASSERT_EQ (::chmod (path.c_str(), mode), 0) << path;
    }

    // The stream's scope closes it before the content is checked, so nothing is left buffered.
    // chown comes before chmod because a change of owner clears set-user-ID and set-group-ID;
    // chmod last keeps e.g. 04755.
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

    // lchown gives the link itself its owner, which is what the shared-folder rules look at.
    void makeLink (const std::string& target, const std::string& path, TestUser owner)
    {
        ASSERT_EQ (::symlink (target.c_str(), path.c_str()), 0) << path;
        ASSERT_EQ (::lchown (path.c_str(), owner.uid, owner.gid), 0) << path;
    }

    using FileAccess::detail::getFolderOf;
    using FileAccess::detail::getNameOf;

    /** Makes folders inside the folder, each name no longer than the system allows, so
        that a file in the last one, whose name this returns (relative to the folder),
        has a path of the given length. The file's name is short, so that the path of a
        hidden file beside it is longer.
    */
    std::string makeFoldersForPathOfLength (const std::string& folder, size_t length, TestUser owner)
    {
        // Worked example: a 20-byte folder and length 4090 leave rest() = 4069. Twenty folders of
        // 200 'd's use 4020 and leave 49; a last folder of 36 'd's leaves 12, so the name is one
        // 'k' and korvane.ini: 20 + 1 + 4057 + 12 = 4090.
        const std::string fileName = "korvane.ini";
        std::string relative;

        // Bytes still to place after the folder, its slash and the folders made so far.
        auto rest = [&] { return length - folder.size() - 1 - relative.size(); };

        // Another folder is made only while more than the file name and two bytes remain.
        while (rest() > fileName.size() + 2)
        {
            // Each folder name is at most 200 bytes, under the usual 255-byte limit for one name.
            relative += std::string (std::min ((size_t) 200, rest() - fileName.size() - 2), 'd') + "/";
            makeFolder (folder + "/" + relative, owner);
        }

        return relative + std::string (rest() - fileName.size(), 'k') + fileName;
    }

    /** Saves the content; "saved", or the reason of the failure and what it left of the
        file: " (file changed)" where it may have changed, " (content saved)" where the
        new content is saved but something beside it was left. */
    std::string save (const std::string& path, const std::string& content)
    {
        // writeFile reports through left what a failure left of the file; asItWas is the starting
        // value.
        auto left = FileAccess::FileLeft::asItWas;
        const auto result = FileAccess::writeFile (juce::File (path), content.data(), content.size(), left);

        if (result.wasOk())
            return "saved";

        // The reason, with the suffix for what was left, is the string that rows compare against.
        return result.getErrorMessage().toStdString() + (left == FileAccess::FileLeft::mayHaveChanged   ? " (file changed)"
                                                         : left == FileAccess::FileLeft::newContentSaved ? " (content saved)"
                                                                                                         : "");
    }

    /** Where a row saves: its folder as this process reaches it, and the file system
        of its own that the folder is the top of, if any. */
    struct SavePlace
    {
        // The folder's path as this process sees it.
        std::string folder;
        // The private file system that the folder is the top of, or null; not owned.
        const SmallFileSystem* fileSystem;
    };

    using SaveFunction = std::function<std::string (const SavePlace&, const std::string& name, const std::string& content)>;

    // Saves with this process's own rights, e.g. root's.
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
        // By default, the path as this process reaches it.
        auto path = place.folder + "/" + name;

        if (place.fileSystem != nullptr)
        {
            // Descriptors of the file system's namespaces, which the child enters; they are closed
            // below once it has finished.
            namespaces = place.fileSystem->openNamespaces();
            path = place.fileSystem->getFolderInside() + "/" + name;
        }

        // At most 30 seconds; the child's result text comes back as output.
        const auto outcome = runAsUnprivilegedUser ([&] { return save (path, content); }, 30000, namespaces);

        for (auto descriptor : namespaces)
            ::close (descriptor);

        // A child that did not finish fails the row; its output still goes back for the row's
        // comparison.
        EXPECT_TRUE (outcome.finished) << outcome.output;
        return outcome.output;
    }

    /** What another program does while a row saves, at the save's system calls, and the
        calls that the row's disk cannot make; set by the row's preparation. */
    std::vector<SystemCallGate::Step> rowGateSteps;
    std::vector<SystemCallGate::Refusal> rowGateRefusals;

    std::string saveWhileAnotherActs (const SavePlace& place, const std::string& name, const std::string& content,
                                      TestUser user, std::optional<UserNamespaceLayout> userNamespace,
                                      const std::vector<int>& namespacesToEnter = {})
    {
        // Counted before the move, which takes the steps away.
        const auto numSteps = rowGateSteps.size();
        SystemCallGate gate (std::move (rowGateSteps), std::move (rowGateRefusals));
        // Cleared, so the next row starts with no steps and no refusals whatever the moved-from
        // vectors hold.
        rowGateSteps.clear();
        rowGateRefusals.clear();

        const auto outcome = gate.run ([&] { return save (place.folder + "/" + name, content); }, user, 30000, userNamespace,
                                       namespacesToEnter);
        // Every step must have run; otherwise the other program never acted and the row proves
        // nothing.
        EXPECT_EQ (gate.getNumStepsTaken(), numSteps) << "the save did not reach every step of the row";
        return outcome;
    }

    std::string saveAsUnprivilegedUserWhileAnotherActs (const SavePlace& place, const std::string& name, const std::string& content)
    {
        // The unprivileged user, in no user namespace.
        return saveWhileAnotherActs (place, name, content, getUnprivilegedUser(), {});
    }

    /** Writes the content as a shell's redirection (>) writes it: the kernel's own
        answer on the same path, "saved" or the system's reason. */
    std::string redirect (const std::string& path, const std::string& content)
    {
        // The flags a shell uses for >: create, cut to zero, no controlling terminal; mode 0666
        // before the umask.
        const auto file = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);

        if (file < 0)
            return std::strerror (errno);

        const auto written = ::write (file, content.data(), content.size());
        // A short write counts as EIO, so a partial write is never reported as saved.
        const auto error = written == (ssize_t) content.size() ? 0 : written < 0 ? errno : EIO;
        ::close (file);
        return error == 0 ? "saved" : std::strerror (error);
    }

    /** Writes the content as redirect() does, then sets the permissions that the file
        had before, set-ID bits among them, as `chmod u+s` or `chmod 6755` would: "saved"
        where the kernel took both calls, or the reason. The kernel may still drop a
        set-group-ID bit silently; the file's permissions show what it kept. */
    std::string redirectAndSetModeAgain (const std::string& path, const std::string& content)
    {
        // stat follows a link, so the bits put back are those of the file the path names.
        struct stat before {};

        if (::stat (path.c_str(), &before) != 0)
            return std::strerror (errno);

        const auto outcome = redirect (path, content);

        if (outcome != "saved")
            return outcome;

        // chmod runs as the writer, so the kernel applies its own rules about who may set which
        // set-ID bit.
        return ::chmod (path.c_str(), before.st_mode & 07777) == 0 ? "saved" : std::strerror (errno);
    }

    std::string redirectAsThisProcess (const SavePlace& place, const std::string& name, const std::string& content)
    {
        // The kernel's answer with this process's rights.
        return redirect (place.folder + "/" + name, content);
    }

    std::string redirectAsUnprivilegedUser (const SavePlace& place, const std::string& name, const std::string& content)
    {
        // The kernel's answer with the unprivileged user's rights, to set beside
        // saveAsUnprivilegedUser.
        const auto outcome = runAsUnprivilegedUser ([&] { return redirect (place.folder + "/" + name, content); });
        EXPECT_TRUE (outcome.finished) << outcome.output;
        return outcome.output;
    }

    /** The save or the redirection (writeFile: save or redirect), as the user of a user
        namespace of the layout (getUserInNamespace()). */
    SaveFunction writeInUserNamespace (UserNamespaceLayout layout,
                                       std::string (*writeFile) (const std::string& path, const std::string& content))
    {
        // Captures by value, since the function outlives the call that makes it.
        return [layout, writeFile] (const SavePlace& place, const std::string& name, const std::string& content)
        {
            const auto outcome = runInUserNamespace (getUserInNamespace(), layout,
                                                     [&] { return writeFile (place.folder + "/" + name, content); });
            EXPECT_TRUE (outcome.finished) << outcome.output;
            return outcome.output;
        };
    }

    SaveFunction saveInUserNamespaceWhileAnotherActs (UserNamespaceLayout layout)
    {
        // As writeInUserNamespace with save, but watched by the row's SystemCallGate.
        return [layout] (const SavePlace& place, const std::string& name, const std::string& content)
        {
            return saveWhileAnotherActs (place, name, content, getUserInNamespace(), layout);
        };
    }

    mode_t getUmask()
    {
        // The umask can only be read by setting it: 022 is set for a moment, then the old mask is
        // put back.
        const auto mask = ::umask (022);
        ::umask (mask);
        return mask;
    }

    /** What a successful save must have kept of the file it saved over. */
    enum class Kept
    {
        // No inode or attribute check; only the row's own check runs.
        unchecked,
        sameFile,      // written in place: the same inode
        replacement    // a new inode, with all the old one carried
    };

    /** A file system of the row's own, in a private mount namespace. */
    struct PrivateFileSystem
    {
        // Options for the tmpfs, e.g. "size=1m,nr_inodes=8".
        const char* mountOptions;
        // With bindTarget: a file in the file system bound over another, as host.ini over
        // korvane.ini.
        const char* bindSource = "";
        const char* bindTarget = "";
        bool overlay = false;   // an overlay whose layers lie on a tmpfs with those options
    };

    /** One save over (or into) a prepared folder. */
    struct SaveCase
    {
        // Shown in traces and in the list of skipped rows.
        std::string name;
        std::function<void (const std::string& folder)> prepare;   // may call skipRow()
        const char* saved;             // the name given to Save, inside the folder
        const char* outcome;           // "saved" or the reason of the failure
        // Runs after the save with the row's folder; the checks that kept asks for run first.
        std::function<void (const std::string& folder)> check;
        Kept kept = Kept::unchecked;   // checked before the row's own check
        std::optional<PrivateFileSystem> fileSystem = {};   // the folder is the top of one
    };

    // The content must always be newContent, so only rows whose save succeeds set kept.
    void expectKept (const FileState& before, const FileState& after, Kept kept)
    {
        EXPECT_EQ (after.content, newContent);
        EXPECT_EQ (after.permissions, before.permissions);
        EXPECT_EQ (after.owner, before.owner);
        EXPECT_EQ (after.group, before.group);
        EXPECT_EQ (after.attributes, before.attributes);

        // sameFile needs the inode to stay; replacement needs it to change, which shows that the
        // old inode's permissions, owner and attributes were carried over.
        if (kept == Kept::sameFile)
            EXPECT_EQ (after.inode, before.inode) << "written in place";
        else
            EXPECT_NE (after.inode, before.inode) << "replaced";
    }

    /** Runs the rows, and adds the names of the rows that this machine cannot set up to
        skippedRows. Given the kernel's own way to write the file (redirectAs...), each
        row's outcome must be the kernel's answer too, in a twin of the row's folder
        that was prepared the same way (not for rows on a file system of their own). */
    void runSaveCases (const std::vector<SaveCase>& cases, SaveFunction saveFile, std::vector<std::string>& skippedRows,
                       SaveFunction askTheKernel = nullptr)
    {
        TemporaryFolder temporary;
        // Open to everyone, so a save run as another user reaches its row's folder.
        temporary.openToEveryone();
        const auto user = getUnprivilegedUser();

        for (size_t i = 0; i < cases.size(); ++i)
        {
            auto& c = cases[i];
            SCOPED_TRACE (c.name);
            // Reset for each row; the preparation may set them.
            rowSkipReason.clear();
            // The row's own name, until a preparation calls saveRowAt.
            rowSavedName = c.saved;

            std::unique_ptr<SmallFileSystem> fileSystem;
            std::string folder;

            if (c.fileSystem.has_value())
            {
                // An overlay, or a plain tmpfs optionally with a bind mount inside, as the row
                // asks.
                if (c.fileSystem->overlay)
                    fileSystem = std::make_unique<SmallFileSystem> (SmallFileSystem::Overlay { c.fileSystem->mountOptions });
                else
                    fileSystem = std::make_unique<SmallFileSystem> (c.fileSystem->mountOptions,
                                                                    c.fileSystem->bindSource, c.fileSystem->bindTarget);

                // Marks the row as skipped but goes on, so the folder is still set for the checks
                // below.
                if (! fileSystem->isAvailable())
                    skipRow ("no private mount namespace on this machine: " + fileSystem->getProblem());

                folder = fileSystem->getFolder();

                // The folder belongs to the unprivileged user, since the rows' saves run as that
                // user.
                if (rowSkipReason.empty())
                {
                    ASSERT_EQ (::chown (folder.c_str(), user.uid, user.gid), 0) << folder;
                    ASSERT_EQ (::chmod (folder.c_str(), 0755), 0) << folder;
                }
            }
            else
            {
                // Numbered by row, so each row gets a fresh folder.
                folder = temporary.getPath() + "/" + std::to_string (i);
                makeFolder (folder, user);
            }

            std::string kernelsAnswer;

            // The twin is prepared and written before the row's own folder is prepared, so the
            // kernel answers from the same starting state.
            if (askTheKernel != nullptr && ! c.fileSystem.has_value() && rowSkipReason.empty())
            {
                // Beside the row's folder; rows that check it use folder + "-kernel".
                const auto twin = folder + "-kernel";
                makeFolder (twin, user);
                c.prepare (twin);

                // A twin whose preparation skipped or failed gives no kernel answer.
                if (rowSkipReason.empty() && ! ::testing::Test::HasFatalFailure())
                    kernelsAnswer = askTheKernel ({ twin, nullptr }, rowSavedName, newContent);
            }

            // A row already skipped is not prepared again.
            if (rowSkipReason.empty())
                c.prepare (folder);

            // An ASSERT inside a preparation only leaves that lambda; the fatal failure is caught
            // here and ends every row.
            if (::testing::Test::HasFatalFailure())
                return;

            if (! rowSkipReason.empty())
            {
                std::cout << "row \"" << c.name << "\" skipped: " << rowSkipReason << std::endl;
                skippedRows.push_back (c.name);
                continue;
            }

            // rowSavedName as the preparation left it.
            const auto path = folder + "/" + rowSavedName;
            const auto namesBefore = namesIn (folder);
            // State is taken only when kept is checked, since otherwise the file may not exist.
            const auto before = c.kept != Kept::unchecked ? stateOf (path) : FileState {};

            // The row's saving function runs in the row's folder; its outcome must match the row's
            // string exactly.
            EXPECT_EQ (saveFile ({ folder, fileSystem.get() }, rowSavedName, newContent), c.outcome);

            if (askTheKernel != nullptr && ! c.fileSystem.has_value())
            {
                // Reached only for rows that were not skipped, so the twin was written.
                EXPECT_EQ (kernelsAnswer, c.outcome) << "the kernel's own answer, writing the same file in the same place";
            }

            if (c.kept != Kept::unchecked)
            {
                expectKept (before, stateOf (path), c.kept);
                // Neither a hidden file nor a copy may remain after a successful save.
                EXPECT_EQ (namesIn (folder), namesBefore) << "nothing left behind";
            }

            c.check (folder);
        }
    }

    /** Names the rows that could not run, for a test that then ends as skipped, so that
        the missing cover shows in its result. */
    std::string describeSkippedRows (const std::vector<std::string>& skippedRows)
    {
        // Names quoted one after another, so the skip message shows which cover is missing.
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
    // What a new file gets from open's mode 0666 and the umask: with umask 022, 0644.
    const auto newFileMode = (mode_t) (0666 & ~getUmask());

    // Shared with one other user, who may write it; the group may only read it.
    const auto sharedWithAnotherUser = makeAccessList (06, { { user.uid == 1 ? 2 : 1, 06 } }, 04, 06, 0);

    // Each row runs as the unprivileged user, in a fresh folder that the user owns.
    const std::vector<SaveCase> cases =
    {
        { "a symbolic link to card/target.ini: the link stays and the file it names is replaced",
          [&] (const std::string& folder)
          {
              makeFolder (folder + "/card", user);
              makeFile (folder + "/card/target.ini", oldContent, 0640, user);
              // A relative target, resolved against the link's own folder.
              makeLink ("card/target.ini", folder + "/korvane.ini", user);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              // The link itself is not replaced by a file.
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
              // An absolute second link behind a relative first one; both must stay as they were.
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
              // A refused save leaves the mode untouched too.
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0444u);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "one of two hard links: both names show the new content",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              // A second name for the same inode; a replacement would split the two names apart.
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (contentOf (folder + "/backup.ini"), newContent);
              // Still one inode with two links: the file was written in place.
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_ino, statusOf (folder + "/backup.ini").st_ino);
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_nlink, 2u);
              EXPECT_EQ (namesIn (folder), (Names { "backup.ini", "korvane.ini" }));
          } },

        { "a writable file in a read-only folder is written in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              // No name can be added to a 0555 folder, so no replacement beside the file can be
              // made.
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
              // 100,000 bytes of old content, which the 48 bytes saved in place must cut down to
              // their own length.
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
              // Permissions from the umask, as for any new file, and the saving user as owner.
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
              // The list sets the file's group bits to show its mask.
              setAttribute (folder + "/korvane.ini", accessListName, sharedWithAnotherUser);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              // The group bits show the list's mask.
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0660u);
              // The attribute bytes are compared exactly, so entry order and rights must survive.
              EXPECT_EQ (attributeOf (folder + "/korvane.ini", accessListName), sharedWithAnotherUser);
          },
          Kept::replacement },

        { "a folder's default access list does not reach a file that had none",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0640, user);
              // A default list on the folder would be inherited by any file made there; the
              // replacement must end up with no attributes at all.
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
              // Exactly one attribute, the note, with its value.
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
              // A second name forces a save in place; writing clears the set-ID bits, so they are
              // set again, which shows through the other name.
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (permissionsOf (folder + "/backup.ini"), 06775u); },
          Kept::sameFile },

        { "a path of 4090 bytes, where the hidden file's path would be too long, is replaced through its folder",
          [&] (const std::string& folder)
          {
              const auto name = makeFoldersForPathOfLength (folder, 4090, user);
              makeFile (folder + "/" + name, oldContent, 0644, user);
              // The generated name, relative to the folder, stands in for the empty name that the
              // row gives.
              saveRowAt (name);
          },
          "", "saved",
          [] (const std::string& folder)
          {
              const auto path = folder + "/" + rowSavedName;
              // The saved path is 4090 bytes long, and its folder holds only the file afterwards,
              // so no hidden file was left.
              EXPECT_EQ (path.size(), 4090u);
              EXPECT_EQ (namesIn (getFolderOf (path)), (Names { getNameOf (path) }));
          },
          Kept::replacement },

        { "an append-only folder: written in place, nothing left behind",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              // In an append-only folder names can be added but never removed or renamed over, so
              // the file is written in place.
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
              // Only the new name: no hidden file was made first, since it could never have been
              // removed.
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "a bind-mounted file is written in place",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, user); },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              // The file is bound over host.ini, so both names are one inode; a name that is a
              // mount point cannot be renamed over.
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_ino, statusOf (folder + "/host.ini").st_ino);
              EXPECT_EQ (contentOf (folder + "/host.ini"), newContent);
          },
          Kept::sameFile, PrivateFileSystem { "size=1m", "host.ini", "korvane.ini" } },

        { "a full inode table, with content no larger than the old, is written in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", std::string (4096, '#'), 0644, user);
              // With nr_inodes=8 no new inode can be had, while 48 bytes fit in the 4096-byte
              // file's room.
              fillInodeTable (folder);
          },
          "korvane.ini", "saved",
          [] (const std::string&) {},
          Kept::sameFile, PrivateFileSystem { "size=1m,nr_inodes=8" } },

        { "an empty file with two names on an overlay, which makes no clones, is written in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", "", 0644, user);
              // An empty file with a second name on an overlay that makes no clones, so writing in
              // place is the way left.
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (contentOf (folder + "/backup.ini"), newContent); },
          Kept::sameFile, PrivateFileSystem { "size=1m", "", "", true } },

        { "inode flags no-dump and no-access-time (chattr +d +A) are kept",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              // No-dump and no-access-time, as chattr +d +A sets them; the replacement must carry
              // both.
              skipRowUnless (setInodeFlags (folder + "/korvane.ini", FS_NODUMP_FL | FS_NOATIME_FL));
          },
          "korvane.ini", "saved",
          [] (const std::string& folder)
          {
              // Only these two bits are compared; the file system may add flags of its own.
              EXPECT_EQ (inodeFlagsOf (folder + "/korvane.ini") & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
          },
          Kept::replacement },
    };

    // Rows whose save is watched at its system calls.
    const std::vector<SaveCase> watchedCases =
    {
        { "a folder that the user may write to and search, but not read: the new name is synced all the same",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, user);
              // 0300: write and search, but no read.
              ASSERT_EQ (::chmod (folder.c_str(), 0300), 0);

              if (! SystemCallGate::isAvailable())
                  return skipRow ("system calls cannot be traced here");

              // Matches a successful fsync or syncfs.
              auto syncs = [] (const SystemCallGate::Call& call)
              {
                  return call.atExit && call.returnValue == 0 && (call.number == SYS_fsync || call.number == SYS_syncfs);
              };

              auto nothing = [] (const SystemCallGate::Call&) {};
              // In order: the rename onto korvane.ini returns, then a sync succeeds. The actions
              // do nothing; only the order is checked.
              rowGateSteps = { { SystemCallGate::atExitOf (SYS_renameat2, "korvane.ini"), nothing }, { syncs, nothing } };
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent); },
          Kept::replacement },
    };

    std::vector<std::string> skippedRows;
    // The plain rows first, then the watched row, into one list of skipped rows.
    runSaveCases (cases, saveAsUnprivilegedUser, skippedRows);
    runSaveCases (watchedCases, saveAsUnprivilegedUserWhileAnotherActs, skippedRows);

    // Skipped rows end the test as skipped only where nothing failed, so a skip never hides a
    // failure.
    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
}

TEST (SaveOverAFile, SavesOnDisksThatLackACall)
{
    // A FUSE file system has only the calls that its program provides. The kernel makes
    // no file without a name on one, and a call that the program lacks gives ENOSYS:
    // a second name on kernels before 6.15 (EPERM since), a plain rename, a new file.
    // Save writes as a shell's redirection would: a new file under its own name, an
    // existing one in place.
    const auto user = getUnprivilegedUser();
    // The mode of a file made by open with 0666, less the umask.
    const auto newFileMode = (mode_t) (0666 & ~getUmask());

    using Call = SystemCallGate::Call;
    using Refusals = std::vector<SystemCallGate::Refusal>;

    // openat's flags are its third argument. O_TMPFILE includes the directory bit, so all of its
    // bits are compared.
    const SystemCallGate::Refusal noUnnamedFiles
        { [] (const Call& c) { return c.number == SYS_openat && (c.arguments[2] & O_TMPFILE) == O_TMPFILE; }, EOPNOTSUPP };
    // Any opening that may create a file is refused with ENOSYS.
    const SystemCallGate::Refusal noNewFiles
        { [] (const Call& c) { return c.number == SYS_openat && (c.arguments[2] & O_CREAT) != 0; }, ENOSYS };
    const SystemCallGate::Refusal noSecondNames
        { [] (const Call& c) { return c.number == SYS_linkat; }, ENOSYS };
    // renameat2's flags are its fifth argument; any flag, such as refusing to replace, gives
    // EINVAL.
    const SystemCallGate::Refusal noRenameFlags
        { [] (const Call& c) { return c.number == SYS_renameat2 && c.arguments[4] != 0; }, EINVAL };
    // renameat, and renameat2 without flags, give ENOSYS.
    const SystemCallGate::Refusal noPlainRenames
        { [] (const Call& c) { return c.number == SYS_renameat || (c.number == SYS_renameat2 && c.arguments[4] == 0); }, ENOSYS };

    // Returns a preparation that makes the old file where asked and hands the refusals to the
    // row's gate.
    auto onDiskWithout = [user] (Refusals refusals, bool withOldFile)
    {
        return [refusals, withOldFile, user] (const std::string& folder)
        {
            if (! SystemCallGate::isAvailable() || ! SystemCallGate::canRefuseCalls())
                return skipRow ("system calls cannot be refused here");

            if (withOldFile)
                makeFile (folder + "/korvane.ini", oldContent, 0640, user);

            // Taken by saveWhileAnotherActs for this row, then cleared.
            rowGateRefusals = refusals;
        };
    };

    // Exactly one name, holding the new content: no failed attempt left a hidden file.
    auto expectOnlyTheSavedFile = [] (const std::string& folder)
    {
        EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
        EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
    };

    // Each row takes away the calls that some ways of saving need, leaving one way that works.
    const std::vector<SaveCase> cases =
    {
        { "a new file, on a disk that gives no second names (ENOSYS) and cannot refuse to replace in a rename: made "
          "under its own name",
          onDiskWithout ({ noUnnamedFiles, noRenameFlags, noSecondNames }, false),
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              expectOnlyTheSavedFile (folder);
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), newFileMode);
          } },

        { "a file, on a disk that cannot rename (ENOSYS): written in place",
          onDiskWithout ({ noUnnamedFiles, noRenameFlags, noPlainRenames }, true),
          "korvane.ini", "saved", expectOnlyTheSavedFile, Kept::sameFile },

        { "a file, on a disk that makes no new files (ENOSYS): written in place",
          onDiskWithout ({ noUnnamedFiles, noNewFiles }, true),
          "korvane.ini", "saved", expectOnlyTheSavedFile, Kept::sameFile },
    };

    std::vector<std::string> skippedRows;
    // Refusals only work through the gate, so every row goes through
    // saveAsUnprivilegedUserWhileAnotherActs.
    runSaveCases (cases, saveAsUnprivilegedUserWhileAnotherActs, skippedRows);

    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
}

TEST (SaveOverAFile, KeepsAnotherUsersFileWhereTheSystemAllows)
{
    // Only root can make files owned by root or by another user.
    if (! isRunningAsRoot())
        GTEST_SKIP() << "making another user's file needs root";

    const auto nobody = getUnprivilegedUser();
    const TestUser root { 0, 0 };
    // Owner root, group nobody's: mode 0664 lets nobody write through the group.
    const TestUser rootInNobodysGroup { 0, nobody.gid };

    // As an administrator shares a log: root:adm, 0640, and nobody may write it too.
    constexpr gid_t admGroup = 4;
    // Owner root, group adm.
    const TestUser admFile { 0, admGroup };
    // Owner rw, nobody rw, group r, mask rw, others nothing: nobody may write only through the
    // list.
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
              // Owner, group and mode unchanged; a replacement made by an ordinary user would have
              // belonged to nobody.
              EXPECT_EQ (info.st_uid, root.uid);
              EXPECT_EQ (info.st_gid, nobody.gid);
              EXPECT_EQ (info.st_mode & 07777, 0664u);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "owned by root and group adm, writable through its access list",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0640, admFile);
              // The list must survive a save in place byte for byte.
              setAttribute (folder + "/korvane.ini", accessListName, sharedWithNobody);
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder) { EXPECT_EQ (attributeOf (folder + "/korvane.ini", accessListName), sharedWithNobody); },
          Kept::sameFile },

        { "owned by another user and not writable through its group",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, rootInNobodysGroup); },
          "korvane.ini", "Permission denied",
          [&] (const std::string& folder) { EXPECT_EQ (contentOf (folder + "/korvane.ini"), oldContent); } },
    };

    std::vector<std::string> skippedRows;
    // Saved as nobody while the test runs as root.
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
              // Root's replacement takes the old owner, group and mode.
              EXPECT_EQ (info.st_mode & 07777, 0640u);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
          } },

        { "a file capability, saved by root",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0755, root);
              // A capability on a root-owned file; only root may set one.
              setAttribute (folder + "/korvane.ini", capabilityName, bindServiceCapability);
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (attributeOf (folder + "/korvane.ini", capabilityName), bindServiceCapability); },
          Kept::replacement },

        { "a file capability is set again after writing in place",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0755, root);
              setAttribute (folder + "/korvane.ini", capabilityName, bindServiceCapability);
              // A second name forces a save in place; writing clears the capability, so it is set
              // again.
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          "korvane.ini", "saved",
          [] (const std::string& folder) { EXPECT_EQ (attributeOf (folder + "/backup.ini", capabilityName), bindServiceCapability); },
          Kept::sameFile },

        { "owned by root and group adm, with an access list, saved by root",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0640, admFile);
              setAttribute (folder + "/korvane.ini", accessListName, sharedWithNobody);
              // A trusted attribute, which only root can read or set; the replacement must carry
              // it too.
              setAttribute (folder + "/korvane.ini", "trusted.origin", "hall");
          },
          "korvane.ini", "saved",
          [&] (const std::string& folder)
          {
              // Members of adm may still only read it, and nobody may still write it.
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0660u);
              EXPECT_EQ (attributeOf (folder + "/korvane.ini", accessListName), sharedWithNobody);
          },
          Kept::replacement },
    };

    // Saved with root's rights directly.
    runSaveCases (savedByRoot, saveAsThisProcess, skippedRows);

    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
}

TEST (SaveOverAFile, AFullDiskFailsWithItsReasonAndChangesNothing)
{
    // A real file system that fills up: a 64 KiB tmpfs of this test's own.
    SmallFileSystem disk (64 * 1024);

    // The tmpfs needs a private mount namespace; without one the test cannot run.
    if (! disk.isAvailable())
        GTEST_SKIP() << "no private mount namespace on this machine: " << disk.getProblem();

    const auto folder = disk.getFolder();
    // Files owned by the test's own user.
    const auto me = TestUser { ::geteuid(), ::getegid() };

    // 8192 bytes, two 4096-byte blocks that later hold the short new content in place.
    const std::string largeOldContent (8192, '#');

    makeFile (folder + "/korvane.ini", oldContent, 0644, me);
    makeFile (folder + "/large.ini", largeOldContent, 0644, me);
    makeFile (folder + "/linked.ini", oldContent, 0644, me);
    // linked.ini gets a second name, so its save is written in place.
    ASSERT_EQ (::link ((folder + "/linked.ini").c_str(), (folder + "/backup.ini").c_str()), 0);

    // Fill the disk.
    {
        // 64 blocks of 4 KiB would be 256 KiB, four times the disk. The loop stops at the first
        // failed write, and flushing each block makes that failure show there.
        std::ofstream filler (folder + "/filler", std::ios::binary);
        const std::string block (4096, 'f');

        for (int i = 0; i < 64 && filler.write (block.data(), (std::streamsize) block.size()); ++i)
            filler.flush();
    }

    const auto filled = namesIn (folder);
    // Filling made only the filler.
    ASSERT_EQ (filled, (Names { "backup.ini", "filler", "korvane.ini", "large.ini", "linked.ini" }));

    // 20,000 bytes: larger than any old file, so none of the three saves fits.
    const std::string largerContent (20000, '#');

    struct Case { const char* name; const char* saved; };

    // The three ways a save can go: a replacement, a write in place and a new file.
    for (auto c : { Case { "replacing the file", "korvane.ini" },
                    Case { "writing in place, as for a file with two names", "linked.ini" },
                    Case { "a new file", "new.ini" } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (save (folder + "/" + c.saved, largerContent), "No space left on device");
        // A failed save leaves nothing behind, not even a hidden file.
        EXPECT_EQ (namesIn (folder), filled);
    }

    EXPECT_EQ (contentOf (folder + "/korvane.ini"), oldContent);
    EXPECT_EQ (contentOf (folder + "/linked.ini"), oldContent);
    EXPECT_EQ (contentOf (folder + "/backup.ini"), oldContent);
    EXPECT_EQ (contentOf (folder + "/large.ini"), largeOldContent);

    // New content that fits in the old file's room is written in place, though no
    // hidden file can be filled.
    const auto largeInode = statusOf (folder + "/large.ini").st_ino;
    // 48 bytes fit in large.ini's own blocks.
    EXPECT_EQ (save (folder + "/large.ini", newContent), "saved");
    EXPECT_EQ (contentOf (folder + "/large.ini"), newContent);
    // The same inode: written in place, since no hidden file could be made.
    EXPECT_EQ (statusOf (folder + "/large.ini").st_ino, largeInode);
    EXPECT_EQ (namesIn (folder), filled);

    // With room again, the same saves succeed.
    ASSERT_EQ (::unlink ((folder + "/filler").c_str()), 0);
    EXPECT_EQ (save (folder + "/korvane.ini", largerContent), "saved");
    EXPECT_EQ (save (folder + "/linked.ini", largerContent), "saved");
    // backup.ini shares linked.ini's inode, so it shows the content saved in place.
    EXPECT_EQ (contentOf (folder + "/backup.ini"), largerContent);
}

//==============================================================================
TEST (ReadAFile, AnythingButARegularFileIsRefusedAtOnce)
{
    // A fresh folder for every kind of special file.
    TemporaryFolder temporary;
    const auto folder = temporary.getPath();

    // Whatever waits here for good is freed by the pipe's and the terminal's
    // watchdogs, so a regression fails the test instead of hanging it.
    NamedPipe pipe (folder + "/pipe.ini", longWaitMs());
    PseudoTerminal terminal (longWaitMs());
    ASSERT_TRUE (pipe.isValid());
    ASSERT_TRUE (terminal.isValid());

    const auto socketPath = folder + "/socket.ini";
    // Binding a Unix socket leaves a socket file at socketPath.
    const auto socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies at most sun_path's size less one byte, so the zeroed address keeps its ending zero.
    socketPath.copy (address.sun_path, sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    // A link to the pipe must be refused like the pipe itself.
    ASSERT_EQ (::symlink ((folder + "/pipe.ini").c_str(), (folder + "/link-to-pipe.ini").c_str()), 0);

    struct Case { std::string path; const char* reason; };

    // The reason strings are compared exactly: special files, a folder, a missing name, and a path
    // that goes through a pipe as if it were a folder.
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

        // Starts with three bytes, so a failure is seen to empty the block.
        juce::MemoryBlock data ("old", 3);
        const auto result = FileAccess::readRegularFile (juce::File (c.path), data, 1000);
        EXPECT_EQ (result.getErrorMessage().toStdString(), c.reason);
        EXPECT_TRUE (data.isEmpty());
    }

    // Neither watchdog had to step in, so no read blocked on the pipe or the terminal.
    EXPECT_FALSE (pipe.wasRescued());
    EXPECT_FALSE (terminal.wasRescued());
    ::close (socket);

    // A regular file is read whole, or up to one byte past the limit.
    makeFile (folder + "/board.ini", oldContent, 0644, { ::geteuid(), ::getegid() });

    // Limits of 1000, 18 (the file's size), 17 and 0. Reading stops at limit + 1 bytes, so 17
    // gives all 18 bytes and 0 gives the first byte, "#", which lets a caller see that the file is
    // over its limit.
    for (size_t limit : { (size_t) 1000, oldContent.size(), oldContent.size() - 1, (size_t) 0 })
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (FileAccess::readRegularFile (juce::File (folder + "/board.ini"), data, limit).wasOk());
        // substr clamps, so a limit at or past the size expects the whole content.
        EXPECT_EQ (data.toString().toStdString(), oldContent.substr (0, limit + 1));
    }
}

//==============================================================================
TEST (SaveOverAFile, HiddenFileNameIsCutAtAWholeCharacter)
{
    // A 200-byte plain ASCII name.
    const std::string ascii200 (200, 'k');
    const std::string euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";   // 3 and 4 bytes

    struct Case { std::string name, prefix; };

    // The prefix is a dot and at most 200 bytes of the name, cut back to the start of a character.
    // 197 'k's and a 3-byte euro make 200 and stay; 198 'k's and the euro would make 201, so the
    // euro goes. The 204-byte ASCII name loses its ".ini", and a short name is kept whole with its
    // extension.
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
        EXPECT_EQ (FileAccess::detail::getHiddenNamePrefix (c.name), c.prefix);
    }
}

//==============================================================================
namespace
{
    /** "the same", or where the content first differs from the expected bytes (large
        contents are not printed whole). */
    std::string compareBytes (const std::string& content, const std::string& expected)
    {
        // Contents are never printed whole, since a 40 MB mismatch would flood the log.
        if (content == expected)
            return "the same";

        // The first differing position; where one content is a prefix of the other, that is the
        // shorter one's length.
        const auto mismatch = std::mismatch (content.begin(), content.end(), expected.begin(), expected.end());
        return std::to_string (content.size()) + " bytes instead of " + std::to_string (expected.size())
                 + ", the first difference at byte " + std::to_string (mismatch.first - content.begin());
    }

    using FileAccess::detail::syncFileSystem;

    juce::uint64 getFreeSpace (const std::string& folder)
    {
        struct statvfs space {};
        EXPECT_EQ (::statvfs (folder.c_str(), &space), 0) << std::strerror (errno);
        // Bytes free to an ordinary user: available blocks times the fragment size.
        return (juce::uint64) space.f_bavail * space.f_frsize;
    }

    /** Adds up to numBytes to the end of the filler: reserved where the file system
        can reserve, written as zeros where it cannot. Returns the number added.
    */
    off_t growFiller (int filler, off_t size, off_t numBytes)
    {
        // Reserves the blocks without writing them, where the file system supports fallocate.
        if (::fallocate (filler, 0, size, numBytes) == 0)
            return numBytes;

        // Any other failure, e.g. no space, adds nothing; only missing support falls back to
        // writing zeros.
        if (errno != EOPNOTSUPP)
            return 0;

        // Zeros are written 64 KiB at a time.
        const std::vector<char> zeros (65536, 0);
        off_t added = 0;

        while (added < numBytes)
        {
            // pwrite at the end of what is already there, so the filler grows by exactly what was
            // written.
            const auto written = ::pwrite (filler, zeros.data(), (size_t) std::min ((off_t) zeros.size(), numBytes - added), size + added);

            // A full disk ends the loop with what was added so far.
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
        // A new filler per row (O_EXCL), so rows never share one.
        const auto filler = ::open ((folder + "/" + fillerName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE (filler, 0) << std::strerror (errno);
        off_t size = 0;

        // A copy-on-write file system knows its free space only roughly: the filler
        // grows in steps, smaller ones as the space runs out.
        for (int step = 0; step < 40; ++step)
        {
            // Synced before the free space is read, so pending writes count in it.
            syncFileSystem (folder);
            const auto free = getFreeSpace (folder);

            // Done once the free space is within a quarter above the target: for 1 MB, at 1.25 MB
            // or less.
            if (free <= numBytesLeft + numBytesLeft / 4)
                break;

            // Tries the whole excess first, then half of it, down to one 4 KiB block: with 5 MB
            // free and 1 MB wanted, 4 MB, then 2 MB, then 1 MB, until one attempt adds something.
            for (auto more = (off_t) (free - numBytesLeft); more >= 4096; more /= 2)
            {
                const auto added = growFiller (filler, size, more);
                size += added;

                if (added > 0)
                    break;
            }
        }

        // Root may also take the blocks kept for root, and on a disk of small blocks
        // the last few go one by one.
        if (numBytesLeft == 0)
            for (off_t step : { 4096, 1024 })
                for (off_t added; (added = growFiller (filler, size, step)) > 0;)
                    size += added;

        ::close (filler);
        // Synced again, so the next save sees the disk as full as the file system counts it.
        syncFileSystem (folder);
    }

    /** Fills the file system with small files, in a folder of their own, until it
        takes no more.
    */
    void fillWithSmallFiles (const std::string& folder, const std::string& prefix)
    {
        // One fill folder shared by every row; an earlier row may already have made it.
        const auto fill = folder + "/fill";
        ASSERT_TRUE (::mkdir (fill.c_str(), 0755) == 0 || errno == EEXIST) << std::strerror (errno);
        // 3000-byte files, each less than one 4 KiB block.
        const std::string content (3000, 'f');

        for (int i = 0;; ++i)
        {
            // The prefix keeps each row's files apart, so O_EXCL never meets an earlier row's
            // name.
            const auto file = ::open ((fill + "/" + prefix + std::to_string (i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (file < 0)
                break;

            const auto written = ::write (file, content.data(), content.size());
            ::close (file);

            // A short write means the disk is full.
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
        // How the row's file shares its blocks: not at all, with a second name, or with a copy
        // made through FICLONE.
        enum class Sharing { singleName, hardLink, reflinkedCopy };

        enum class Expected
        {
            written,          // the new content fits
            intact,           // it cannot fit: the save fails
            writtenOrIntact   // either, but nothing in between
        };

        // One save over one file of its own on the disk.
        struct Row
        {
            const char* name;
            // Size of the old content in bytes.
            size_t oldSize;
            Sharing sharing;
            juce::uint64 bytesLeft;      // free when the save starts; 0: not one more block
            // Size of the content saved over it.
            size_t newSize;
            // What the save may do on this disk.
            Expected expected;
            mode_t mode = 0644;
            bool savedByOwner = false;                // an ordinary user owns the file and saves it
            const std::string* capability = nullptr;  // the file's capability, if any
            bool oneHole = false;                     // the old content is a hole that reads as zeros
        };

        // Also the name of the test instance.
        const char* name;
        // The file system type, size and format options of the disk image.
        SmallFileSystem::Image image;
        // Fill with small files instead of one filler, where the file system counts its free space
        // too roughly for fillLeaving.
        bool filledWithSmallFiles;
        // Run in order on the same disk; each row fills what is left before it saves.
        std::vector<Row> rows;
    };

    constexpr size_t kilobyte = 1024, megabyte = 1024 * 1024;
    using Sharing = FullDisk::Sharing;
    using Expected = FullDisk::Expected;

    // A row expects written where the new content fits in the old file's own blocks, intact where
    // it needs blocks the full disk lacks, and either where the file system's counting cannot tell
    // beforehand. E.g. on xfs with 1 MB free, 39,999,000 bytes over a 40,000,000-byte file fit in
    // its own room.
    const FullDisk fullDisks[] =
    {
        // No fallocate for the files of ext2 and ext3.
        { "ext3", { "ext3", 16 * megabyte, { "-b", "4096" } }, false,
          { { "1 MB free: a 4 MB file of a single name, saved with 6 MB",   4 * megabyte, Sharing::singleName, megabyte, 6 * megabyte, Expected::writtenOrIntact },
            { "1 MB free: a 4 MB file with two names, saved with 6 MB",     4 * megabyte, Sharing::hardLink,   megabyte, 6 * megabyte, Expected::writtenOrIntact },
            { "full: a 4000-byte file saved with 6000 bytes",               4000,         Sharing::singleName, 0,        6000,         Expected::writtenOrIntact },
            { "full: a 4000-byte file saved with 3000 bytes",               4000,         Sharing::singleName, 0,        3000,         Expected::written } } },

        // A write is refused where its first page needs a block, and the kernel takes
        // the set-ID bits and the capability as the write starts, before it fails.
        { "ext4", { "ext4", 16 * megabyte, { "-b", "4096" } }, false,
          { { "1 MB free: an 8 MB file that is one hole, with two names, saved with 6 MB",
              8 * megabyte, Sharing::hardLink, megabyte, 6 * megabyte, Expected::intact, 0644, false, nullptr, true },
            { "full: a set-user-ID file with two names, saved by its owner with a growing content",
              4000, Sharing::hardLink, 0, 6000, Expected::intact, 04755, true },
            { "full: a set-user-ID file with two names that fills its last block, saved by its owner with a growing content",
              4096, Sharing::hardLink, 0, 6000, Expected::intact, 04755, true } } },

        { "ext4With1KiBBlocks", { "ext4", 16 * megabyte, { "-b", "1024" } }, false,
          { { "full: a set-user-ID file with two names, 3000 bytes, saved by its owner with 9000 bytes",
              3000, Sharing::hardLink, 0, 9000, Expected::intact, 04755, true },
            { "full: root's file with a capability and two names, 3072 bytes, saved with 9000 bytes",
              3072, Sharing::hardLink, 0, 9000, Expected::intact, 0755, false, &rawNetworkCapability } } },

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

    // gtest prints a parameter through PrintTo; the name alone keeps failure messages short.
    void PrintTo (const FullDisk& disk, std::ostream* out)
    {
        *out << disk.name;
    }

    // Each FullDisk runs as one instance of the parameterized test.
    struct AFullDisk  : public ::testing::TestWithParam<FullDisk> {};
}

TEST_P (AFullDisk, NeverCostsTheOldFile)
{
    // A save that cannot finish must change nothing: content, size, mode, attributes
    // and other names.
    auto& disk = GetParam();
    // A formatted image of the disk's type, mounted privately.
    SmallFileSystem fileSystem (disk.image);

    if (! fileSystem.isAvailable())
        GTEST_SKIP() << disk.name << ": " << fileSystem.getProblem();

    const auto me = TestUser { ::geteuid(), ::getegid() };
    const auto folder = fileSystem.getFolder();
    // Row 2's files are folder/2.ini, folder/2-other.ini and folder/2-copy.ini.
    auto pathOf = [&] (size_t row, const char* suffix = "") { return folder + "/" + std::to_string (row) + suffix + ".ini"; };

    // Every row's file is made while there is room.
    for (size_t i = 0; i < disk.rows.size(); ++i)
    {
        auto& row = disk.rows[i];
        const auto path = pathOf (i);

        // A file of oldSize made by truncate alone is one hole: it reads as zeros and holds no
        // blocks.
        if (row.oneHole)
        {
            makeFile (path, "", row.mode, me);
            ASSERT_EQ (::truncate (path.c_str(), (off_t) row.oldSize), 0) << std::strerror (errno);
        }
        else
        {
            // savedByOwner rows belong to the unprivileged user, who saves them below.
            makeFile (path, std::string (row.oldSize, 'o'), row.mode, row.savedByOwner ? getUnprivilegedUser() : me);
        }

        if (row.capability != nullptr)
        {
            // Set through the path; only root may set a capability.
            ASSERT_EQ (::setxattr (path.c_str(), capabilityName, row.capability->data(), row.capability->size(), 0), 0)
                << std::strerror (errno);
        }

        if (row.sharing != Sharing::singleName)
        {
            // The second name, for hardLink and reflinkedCopy rows.
            ASSERT_EQ (::link (path.c_str(), pathOf (i, "-other").c_str()), 0) << std::strerror (errno);
        }

        if (row.sharing == Sharing::reflinkedCopy)
        {
            const auto source = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
            const auto copy = ::open (pathOf (i, "-copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // The copy shares the original's blocks until one of them is written.
            ASSERT_EQ (::ioctl (copy, FICLONE, source), 0) << std::strerror (errno);
            ::close (source);
            ::close (copy);
        }
    }

    // Every file exists before any filling, so each row's file got its blocks while there was
    // room.
    for (size_t i = 0; i < disk.rows.size(); ++i)
    {
        auto& row = disk.rows[i];
        SCOPED_TRACE (row.name);

        // The disk is filled again before each row, since the previous row's save may have freed
        // or used space.
        if (disk.filledWithSmallFiles)
            fillWithSmallFiles (folder, std::to_string (i) + "-");
        else
            fillLeaving (folder, row.bytesLeft, "filler-" + std::to_string (i));

        const auto path = pathOf (i), other = pathOf (i, "-other"), copy = pathOf (i, "-copy");
        // The bytes expected when the save fails: 'o's, or zeros for a hole.
        const std::string oldBytes (row.oldSize, row.oneHole ? '\0' : 'o'), newBytes (row.newSize, 'n');
        const auto before = stateOf (path);
        const auto namesBefore = namesIn (folder);

        // The owner saves from inside the disk's namespace; other rows save as this process.
        const auto outcome = row.savedByOwner ? saveAsUnprivilegedUser ({ folder, &fileSystem }, getNameOf (path), newBytes)
                                              : save (path, newBytes);

        // Written whole, or not at all.
        const bool saved = outcome == "saved";
        // The only failure allowed is a full disk.
        EXPECT_TRUE (saved || outcome == "No space left on device") << outcome;
        // A row that expects written must succeed.
        EXPECT_TRUE (saved || row.expected != Expected::written) << "the new content fits in the old file's room";
        // A row that expects intact must fail.
        EXPECT_TRUE (! saved || row.expected != Expected::intact) << "the new content cannot fit";

        const auto after = stateOf (path);
        // Every byte is compared, so nothing halfway between old and new may remain.
        EXPECT_EQ (compareBytes (after.content, saved ? newBytes : oldBytes), "the same");
        EXPECT_EQ (after.permissions, before.permissions);
        EXPECT_EQ (after.owner, before.owner);
        EXPECT_EQ (after.attributes, before.attributes);

        // A failed save, or one over a shared file, must keep the inode; only a file of a single
        // name may be replaced.
        if (! saved || row.sharing != Sharing::singleName)
        {
            EXPECT_EQ (after.inode, before.inode);
        }

        if (row.sharing != Sharing::singleName)
        {
            // The second name shows whatever the file now holds.
            EXPECT_EQ (compareBytes (contentOf (other), saved ? newBytes : oldBytes), "the same");
        }

        if (row.sharing == Sharing::reflinkedCopy)
        {
            // The copy is never touched by a save of its original.
            EXPECT_EQ (compareBytes (contentOf (copy), oldBytes), "the same");
        }

        EXPECT_EQ (namesIn (folder), namesBefore) << "nothing left behind";
    }
}

// Names each instance after its disk, e.g. SaveOverAFile/AFullDisk.NeverCostsTheOldFile/xfs.
INSTANTIATE_TEST_SUITE_P (SaveOverAFile, AFullDisk, ::testing::ValuesIn (fullDisks),
                          [] (const ::testing::TestParamInfo<FullDisk>& tested) { return std::string (tested.param.name); });

TEST (SaveOverAFile, SaysWhereItKeptTheOldContentThatCouldNotBePutBack)
{
    // On a disk that clones, a file with two names is written in place through a clone
    // of its new content, and its old content is kept in a clone. Here the disk takes
    // the first clone, then refuses the others: the new content's (no room) and the
    // putting back of the old content. The old content is then kept beside the file.
    SmallFileSystem fileSystem (SmallFileSystem::Image { "btrfs", 160 * megabyte });

    if (! fileSystem.isAvailable())
        GTEST_SKIP() << fileSystem.getProblem();

    if (! SystemCallGate::canRefuseCalls())
        GTEST_SKIP() << "system calls cannot be refused here";

    const auto folder = fileSystem.getFolder();
    const auto me = TestUser { ::geteuid(), ::getegid() };
    makeFile (folder + "/korvane.ini", oldContent, 0644, me);
    // A second name, so the save writes in place through clones.
    ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0) << std::strerror (errno);

    // ioctl's request is its second argument.
    auto isClone = [] (const SystemCallGate::Call& call) { return call.number == SYS_ioctl && call.arguments[1] == FICLONE; };
    int numClones = 0;

    // The counter runs inside the predicate, so every clone call counts: the first passes, each
    // later one gets ENOSPC.
    SystemCallGate gate ({}, { { [&] (const SystemCallGate::Call& call) { return isClone (call) && ++numClones > 1; }, ENOSPC } });
    const auto outcome = gate.run ([&] { return save (folder + "/korvane.ini", newContent); });

    // The first clone call passed; the second and third were refused.
    EXPECT_EQ (numClones, 3);
    // The reason names where the old content is kept, and the suffix says that the file may have
    // changed.
    EXPECT_EQ (outcome, "No space left on device. Its old content is kept in \"" + folder + "/korvane.ini.old\". (file changed)");
    EXPECT_EQ (contentOf (folder + "/korvane.ini.old"), oldContent);
    // The kept copy is the only name added.
    EXPECT_EQ (namesIn (folder), (Names { "backup.ini", "korvane.ini", "korvane.ini.old" }));
}

TEST (SaveOverAFile, SavesAtOnceNeverMixTwoVersions)
{
    // A file with two names is written in place; four saves start together, again and
    // again, and the file must always hold one of them whole.
    SmallFileSystem disk ("size=8m");

    if (! disk.isAvailable())
        GTEST_SKIP() << "no private mount namespace on this machine: " << disk.getProblem();

    // On a private 8 MB tmpfs.
    const auto path = disk.getFolder() + "/korvane.ini";
    makeFile (path, oldContent, 0644, { ::geteuid(), ::getegid() });
    // A second name forces every save to write in place.
    ASSERT_EQ (::link (path.c_str(), (disk.getFolder() + "/backup.ini").c_str()), 0);

    // Four lengths from 300,000 bytes down to 100, each of one letter, so any mix of two saves
    // shows as a length or letter that matches none.
    const std::vector<std::string> versions { std::string (300000, 'a'), std::string (70000, 'b'),
                                              std::string (9000, 'c'), std::string (100, 'd') };
    // 200 rounds of four simultaneous saves.
    constexpr int numRounds = 200;

    for (int round = 0; round < numRounds; ++round)
    {
        // A start barrier: each thread counts itself in, then spins until all four have, so the
        // saves start together.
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

        // A save may find the file held by another and give busyReason; any other outcome fails.
        for (auto& outcome : outcomes)
            EXPECT_TRUE (outcome == "saved" || outcome == FileAccess::busyReason) << outcome;

        const auto content = contentOf (path);

        // The content must equal one version whole; the first round that breaks this stops the
        // loop.
        if (std::find (versions.begin(), versions.end(), content) == versions.end())
        {
            ADD_FAILURE() << "round " << round << ": the file holds " << content.size() << " bytes, of no one version";
            break;
        }
    }
}

namespace
{
    /** The descriptor of the lease that a lease holder gives up when asked. */
    int leaseToGiveUp = -1;

    // A signal handler takes only the signal number, so the descriptor waits in leaseToGiveUp.
    void giveUpLease (int)
    {
        ::fcntl (leaseToGiveUp, F_SETLEASE, F_UNLCK);
    }

    /** Another program that holds a lock, or a lease, on a file until it lets go of it. */
    class LockHolder  : public HeldChild
    {
    public:
        enum class Kind
        {
            flock,          // as flock(1) takes
            recordLock,     // as fcntl and lockf take
            lease,          // a read lease, as a file server takes, kept when another program asks for it
            leaseGivenUp    // a read lease, given up as soon as another program asks for it
        };

        // HeldChild takes a function that takes the hold and returns true, or returns false with
        // the reason in problem.
        LockHolder (const std::string& path, Kind kind)
            : HeldChild ([&] (std::string& problem)
                         {
                             if (kind == Kind::flock || kind == Kind::recordLock)
                             {
                                 // Opened for writing, which lockf's exclusive lock requires;
                                 // flock would not need it.
                                 const auto file = ::open (path.c_str(), O_RDWR | O_CLOEXEC);

                                 if (file >= 0 && (kind == Kind::flock ? ::flock (file, LOCK_EX) == 0
                                                                       : ::lockf (file, F_LOCK, 0) == 0))
                                     return true;
                             }
                             else
                             {
                                 // The system asks the holder to give a lease up with SIGIO.
                                 std::signal (SIGIO, kind == Kind::lease ? SIG_IGN : giveUpLease);
                                 // A read lease can only be taken on a file opened read-only.
                                 leaseToGiveUp = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

                                 // F_RDLCK asks for a read lease.
                                 if (leaseToGiveUp >= 0 && ::fcntl (leaseToGiveUp, F_SETLEASE, F_RDLCK) == 0)
                                     return true;
                             }

                             // errno of the open, lock or lease that failed.
                             problem = std::strerror (errno);
                             return false;
                         })
        {
        }
    };
}

TEST (SaveOverAFile, AFileThatAnotherProgramKeepsLockedIsLeftAsItWas)
{
    // Both ways of saving wait a short while for another program's lock, of either
    // kind, or its lease, then fail and change nothing; once the lock is gone, the
    // file is saved.
    struct Case
    {
        const char* name;
        bool hardLinked;
        LockHolder::Kind kind;
        const char* whileHeld;   // what a save gives while the other program holds the file
    };

    // Five of the holds make the save give up; only a lease that is given up on request lets it
    // finish.
    const Case cases[] =
    {
        { "flock on a file of a single name",         false, LockHolder::Kind::flock,        FileAccess::busyReason },
        { "flock on a file with two names",           true,  LockHolder::Kind::flock,        FileAccess::busyReason },
        { "a record lock on a file of a single name", false, LockHolder::Kind::recordLock,   FileAccess::busyReason },
        { "a record lock on a file with two names",   true,  LockHolder::Kind::recordLock,   FileAccess::busyReason },
        { "a lease that is kept",                     false, LockHolder::Kind::lease,        FileAccess::busyReason },
        { "a lease on a file with two names that is given up when asked",
                                                      true,  LockHolder::Kind::leaseGivenUp, "saved" },
    };

    std::vector<std::string> skippedRows;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A fresh folder for each case.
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
            // Scoped to this block, so the save after the block runs once the holder is gone.
            LockHolder holder (path, c.kind);

            // Leases can be turned off (fs.leases-enable).
            if (! holder.isHolding() && (c.kind == LockHolder::Kind::lease || c.kind == LockHolder::Kind::leaseGivenUp))
            {
                std::cout << "row \"" << c.name << "\" skipped: no lease: " << holder.getAnswer() << std::endl;
                skippedRows.push_back (c.name);
                continue;
            }

            // A lock of either kind must be held, or the row proves nothing.
            ASSERT_TRUE (holder.isHolding()) << holder.getAnswer();

            EXPECT_EQ (save (path, newContent), c.whileHeld);

            // A refused save must leave content, inode, mode and names as they were.
            if (std::string (c.whileHeld) != "saved")
            {
                const auto after = stateOf (path);
                EXPECT_EQ (after.content, oldContent);
                EXPECT_EQ (after.inode, before.inode);
                EXPECT_EQ (after.permissions, before.permissions);
                EXPECT_EQ (namesIn (folder), namesBefore);
            }
        }

        // Once the hold is gone, the same save succeeds.
        EXPECT_EQ (save (path, newContent), "saved");
        EXPECT_EQ (contentOf (path), newContent);
        EXPECT_EQ (namesIn (folder), namesBefore);
    }

    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
}

//==============================================================================
namespace
{
    /** Holds up each opening of a file in the folder until it has answered it, and
        runs the action once, while the first file that the predicate picks (by its
        name) is being opened: so that a test can act as another program at a chosen
        moment of a save. The action gets the file being opened, as a descriptor of
        its own, and the process that opens it. Only root may watch openings.

        A file made without a name shows as "#" and its inode number.
    */
    class OpeningGate
    {
    public:
        using Predicate = std::function<bool (const std::string& name)>;
        using Action = std::function<void (int openedFile, pid_t opener)>;

        // FAN_CLASS_CONTENT permission events let this gate hold each opening until it answers;
        // FAN_EVENT_ON_CHILD extends the mark to the files in the folder.
        OpeningGate (const std::string& folder, Predicate predicateToUse, Action actionToRun)
            : predicate (std::move (predicateToUse)), action (std::move (actionToRun))
        {
            // Each event carries a descriptor of the file, opened read-only.
            group = ::fanotify_init (FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);

            if (group < 0)
            {
                problem = std::string ("openings cannot be watched here: ") + std::strerror (errno);
                return;
            }

            // Any failure leaves problem set and no thread, so isAvailable is false and the
            // destructor has nothing to join.
            if (::fanotify_mark (group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0
                 || ::pipe2 (stop, O_CLOEXEC) != 0)
            {
                problem = std::string ("openings cannot be watched here: ") + std::strerror (errno);
                return;
            }

            // The thread answers openings until the stop pipe closes.
            thread = std::thread ([this] { answerOpenings(); });
        }

        ~OpeningGate()
        {
            // Closing the stop pipe's write end wakes the thread's poll, and the thread returns.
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
        // Answers every opening in the folder, and runs the action once, for the first name that
        // the predicate accepts.
        void answerOpenings()
        {
            for (;;)
            {
                pollfd requests[] { { group, POLLIN, 0 }, { stop[0], POLLIN, 0 } };

                // A real poll error ends the thread; an interrupted poll goes on to the checks
                // below.
                if (::poll (requests, 2, -1) < 0 && errno != EINTR)
                    return;

                // Any event on the stop pipe, its closing included, ends the loop.
                if (requests[1].revents != 0)
                    return;

                // Aligned for the event records read into it.
                alignas (fanotify_event_metadata) char buffer[4096];
                auto length = ::read (group, buffer, sizeof (buffer));

                // FAN_EVENT_OK and FAN_EVENT_NEXT walk the records while length still covers a
                // whole one.
                for (auto* event = reinterpret_cast<fanotify_event_metadata*> (buffer);
                     length > 0 && FAN_EVENT_OK (event, length);
                     event = FAN_EVENT_NEXT (event, length))
                {
                    // A record without a descriptor has no file to answer for.
                    if (event->fd < 0)
                        continue;

                    char path[PATH_MAX] {};
                    // The opened file's path, read from its descriptor's link in /proc.
                    const auto pathLength = ::readlink (("/proc/self/fd/" + std::to_string (event->fd)).c_str(), path, sizeof (path) - 1);

                    // Only the name decides: the predicate gets the last part of the path.
                    if (! acted && pathLength > 0 && predicate (getNameOf (std::string (path, (size_t) pathLength))))
                    {
                        // Noted first: an action that kills the opener lets the test go on
                        // before this thread runs again.
                        acted = true;
                        action (event->fd, event->pid);
                    }

                    // Every opening is allowed, acted on or not, so the gate itself never refuses
                    // a save's opening.
                    const fanotify_response response { event->fd, FAN_ALLOW };
                    // The reply's result is not checked; an opening left unanswered stays held
                    // until the group closes.
                    [[maybe_unused]] const auto written = ::write (group, &response, sizeof (response));
                    ::close (event->fd);
                }
            }
        }

        Predicate predicate;
        Action action;
        // The fanotify group, -1 when it could not be made.
        int group = -1;
        // The read end is polled by the thread; closing the write end stops it.
        int stop[2] { -1, -1 };
        std::thread thread;
        // Set on the gate's thread and read by the test's.
        std::atomic<bool> acted { false };
        std::string problem;

        JUCE_DECLARE_NON_COPYABLE (OpeningGate)
    };

    OpeningGate::Predicate named (const std::string& name)
    {
        // Exactly the given name.
        return [name] (const std::string& opened) { return opened == name; };
    }

    /** Any file but the ones named: the first is the save's new file, named or not. */
    OpeningGate::Predicate notNamed (std::vector<std::string> names)
    {
        // Matches the first opening of any other name.
        return [names] (const std::string& opened) { return std::find (names.begin(), names.end(), opened) == names.end(); };
    }

    /** Saves in a child process of this one, which the row may kill; "saved", the
        reason of a failure, or "killed".
    */
    std::string saveInChildProcess (const std::string& path, const std::string& content)
    {
        int output[2];

        // The pipe carries the child's result text.
        if (::pipe2 (output, O_CLOEXEC) != 0)
            return std::string ("no pipe: ") + std::strerror (errno);

        // A forked child, so a row can kill the saver without killing the test.
        const auto child = ::fork();

        if (child == 0)
        {
            ::close (output[0]);
            // _exit skips the exit handlers and destructors, so the child runs none of the
            // parent's cleanup.
            writeToPipe (output[1], save (path, content));
            ::_exit (0);
        }

        ::close (output[1]);
        std::string text;
        // Reads until the child's end of the pipe closes, for 30 seconds at most.
        readUntilClosed ({ { output[0], &text } }, Deadline (30000));
        ::close (output[0]);

        bool killed = false;
        // A failed fork counts as a child that did not finish.
        const auto status = child > 0 ? waitForChild (child, Deadline (30000), killed) : -1;
        // Any status but 0, such as death by SIGKILL, gives "killed".
        return status == 0 ? text : "killed";
    }
}

TEST (SaveOverAFile, KeepsWhatAnotherProgramDoesMeanwhile)
{
    // Another program acts while the save opens a file: the save's own old file, its
    // new one (named or not) or the new file made under its own name. Whatever it
    // did stays as it left it.
    const std::string othersContent = "made by another program\r\n";
    // Files owned by the test's own user.
    const auto me = TestUser { ::geteuid(), ::getegid() };

    // Kept outside the rows so that a lock taken in a preparation lasts through the save; reset
    // after each row.
    std::unique_ptr<LockHolder> othersLock;
    // A descriptor holding a lock on the save's new file, closed after the row.
    int lockOnNewFile = -1;

    struct Case
    {
        const char* name;
        std::function<void (const std::string& folder)> prepare;   // may call skipRow()
        // Which opening sets off the action, chosen by name.
        OpeningGate::Predicate when;
        // The other program's action at that opening.
        std::function<void (const std::string& folder, int openedFile, pid_t opener)> act;
        bool killable;   // the save runs in a child process, which the row may kill
        // Checks the folder and the save's outcome string.
        std::function<void (const std::string& folder, const std::string& outcome)> check;

        // Instead of acting at an opening: the other program's acts at the save's system
        // calls, one after the other; the save then runs in a child process.
        std::function<std::vector<SystemCallGate::Step> (const std::string& folder)> steps = {};

        // The folder is on a disk that cannot swap two names (with steps only).
        bool namesCannotBeSwapped = false;
    };

    // exFAT and FAT, NTFS through FUSE, NFS and SMB shares refuse to swap two names.
    const SystemCallGate::Refusal cannotSwapNames
    {
        [] (const SystemCallGate::Call& call) { return call.number == SYS_renameat2 && (call.arguments[4] & RENAME_EXCHANGE) != 0; },
        EINVAL
    };

    // Moves other.ini onto korvane.ini as the other program; the gate's arguments are not used.
    auto moveOthersFileOntoTheName = [] (const std::string& folder, int, pid_t)
    {
        ::rename ((folder + "/other.ini").c_str(), (folder + "/korvane.ini").c_str());
    };

    // The other program's file is the only name left: the save's new file went, and the old file
    // was replaced by the move.
    auto expectOnlyOthersFile = [&] (const char* reason)
    {
        return [&, reason] (const std::string& folder, const std::string& outcome)
        {
            EXPECT_EQ (outcome, reason);
            EXPECT_EQ (contentOf (folder + "/korvane.ini"), othersContent);
            EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
        };
    };

    const std::string thirdContent = "saved by a third program\r\n";
    const auto nobody = getUnprivilegedUser();

    // A step action that renames the given file onto korvane.ini and requires the rename to work.
    auto moveOntoTheName = [] (const std::string& folder, const char* name)
    {
        return [folder, name] (const SystemCallGate::Call&)
        {
            ASSERT_EQ (::rename ((folder + "/" + name).c_str(), (folder + "/korvane.ini").c_str()), 0) << std::strerror (errno);
        };
    };

    // New content, the given mode and no other name.
    auto expectSavedOver = [&] (mode_t permissions)
    {
        return [&, permissions] (const std::string& folder, const std::string& outcome)
        {
            EXPECT_EQ (outcome, "saved");
            EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
            EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), permissions);
            EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
        };
    };

    // When the save's fsync returns, after it wrote the new content, the owner makes the file
    // 0600.
    auto ownerMakesItPrivate = [] (const std::string& folder)
    {
        return std::vector<SystemCallGate::Step>
        {
            { SystemCallGate::atExitOf (SYS_fsync), [folder] (const SystemCallGate::Call&)
              {
                  ASSERT_EQ (::chmod ((folder + "/korvane.ini").c_str(), 0600), 0) << std::strerror (errno);
              } }
        };
    };

    const std::vector<Case> cases =
    {
        { "on a disk that cannot swap names, the other program moves its own file under the name while the save "
          "writes: its file stays, and the save's new file goes",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, me);
              makeFile (folder + "/other.ini", othersContent, 0644, me);
          },
          {}, {}, false, expectOnlyOthersFile (FileAccess::appearedReason),
          [&] (const std::string& folder)
          {
              // The other file moves onto the name once the save's fsync returns.
              return std::vector<SystemCallGate::Step> { { SystemCallGate::atExitOf (SYS_fsync), moveOntoTheName (folder, "other.ini") } };
          },
          true },

        { "on a disk that cannot swap names, a file of a single name is replaced by a rename",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0640, me); },
          {}, {}, false, expectSavedOver (0640),
          [] (const std::string&) { return std::vector<SystemCallGate::Step>(); },
          true },

        { "the owner makes the file private while the save writes: the new file is private too",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, me); },
          {}, {}, false, expectSavedOver (0600), ownerMakesItPrivate },

        { "on a disk that cannot swap names, the owner makes the file private while the save writes: the new file "
          "is private too",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, me); },
          {}, {}, false, expectSavedOver (0600), ownerMakesItPrivate, true },

        { "another program gives the file a second name while the save writes: both names show the new content",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, me); },
          {}, {}, false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              // Both names show the new content and share one inode.
              EXPECT_EQ (outcome, "saved");
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (contentOf (folder + "/backup.ini"), newContent);
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_ino, statusOf (folder + "/backup.ini").st_ino);
              EXPECT_EQ (namesIn (folder), (Names { "backup.ini", "korvane.ini" }));
          },
          [&] (const std::string& folder)
          {
              auto secondName = [folder] (const SystemCallGate::Call&)
              {
                  // The second name appears once the save's fsync returns.
                  ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0) << std::strerror (errno);
              };

              return std::vector<SystemCallGate::Step> { { SystemCallGate::atExitOf (SYS_fsync), secondName } };
          } },

        { "a link takes the name between the save's look at it and its opening: the link is not followed",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, me);
              makeFile (folder + "/precious.ini", oldContent, 0644, me);
          },
          {}, {}, false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              // The name became a link after the save looked at it, so the save stops with
              // appearedReason and never writes through it.
              EXPECT_EQ (outcome, FileAccess::appearedReason);
              EXPECT_EQ (linkTargetOf (folder + "/korvane.ini"), "precious.ini");
              EXPECT_EQ (contentOf (folder + "/precious.ini"), oldContent);
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini", "precious.ini" }));
          },
          [&] (const std::string& folder)
          {
              auto linkTakesTheName = [folder] (const SystemCallGate::Call&)
              {
                  // Made aside and renamed onto the name, so the name changes in a single step.
                  makeLink ("precious.ini", folder + "/link.ini", TestUser { ::geteuid(), ::getegid() });
                  ASSERT_EQ (::rename ((folder + "/link.ini").c_str(), (folder + "/korvane.ini").c_str()), 0) << std::strerror (errno);
              };

              // Set off when newfstatat on korvane.ini returns, between the save's look at the
              // name and its opening.
              return std::vector<SystemCallGate::Step> { { SystemCallGate::atExitOf (SYS_newfstatat, "korvane.ini"), linkTakesTheName } };
          } },

        { "the other program moves its own file under the name while the save writes, and a third program saves "
          "its own under the name once the save has swapped the names: neither is removed",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, me);
              makeFile (folder + "/other.ini", othersContent, 0644, me);
              makeFile (folder + "/third.ini", thirdContent, 0644, me);
          },
          {}, {}, false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              // The hidden name starts with a dot, so it sorts before korvane.ini.
              const auto names = namesIn (folder);
              ASSERT_EQ (names.size(), 2u) << outcome;
              const auto hidden = folder + "/" + names[0];

              // The outcome names where the other's file went and says that the name holds a later
              // file.
              EXPECT_EQ (outcome, std::string (FileAccess::appearedReason) + " Its file is now \"" + hidden
                                    + "\", and the name holds a file that was put there after that. (file changed)");
              EXPECT_EQ (names[1], "korvane.ini");
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), thirdContent);
              EXPECT_EQ (contentOf (hidden), othersContent);
          },
          [&] (const std::string& folder)
          {
              // The other's file moves onto the name when fsync returns, then the third file once
              // renameat2 has swapped the names.
              return std::vector<SystemCallGate::Step>
              {
                  { SystemCallGate::atExitOf (SYS_fsync),     moveOntoTheName (folder, "other.ini") },
                  { SystemCallGate::atExitOf (SYS_renameat2), moveOntoTheName (folder, "third.ini") },
              };
          } },

        { "the folder turns append-only once the save has swapped the names: the new content is saved, and the old "
          "file is left under its hidden name",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, me); },
          {}, {}, false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              const auto names = namesIn (folder);
              ASSERT_EQ (names.size(), 2u) << outcome;
              const auto hidden = folder + "/" + names[0];

              // The new content is saved; the old file remains under the hidden name reported.
              EXPECT_EQ (outcome, "The new content is saved, but the old file could not be removed: Operation not permitted. "
                                  "It is left as \"" + hidden + "\", which can be deleted. (content saved)");
              EXPECT_EQ (names[1], "korvane.ini");
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              EXPECT_EQ (contentOf (hidden), oldContent);
          },
          [&] (const std::string& folder)
          {
              // At renameat2's exit the folder turns append-only, so the swapped-out old file
              // cannot be removed.
              auto folderTurnsAppendOnly = [folder] (const SystemCallGate::Call&) { skipRowUnless (setAppendOnly (folder)); };
              return std::vector<SystemCallGate::Step> { { SystemCallGate::atExitOf (SYS_renameat2), folderTurnsAppendOnly } };
          } },

        { "the owner removes the set-user-ID bit of a file with two names while root writes it in place: it stays removed",
          [&] (const std::string& folder)
          {
              // nobody's set-user-ID file, to be saved by root.
              makeFile (folder + "/korvane.ini", oldContent, 04755, nobody);
              ASSERT_EQ (::link ((folder + "/korvane.ini").c_str(), (folder + "/backup.ini").c_str()), 0);
          },
          {}, {}, false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              EXPECT_EQ (outcome, "saved");
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), newContent);
              // The owner's removal stays: the bit is not given back.
              EXPECT_EQ (permissionsOf (folder + "/korvane.ini"), 0755u);
              EXPECT_EQ (statusOf (folder + "/korvane.ini").st_uid, nobody.uid);
          },
          [&] (const std::string& folder)
          {
              const auto path = folder + "/korvane.ini";

              auto ownerRemovesTheBit = [path] (const SystemCallGate::Call&)
              {
                  // chmod with the owner's rights; an empty output means it worked.
                  const auto owner = runAsUnprivilegedUser ([&] { return ::chmod (path.c_str(), 0755) == 0 ? "" : std::strerror (errno); });
                  EXPECT_EQ (owner.output, "");
              };

              // Just before the save's pwrite64 runs.
              return std::vector<SystemCallGate::Step> { { SystemCallGate::atEntryOf (SYS_pwrite64), ownerRemovesTheBit } };
          } },

        { "a new file: the other program gives the name to its own file while the save writes",
          [&] (const std::string& folder) { makeFile (folder + "/other.ini", othersContent, 0644, me); },
          notNamed ({ "other.ini" }),
          [] (const std::string& folder, int, pid_t) { ::link ((folder + "/other.ini").c_str(), (folder + "/korvane.ini").c_str()); },
          false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              // The other's file took the name, so the save leaves it there.
              EXPECT_EQ (outcome, FileAccess::appearedReason);
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), othersContent);
              // other.ini and its new name both remain.
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini", "other.ini" }));
          } },

        { "the other program moves its own file under the name while the save writes",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, me);
              makeFile (folder + "/other.ini", othersContent, 0644, me);
          },
          notNamed ({ "korvane.ini", "other.ini" }),
          moveOthersFileOntoTheName, false, expectOnlyOthersFile (FileAccess::appearedReason) },

        { "the other program moves its own file, which it keeps locked, under the name as the save opens the old one",
          [&] (const std::string& folder)
          {
              makeFile (folder + "/korvane.ini", oldContent, 0644, me);
              makeFile (folder + "/other.ini", othersContent, 0644, me);
              // other.ini is locked before it is moved onto the name.
              othersLock = std::make_unique<LockHolder> (folder + "/other.ini", LockHolder::Kind::flock);
              ASSERT_TRUE (othersLock->isHolding()) << othersLock->getAnswer();
          },
          named ("korvane.ini"),
          moveOthersFileOntoTheName, false, expectOnlyOthersFile (FileAccess::busyReason) },

        { "the folder turns append-only after the save looked at it: the hidden file can be neither renamed nor removed",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 0644, me); },
          notNamed ({ "korvane.ini" }),
          [] (const std::string& folder, int, pid_t) { skipRowUnless (setAppendOnly (folder)); },
          false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              const auto names = namesIn (folder);
              // The old file and the hidden replacement that could not be removed.
              ASSERT_EQ (names.size(), 2u);
              const auto hidden = folder + "/" + names[0];

              EXPECT_EQ (outcome, "Operation not permitted. Its hidden replacement \"" + hidden
                                    + "\" could not be removed: Operation not permitted.");
              EXPECT_EQ (names[1], "korvane.ini");
              // The old content survives under its name.
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), oldContent);
          } },

        { "a new file in an append-only folder, which the other program locks as soon as it is made",
          [&] (const std::string& folder) { skipRowUnless (setAppendOnly (folder)); },
          named ("korvane.ini"),
          [&] (const std::string&, int openedFile, pid_t)
          {
              // A descriptor of its own, since the event's descriptor is closed after the answer;
              // the lock stays with it until the row ends.
              lockOnNewFile = ::dup (openedFile);
              ::flock (lockOnNewFile, LOCK_EX);
          },
          false,
          [&] (const std::string& folder, const std::string& outcome)
          {
              // The empty file cannot be removed again, and the result says so.
              EXPECT_EQ (outcome, std::string (FileAccess::busyReason) + " (file changed)");
              // The new, empty file stays, since an append-only folder cannot lose a name.
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" }));
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), "");
          } },

        { "the save is killed while it makes its new file",
          [&] (const std::string& folder) { makeFile (folder + "/korvane.ini", oldContent, 06755, me); },
          notNamed ({ "korvane.ini" }),
          [] (const std::string&, int, pid_t opener) { ::kill (opener, SIGKILL); },
          true,
          [&] (const std::string& folder, const std::string& outcome)
          {
              // SIGKILL ended the save while its new file was being opened.
              EXPECT_EQ (outcome, "killed");
              EXPECT_EQ (namesIn (folder), (Names { "korvane.ini" })) << "nothing left behind";
              // The old content survives the killed save.
              EXPECT_EQ (contentOf (folder + "/korvane.ini"), oldContent);
          } },
    };

    std::vector<std::string> skippedRows;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row starts with no skip reason.
        rowSkipReason.clear();

        TemporaryFolder temporary;
        // Open to everyone, as rows act as other users.
        temporary.openToEveryone();
        // The row's folder is one level down, so it can be made append-only or changed on its own.
        const auto folder = temporary.getPath() + "/card";
        makeFolder (folder, me);
        c.prepare (folder);

        // A fatal assertion in a preparation ends the test.
        if (HasFatalFailure())
            return;

        std::string outcome;

        if (c.steps != nullptr)
        {
            // Steps need tracing; refusing a rename needs more than that.
            if (! SystemCallGate::isAvailable())
                skipRow ("system calls cannot be traced here");
            else if (c.namesCannotBeSwapped && ! SystemCallGate::canRefuseCalls())
                skipRow ("system calls cannot be refused here");

            if (rowSkipReason.empty())
            {
                auto steps = c.steps (folder);
                const auto numSteps = steps.size();
                // Rows on disks that cannot swap names get EINVAL for RENAME_EXCHANGE.
                SystemCallGate gate (std::move (steps), c.namesCannotBeSwapped ? std::vector<SystemCallGate::Refusal> { cannotSwapNames }
                                                                               : std::vector<SystemCallGate::Refusal>());
                outcome = gate.run ([&] { return save (folder + "/korvane.ini", newContent); });
                EXPECT_EQ (gate.getNumStepsTaken(), numSteps);
            }
        }
        else
        {
            // The gate holds openings in the row's folder while the save runs.
            OpeningGate gate (folder, c.when, [&] (int openedFile, pid_t opener) { c.act (folder, openedFile, opener); });

            // Watching openings needs root; without it the whole test is skipped.
            if (! gate.isAvailable())
                GTEST_SKIP() << gate.getProblem();

            // Killable rows save in a child process.
            if (rowSkipReason.empty())
                outcome = c.killable ? saveInChildProcess (folder + "/korvane.ini", newContent)
                                     : save (folder + "/korvane.ini", newContent);

            // The action must have run, or the row proves nothing.
            EXPECT_TRUE (gate.hasActed());
        }

        // A row skipped at any point is reported, not checked.
        if (rowSkipReason.empty())
            c.check (folder, outcome);
        else
            skippedRows.push_back (c.name);

        // Drops any lock the row took, before the next row.
        othersLock.reset();

        if (lockOnNewFile >= 0)
            ::close (lockOnNewFile);

        lockOnNewFile = -1;
    }

    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
}

//==============================================================================
TEST (SaveOverAFile, KeepsTheSystemsRulesForSharedFolders)
{
    // In a folder that everyone may write to (sticky, as /tmp), another user can leave a
    // link or a file for this user to follow or write into. The system protects such
    // folders where fs.protected_symlinks and fs.protected_regular ask it to, and Save
    // keeps the same rules: each row's outcome is Save's and also the kernel's own
    // answer to a shell's redirection into the same path, where the group asks the kernel.
    const auto user = getUnprivilegedUser();
    // The owner of the shared folders.
    const TestUser root { 0, 0 };
    // Another user in the saver's group: uid 1, or 2 where the saver is uid 1.
    const TestUser anotherUser { user.uid == 1 ? 2u : 1u, user.gid };

    // A folder that everyone may write to, as /tmp, and the user's own file elsewhere.
    auto prepareFolders = [&] (const std::string& folder, TestUser fileOwner)
    {
        // 01777: anyone may write, and sticky, like /tmp; owned by root.
        makeFolder (folder + "/shared", root, 01777);
        makeFolder (folder + "/home", fileOwner);
        // The user's own file, outside the shared folder.
        makeFile (folder + "/home/precious.ini", oldContent, 0644, fileOwner);
    };

    auto prepare = [&] (const std::string& folder, TestUser fileOwner, TestUser linkOwner, const char* linkTarget)
    {
        prepareFolders (folder, fileOwner);
        // A link named card.ini in the shared folder, pointing at a file in home.
        makeLink (folder + "/home/" + linkTarget, folder + "/shared/card.ini", linkOwner);
    };

    auto expectRefused = [] (const std::string& folder)
    {
        // Nothing changed: the old content, no new file in home, and only the link in shared.
        EXPECT_EQ (contentOf (folder + "/home/precious.ini"), oldContent);
        EXPECT_EQ (namesIn (folder + "/home"), (Names { "precious.ini" }));
        EXPECT_EQ (namesIn (folder + "/shared"), (Names { "card.ini" }));
    };

    auto expectSaved = [] (const std::string& folder)
    {
        EXPECT_EQ (contentOf (folder + "/home/precious.ini"), newContent);
        // The link still points at the file, which now holds the new content.
        EXPECT_EQ (linkTargetOf (folder + "/shared/card.ini"), folder + "/home/precious.ini");
    };

    // Another user's link to a folder of theirs that the user may write to, in the shared
    // folder: the system checks links only at the end of a path, so a path through this
    // one is followed, also where the user's own link leads there.
    auto prepareLinkOnTheWay = [&] (const std::string& folder)
    {
        makeFolder (folder + "/shared", root, 01777);
        // Another user's folder that anyone may write to.
        makeFolder (folder + "/theirs", anotherUser, 0777);
        // Their link, inside the shared folder, to their own folder.
        makeLink (folder + "/theirs", folder + "/shared/project", anotherUser);
        makeFolder (folder + "/home", user);
        // The user's own link, through the shared folder and on into theirs.
        makeLink ("../shared/project/card.ini", folder + "/home/card.ini", user);
    };

    auto expectSavedThroughTheLink = [] (const std::string& folder)
    {
        // The file was made in their folder.
        EXPECT_EQ (contentOf (folder + "/theirs/card.ini"), newContent);
        EXPECT_EQ (linkTargetOf (folder + "/shared/project"), folder + "/theirs");
    };

    // A file that another user left in a shared folder, which the user may write.
    auto plantFile = [&] (const std::string& folder, mode_t folderMode, TestUser folderOwner, TestUser fileOwner)
    {
        makeFolder (folder + "/shared", folderOwner, folderMode);
        // 0666: anyone may write it, so only the folder's rules can stop the save.
        makeFile (folder + "/shared/card.ini", oldContent, 0666, fileOwner);
    };

    auto expectPlantedFileIs = [] (const std::string& content, uid_t owner)
    {
        return [content, owner] (const std::string& folder)
        {
            EXPECT_EQ (contentOf (folder + "/shared/card.ini"), content);
            EXPECT_EQ (statusOf (folder + "/shared/card.ini").st_uid, owner);
            EXPECT_EQ (namesIn (folder + "/shared"), (Names { "card.ini" }));
        };
    };

    // Owns a sticky folder that the user's group may write: fs.protected_regular at level 1 covers
    // only folders that anyone may write, level 2 also group-writable ones.
    const TestUser rootInTheUsersGroup { 0, user.gid };

    const std::vector<SaveCase> savedByTheUser =
    {
        { "another user's link to the user's file is refused",
          [&] (const std::string& folder) { prepare (folder, user, anotherUser, "precious.ini"); },
          "shared/card.ini", "Permission denied", expectRefused },

        { "another user's link to no file yet makes nothing",
          [&] (const std::string& folder) { prepare (folder, user, anotherUser, "planted.ini"); },
          "shared/card.ini", "Permission denied", expectRefused },

        { "the user's own link is followed",
          [&] (const std::string& folder) { prepare (folder, user, user, "precious.ini"); },
          "shared/card.ini", "saved", expectSaved },

        { "the folder owner's link is followed",
          [&] (const std::string& folder) { prepare (folder, user, root, "precious.ini"); },
          "shared/card.ini", "saved", expectSaved },

        { "another user's link to a folder is followed on the way through the shared folder",
          prepareLinkOnTheWay, "shared/project/card.ini", "saved", expectSavedThroughTheLink },

        { "another user's link to a folder is followed on the way that the user's own link names",
          prepareLinkOnTheWay, "home/card.ini", "saved", expectSavedThroughTheLink },

        { "a file that another user left in a shared folder is not written",
          [&] (const std::string& folder) { plantFile (folder, 01777, root, anotherUser); },
          "shared/card.ini", "Permission denied", expectPlantedFileIs (oldContent, anotherUser.uid) },

        { "the folder owner's file in a shared folder is written",
          [&] (const std::string& folder) { plantFile (folder, 01777, root, root); },
          "shared/card.ini", "saved", expectPlantedFileIs (newContent, root.uid) },

        { "another user's file in a sticky folder that only a group may write to is written at level 1",
          [&] (const std::string& folder) { plantFile (folder, 01770, rootInTheUsersGroup, anotherUser); },
          "shared/card.ini", "saved", expectPlantedFileIs (newContent, anotherUser.uid) },
    };

    const std::vector<SaveCase> savedAtLevelTwo =
    {
        { "another user's file in a sticky folder that only a group may write to is not written at level 2",
          [&] (const std::string& folder) { plantFile (folder, 01770, rootInTheUsersGroup, anotherUser); },
          "shared/card.ini", "Permission denied", expectPlantedFileIs (oldContent, anotherUser.uid) },
    };

    // The name holds nothing when the save first looks at it, and another user plants a
    // link there a moment later: the save never follows what it did not check.
    auto plantLinkMeanwhile = [&] (TestUser fileOwner)
    {
        // Prepares the folders, and plants another user's link to the user's file once the save's
        // openat of card.ini returns having found nothing.
        return [&, fileOwner] (const std::string& folder)
        {
            prepareFolders (folder, fileOwner);

            if (! SystemCallGate::isAvailable())
                skipRow ("system calls cannot be traced here");

            // The step fires when the save's openat of card.ini returns.
            rowGateSteps = { { SystemCallGate::atExitOf (SYS_openat, "card.ini"), [=] (const SystemCallGate::Call&)
                               {
                                   makeLink (folder + "/home/precious.ini", folder + "/shared/card.ini", anotherUser);
                               } } };
        };
    };

    const std::vector<SaveCase> plantedMeanwhile =
    {
        { "another user's link to the user's file, planted after the save found no file of that name, is not followed",
          plantLinkMeanwhile (user), "shared/card.ini", FileAccess::appearedReason, expectRefused },
    };

    // The protections hold for root too, who could otherwise be made to write any file.
    const std::vector<SaveCase> savedByRoot =
    {
        { "another user's link to root's file is refused",
          [&] (const std::string& folder) { prepare (folder, root, anotherUser, "precious.ini"); },
          "shared/card.ini", "Permission denied", expectRefused },

        { "a file that another user left in a shared folder is not written by root",
          [&] (const std::string& folder) { plantFile (folder, 01777, root, anotherUser); },
          "shared/card.ini", "Permission denied", expectPlantedFileIs (oldContent, anotherUser.uid) },
    };

    // Where the system does not protect shared folders, it follows any link and writes
    // any file there that the user may write, and so does Save.
    const std::vector<SaveCase> savedWithoutProtection =
    {
        { "without the protection, another user's link to the user's file is followed",
          [&] (const std::string& folder) { prepare (folder, user, anotherUser, "precious.ini"); },
          "shared/card.ini", "saved", expectSaved },

        { "without the protection, another user's link to a folder is followed on the way",
          prepareLinkOnTheWay, "shared/project/card.ini", "saved", expectSavedThroughTheLink },

        { "without the protection, a file that another user left in a shared folder is written",
          [&] (const std::string& folder) { plantFile (folder, 01777, root, anotherUser); },
          "shared/card.ini", "saved", expectPlantedFileIs (newContent, anotherUser.uid) },
    };

    // In a user namespace that leaves ids unmapped (a rootless container sharing the
    // host's /tmp, a sandbox), every owner that it does not map shows as the overflow
    // id: the folder's owner (root) and another user look alike there, and so may the
    // user or the container's own nobody, but the system still tells them apart.
    const auto userInNamespace = getUserInNamespace();
    const TestUser aStranger { 4242, 4242 };   // mapped in none of the namespaces, nor is the group

    // Skips the row where this machine has no such user namespace.
    auto inUserNamespace = [&] (UserNamespaceLayout layout, std::function<void (const std::string& folder)> prepareRow)
    {
        return [layout, prepareRow] (const std::string& folder)
        {
            if (const auto problem = getUserNamespaceProblem (layout); ! problem.empty())
                return skipRow ("no user namespace here: " + problem);

            prepareRow (folder);
        };
    };

    // A file of the user's that another program gives to a stranger while the save writes.
    auto givenToAStrangerMeanwhile = [&] (const std::string& folder)
    {
        // 0777 without sticky, so the shared-folder rules do not apply.
        makeFolder (folder + "/shared", root, 0777);
        makeFile (folder + "/shared/card.ini", oldContent, 0666, userInNamespace);

        if (! SystemCallGate::isAvailable())
            skipRow ("system calls cannot be traced here");

        // Once the save's fsync returns, the file is given to aStranger.
        rowGateSteps = { { SystemCallGate::atExitOf (SYS_fsync), [=] (const SystemCallGate::Call&)
                           {
                               const auto path = folder + "/shared/card.ini";
                               ASSERT_EQ (::chown (path.c_str(), aStranger.uid, aStranger.gid), 0) << std::strerror (errno);
                           } } };
    };

    auto expectSavedFor = [] (TestUser owner)
    {
        // New content, owner and group as given, and no other name.
        return [owner] (const std::string& folder)
        {
            const auto info = statusOf (folder + "/shared/card.ini");
            EXPECT_EQ (contentOf (folder + "/shared/card.ini"), newContent);
            EXPECT_EQ (info.st_uid, owner.uid);
            EXPECT_EQ (info.st_gid, owner.gid);
            EXPECT_EQ (namesIn (folder + "/shared"), (Names { "card.ini" }));
        };
    };

    // The user's id with the stranger's group.
    const TestUser userInAStrangersGroup { userInNamespace.uid, aStranger.gid };

    struct Group
    {
        // The levels of fs.protected_symlinks and fs.protected_regular for the group's rows.
        int linkLevel, regularFileLevel;
        std::vector<SaveCase> cases;
        SaveFunction saveFile;
        // The kernel's twin write, or null where the row's timing cannot be repeated by a plain
        // write.
        SaveFunction askTheKernel;
    };

    // Levels 1 and 1 for most rows, 1 and 2 for the group-writable row, and 0 and 0 without
    // protection.
    std::vector<Group> groups =
    {
        { 1, 1, savedByTheUser,         saveAsUnprivilegedUser,                 redirectAsUnprivilegedUser },
        { 1, 2, savedAtLevelTwo,        saveAsUnprivilegedUser,                 redirectAsUnprivilegedUser },
        { 1, 1, plantedMeanwhile,       saveAsUnprivilegedUserWhileAnotherActs, nullptr },
        { 1, 1, savedByRoot,            saveAsThisProcess,                      redirectAsThisProcess },
        { 0, 0, savedWithoutProtection, saveAsUnprivilegedUser,                 redirectAsUnprivilegedUser },
    };

    // Each layout adds its own groups of rows.
    for (auto layout : { UserNamespaceLayout::userAlone, UserNamespaceLayout::userAsOverflowId, UserNamespaceLayout::subordinateIds })
    {
        // The prefix that names the layout in each row.
        const auto in = describe (layout) + ", ";

        std::vector<SaveCase> saved =
        {
            { in + "another user's link in a shared folder of root's is refused",
              inUserNamespace (layout, [&] (const std::string& folder) { prepare (folder, userInNamespace, anotherUser, "precious.ini"); }),
              "shared/card.ini", "Permission denied", expectRefused },

            { in + "another user's file in a shared folder of root's is not written",
              inUserNamespace (layout, [&] (const std::string& folder) { plantFile (folder, 01777, root, anotherUser); }),
              "shared/card.ini", "Permission denied", expectPlantedFileIs (oldContent, anotherUser.uid) },

            { in + "a stranger's file in a folder that anyone may write to, not sticky, is saved and keeps its owner and group",
              inUserNamespace (layout, [&] (const std::string& folder) { plantFile (folder, 0777, root, aStranger); }),
              "shared/card.ini", "saved", expectSavedFor (aStranger), Kept::sameFile },

            { in + "the user's own file of a group that the namespace does not map is saved and keeps its group",
              inUserNamespace (layout, [&] (const std::string& folder) { plantFile (folder, 0777, root, userInAStrangersGroup); }),
              "shared/card.ini", "saved", expectSavedFor (userInAStrangersGroup), Kept::sameFile },
        };

        // Where the user shows as the overflow id, the user's own links there are
        // refused too: from inside, they cannot be told from anyone else's.
        if (layout != UserNamespaceLayout::userAsOverflowId)
            saved.push_back ({ in + "the user's own link in a shared folder of root's is followed",
                               inUserNamespace (layout, [&] (const std::string& folder) { prepare (folder, userInNamespace, userInNamespace, "precious.ini"); }),
                               "shared/card.ini", "saved", expectSaved });

        // Writing clears the set-ID bits of the user's own file; as its owner, the user may
        // set the set-user-ID bit again, and the kernel drops a set-group-ID bit of a group
        // that the user is not in. Each row shows the kernel's own answer beside Save's: the
        // twin, written with `>` and given its old permissions again with chmod.
        auto setIdFile = [&] (mode_t permissions)
        {
            // A set-ID file of the user's, in a group that the namespace does not map, in a folder
            // of the user's.
            return inUserNamespace (layout, [&, permissions] (const std::string& folder)
            {
                makeFolder (folder + "/home", userInNamespace);
                makeFile (folder + "/home/card.ini", oldContent, permissions, userInAStrangersGroup);
            });
        };

        // Save's permissions and the kernel twin's are given apart, since they differ in one
        // layout.
        auto expectPermissions = [group = aStranger.gid] (mode_t savesPermissions, mode_t kernelsPermissions)
        {
            return [savesPermissions, kernelsPermissions, group] (const std::string& folder)
            {
                EXPECT_EQ (contentOf (folder + "/home/card.ini"), newContent);
                EXPECT_EQ (statusOf (folder + "/home/card.ini").st_gid, group);
                EXPECT_EQ (permissionsOf (folder + "/home/card.ini"), savesPermissions) << "Save's";
                // The twin's path: the row's folder followed by -kernel.
                EXPECT_EQ (permissionsOf (folder + "-kernel/home/card.ini"), kernelsPermissions) << "the kernel's";
            };
        };

        std::vector<SaveCase> setIdBits =
        {
            { in + "the user's own set-user-ID file of a group that the namespace does not map keeps the bit",
              setIdFile (04755), "home/card.ini", "saved", expectPermissions (04755, 04755), Kept::sameFile },

            { in + "the user's own set-user-ID and set-group-ID file of a group that the namespace does not map keeps the set-user-ID bit alone",
              setIdFile (06755), "home/card.ini", "saved", expectPermissions (04755, 04755) },
        };

        // Where the user shows as the overflow id, the user's own file cannot be told from
        // anyone else's: its set-user-ID bit stays cleared, where the kernel lets the user
        // set it.
        if (layout == UserNamespaceLayout::userAsOverflowId)
            setIdBits = { { in + "the user's own set-user-ID file of a group that the namespace does not map loses the bit",
                            setIdFile (04755), "home/card.ini", "saved", expectPermissions (0755, 04755) } };

        std::vector<SaveCase> meanwhile =
        {
            { in + "another user's link to the user's file, planted after the save found no file of that name, is not followed",
              inUserNamespace (layout, plantLinkMeanwhile (userInNamespace)), "shared/card.ini", FileAccess::appearedReason, expectRefused },

            { in + "the user's file, given to a stranger while the save writes, is saved and keeps the stranger as its owner",
              inUserNamespace (layout, givenToAStrangerMeanwhile), "shared/card.ini", "saved", expectSavedFor (aStranger) },
        };

        // Both the save and the kernel's write go through writeInUserNamespace.
        groups.push_back ({ 1, 1, std::move (saved), writeInUserNamespace (layout, save), writeInUserNamespace (layout, redirect) });
        // The kernel's twin writes, then sets the old mode again.
        groups.push_back ({ 1, 1, std::move (setIdBits), writeInUserNamespace (layout, save), writeInUserNamespace (layout, redirectAndSetModeAgain) });
        // Watched rows have no twin.
        groups.push_back ({ 1, 1, std::move (meanwhile), saveInUserNamespaceWhileAnotherActs (layout), nullptr });
    }

    // An idmapped mount (a container's shared folder, a home of systemd-homed) shows every
    // owner that its map leaves out as the overflow id, also to the first user namespace:
    // the folder's owner (root) and another user look alike through it, but the system
    // still tells them apart.
    auto throughIdmappedMount = [userInNamespace] (std::string (*writeFile) (const std::string& path, const std::string& content))
    {
        return SaveFunction ([userInNamespace, writeFile] (const SavePlace& place, const std::string& name, const std::string& content)
        {
            // A mount for each write, mapping the user alone; every other owner shows as the
            // overflow id through it.
            const IdmappedMount mount (place.folder, userInNamespace);
            const auto outcome = mount.runAsUser (userInNamespace, [&] { return writeFile (mount.getFolderInside() + "/" + name, content); });
            EXPECT_TRUE (outcome.finished) << outcome.output;
            return outcome.output;
        });
    };

    auto throughIdmappedMountWhileAnotherActs = [userInNamespace] (const SavePlace& place, const std::string& name, const std::string& content)
    {
        const IdmappedMount mount (place.folder, userInNamespace);
        // The mount's namespace, which the gated save enters.
        const auto mountNamespace = mount.openMountNamespace();
        EXPECT_GE (mountNamespace, 0) << mount.getProblem();

        const auto outcome = saveWhileAnotherActs ({ mount.getFolderInside(), nullptr }, name, content, userInNamespace, {}, { mountNamespace });
        ::close (mountNamespace);
        return outcome;
    };

    auto onIdmappedMount = [userInNamespace] (std::function<void (const std::string& folder)> prepareRow)
    {
        return [userInNamespace, prepareRow] (const std::string& folder)
        {
            // A probe mount, dropped at once, checks whether the machine makes idmapped mounts.
            if (const IdmappedMount probe (folder, userInNamespace); ! probe.isAvailable())
                return skipRow ("no idmapped mount here: " + probe.getProblem());

            prepareRow (folder);
        };
    };

    // The link names the user's file relative to itself, so that the file too is reached
    // through the mount.
    auto prepareThroughMount = [&] (const std::string& folder, TestUser linkOwner)
    {
        prepareFolders (folder, userInNamespace);
        // Relative, so the link is also followed through the mount.
        makeLink ("../home/precious.ini", folder + "/shared/card.ini", linkOwner);
    };

    auto expectSavedThroughMount = [] (const std::string& folder)
    {
        EXPECT_EQ (contentOf (folder + "/home/precious.ini"), newContent);
        EXPECT_EQ (linkTargetOf (folder + "/shared/card.ini"), "../home/precious.ini");
    };

    // The prefix that names the mount in each row.
    const auto onIt = std::string ("on an idmapped mount that maps the user alone, ");

    const std::vector<SaveCase> onAnIdmappedMount =
    {
        { onIt + "another user's link in a shared folder of root's is refused",
          onIdmappedMount ([&] (const std::string& folder) { prepareThroughMount (folder, aStranger); }),
          "shared/card.ini", "Permission denied", expectRefused },

        { onIt + "the user's own link in a shared folder of root's is followed",
          onIdmappedMount ([&] (const std::string& folder) { prepareThroughMount (folder, userInNamespace); }),
          "shared/card.ini", "saved", expectSavedThroughMount },

        { onIt + "another user's file in a shared folder of root's is not written",
          onIdmappedMount ([&] (const std::string& folder) { plantFile (folder, 01777, root, aStranger); }),
          "shared/card.ini", "Permission denied", expectPlantedFileIs (oldContent, aStranger.uid) },
    };

    const std::vector<SaveCase> plantedMeanwhileOnAnIdmappedMount =
    {
        { onIt + "another user's link to the user's file, planted after the save found no file of that name, is not followed",
          onIdmappedMount (plantLinkMeanwhile (userInNamespace)), "shared/card.ini", FileAccess::appearedReason, expectRefused },
    };

    groups.push_back ({ 1, 1, onAnIdmappedMount, throughIdmappedMount (save), throughIdmappedMount (redirect) });
    groups.push_back ({ 1, 1, plantedMeanwhileOnAnIdmappedMount, throughIdmappedMountWhileAnotherActs, nullptr });

    std::vector<std::string> skippedRows;

    for (auto& group : groups)
    {
        // The group's levels of the shared-folder rules, for the time its rows run.
        SharedFolderProtection protection (group.linkLevel, group.regularFileLevel);

        // Without control over the levels, the whole test is skipped.
        if (! protection.getProblem().empty())
            GTEST_SKIP() << protection.getProblem();

        // Each group's rows with its own saver and kernel twin.
        runSaveCases (group.cases, group.saveFile, skippedRows, group.askTheKernel);
    }

    if (! skippedRows.empty() && ! HasFailure())
        GTEST_SKIP() << describeSkippedRows (skippedRows);
}

TEST (SaveOverAFile, TellsWhichOwnersAUserNamespaceOrMountShows)
{
    using FileAccess::detail::mapsEveryId;

    struct MapCase
    {
        // The text of a uid_map or gid_map.
        const char* idMap;
        bool mapsEveryId;
    };

    // Every id means the ranges cover 4294967295 ids in all: one range of that count, or 1000 +
    // 4294966295. One range of 4294967294 falls one short, and an empty map covers none.
    const MapCase maps[] =
    {
        { "         0          0 4294967295\n",          true },     // outside any container
        { "0 0 1000\n1000 1000 4294966295\n",            true },     // the same, in two ranges
        { "     65533      65533          1\n",          false },    // unshare -U --map-current-user
        { "     65534      65533          1\n",          false },    // the user as nobody
        { "0 1000 1\n1 100000 65536\n",                  false },    // a rootless container
        { "0 0 4294967294\n",                            false },
        { "",                                             false },
    };

    for (auto& c : maps)
        EXPECT_EQ (mapsEveryId (c.idMap), c.mapsEveryId) << c.idMap;

    // An access list's entries, as the system gives them inside a namespace: the id of
    // an unmapped user or group shows as -1, as it does for the entries without an id.
    using FileAccess::detail::namesUnmappedIds;

    // An access list as the system gives it: version 2, then per entry a 32-bit word with the tag
    // in the low 16 bits and read-write rights (6) in the high, then the id, all little-endian.
    auto accessList = [] (std::vector<std::pair<int, juce::uint32>> entries)
    {
        std::string bytes { 2, 0, 0, 0 };

        for (auto [tag, id] : entries)
            for (auto value : { (juce::uint32) tag | (6u << 16), id })
                for (int i = 0; i < 4; ++i)
                    bytes.push_back ((char) ((value >> (8 * i)) & 0xff));

        return bytes;
    };

    constexpr juce::uint32 noId = 0xffffffff;

    struct ListCase
    {
        const char* name;
        std::string accessList;
        bool namesUnmappedIds;
    };

    // A named user (tag 2) or named group (tag 8) with id -1 is unmapped; tags 1, 4, 0x10 and 0x20
    // carry -1 in any case. The cut list is 15 bytes: the header and one entry make 12, and 3
    // bytes of the next are no entry.
    const ListCase lists[] =
    {
        { "the owner's, group's and others' entries alone", accessList ({ { 1, noId }, { 4, noId }, { 0x20, noId } }), false },
        { "a named user and group that the namespace maps",
          accessList ({ { 1, noId }, { 2, 65534 }, { 4, noId }, { 8, 0 }, { 0x10, noId }, { 0x20, noId } }), false },
        { "a named user that it does not map", accessList ({ { 1, noId }, { 2, noId }, { 4, noId }, { 0x10, noId } }), true },
        { "a named group that it does not map", accessList ({ { 1, noId }, { 4, noId }, { 8, noId }, { 0x10, noId } }), true },
        { "a list cut short", accessList ({ { 1, noId }, { 2, noId } }).substr (0, 15), false },
    };

    for (auto& c : lists)
        EXPECT_EQ (namesUnmappedIds (c.accessList), c.namesUnmappedIds) << c.name;

    // Mounts as /proc/self/mountinfo lists them: an idmapped one says so among its own
    // options, not among those of its file system.
    using FileAccess::detail::isMountIdmapped;

    // Each line: mount id, parent id, device, root, mount point and the mount's own options, then
    // optional fields, a dash, the file system type, its source and the file system's options.
    // \040 is an escaped space in a mount point.
    const std::string mountInfo =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "67 22 254:0 /srv/share /home/idmapped\\040options rw,relatime,idmapped - ext4 /dev/vda rw\n"
        "672 22 0:45 / /mnt/idmapped rw,nosuid shared:9 - fuse.idmapped idmapped rw,idmapped\n"
        "68 22 254:0 /srv/home /home/u rw,nosuid,idmapped master:1 - ext4 /dev/vda rw\n";

    struct MountCase
    {
        std::uint64_t mountId;
        std::optional<bool> idmapped;
    };

    // Ids 6 and 0 are not listed, so the answer is empty.
    const MountCase mounts[] =
    {
        { 22,  false },
        { 67,  true },
        { 672, false },   // the word in its names and its file system's options only
        { 68,  true },
        { 6,   std::nullopt },
        { 0,   std::nullopt },
    };

    for (auto& c : mounts)
        EXPECT_EQ (isMountIdmapped (mountInfo, c.mountId), c.idmapped) << c.mountId;

    // As a host of many containers lists them: lines cross the reader's every piece, and
    // the last one ends without a line break.
    using FileAccess::detail::readWhetherMountIsIdmapped;

    TemporaryFolder temporary;
    const auto path = temporary.getPath() + "/mountinfo";
    // 5000 lines, their lengths varying with id % 97.
    constexpr int numMounts = 5000;

    {
        std::ofstream out (path, std::ios::binary);

        // idmapped on ids 7, 1007, 2007, 3007, 4007 and the last one; no line break follows the
        // last line.
        for (int id = 1; id <= numMounts; ++id)
            out << (id == 1 ? "" : "\n") << id << " 1 0:" << id << " / /run/containers/" << std::string ((size_t) (id % 97), 'c')
                << (id % 1000 == 7 || id == numMounts ? " rw,idmapped" : " rw,nosuid") << " - tmpfs tmpfs rw";
    }

    // 5001 is past the last mount.
    for (auto& c : std::vector<MountCase> { { 1, false }, { 1007, true }, { 3333, false }, { 4007, true },
                                            { numMounts, true }, { numMounts + 1, std::nullopt } })
    {
        // Each case opens the file anew, so every read starts at its beginning.
        const auto file = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (file, 0);
        EXPECT_EQ (readWhetherMountIsIdmapped (file, c.mountId), c.idmapped) << c.mountId;
        ::close (file);
    }
}

//==============================================================================
TEST (SaveOverAFile, GivesBackOnlyWhatWritingCleared)
{
    using namespace FileAccess::detail;
    // The new owner in the root-only row.
    const auto nobody = getUnprivilegedUser();

    struct Case
    {
        const char* name;
        bool needsRoot;
        std::function<void (const std::string& path)> meanwhile;   // besides writing, which clears the bits
        bool writingKeepsSetIdBits;                                 // the writer holds CAP_FSETID
        // The mode expected afterwards.
        mode_t permissions;
        // The owner expected afterwards.
        uid_t owner;
        // Whether the capability, where root set it, is expected back.
        bool withCapability;
    };

    // Row 1: the bits come back on top of the 0775 set meanwhile, giving 06775. Row 2: a new owner
    // means nothing is given back, leaving 0755. Row 3: the writer keeps set-ID bits, so their
    // removal was someone else's and stays, leaving 0755.
    const Case cases[] =
    {
        { "someone else lets the group write and changes a note: both stay, and the bits come back",
          false,
          [] (const std::string& path)
          {
              ASSERT_EQ (::chmod (path.c_str(), 0775), 0);
              setAttribute (path, "user.note", "changed meanwhile");
          },
          false, 06775, ::geteuid(), true },

        { "root gives the file to another user, which takes the bits for good",
          true,
          [&] (const std::string& path)
          {
              ASSERT_EQ (::chown (path.c_str(), nobody.uid, nobody.gid), 0);
              setAttribute (path, "user.note", "changed meanwhile");
          },
          false, 0755, nobody.uid, false },

        { "the writer keeps set-ID bits: the bits that someone removed during its write stay removed",
          false,
          [] (const std::string& path) { setAttribute (path, "user.note", "changed meanwhile"); },
          true, 0755, ::geteuid(), true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Only root may change the owner.
        if (c.needsRoot && ! isRunningAsRoot())
            continue;

        TemporaryFolder temporary;
        const auto path = temporary.getPath() + "/korvane.ini";
        // 06755: both set-ID bits, owned by the test's user.
        makeFile (path, oldContent, 06755, { ::geteuid(), ::getegid() });
        rowSkipReason.clear();
        setAttribute (path, "user.note", "before");

        // A capability, which only root may set.
        if (isRunningAsRoot())
            setAttribute (path, capabilityName, bindServiceCapability);

        // The file system refused an attribute.
        if (! rowSkipReason.empty())
            GTEST_SKIP() << rowSkipReason;

        const auto file = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE (file, 0);
        // Tied to the file's identity, read from its descriptor and status.
        ClearedByWriting cleared (readIdentity (file, statusOf (path)));
        Privileges before, after;
        // The privileges before the imitated write.
        ASSERT_TRUE (readPrivileges (file, before));

        // What one writing call does: the set-ID bits and the capability go.
        ASSERT_EQ (::chmod (path.c_str(), 0755), 0);
        ::removexattr (path.c_str(), capabilityName);
        ASSERT_TRUE (readPrivileges (file, after));
        // Records what went between before and after; with writingKeepsSetIdBits, the set-ID bits
        // are taken as not cleared by writing.
        cleared.add (before, after, c.writingKeepsSetIdBits);

        c.meanwhile (path);

        // Gives back only what writing cleared and nobody has changed since.
        EXPECT_TRUE (giveBackWhatWritingCleared (file, cleared));
        ::close (file);

        // The note set meanwhile stays in every row.
        auto expected = Attributes { { "user.note", "changed meanwhile" } };

        // security.capability sorts before user.note.
        if (isRunningAsRoot() && c.withCapability)
            expected.insert (expected.begin(), { capabilityName, bindServiceCapability });

        EXPECT_EQ (permissionsOf (path), c.permissions);
        EXPECT_EQ (statusOf (path).st_uid, c.owner);
        EXPECT_EQ (attributesOf (path), expected);
    }
}
