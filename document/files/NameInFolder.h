#pragma once

#include "FileSystemCalls.h"
#include "Outcome.h"

#include <string>

#include <sys/stat.h>

//==============================================================================
/*
    Naming files through the folder that a save opened. The path that the user
    chose is resolved once; every file that the save names after that (the file
    itself, its replacement, a kept copy) is named through the folder's descriptor,
    so that no folder on the way is looked up a second time, and a folder that
    another program moves or swaps meanwhile cannot redirect a call.
*/
namespace FileAccess::detail
{
    /** A folder that a save holds open (O_PATH: it needs no right to read the folder),
        and the path it was reached by, which only messages use.
    */
    class OpenedFolder
    {
    public:
        OpenedFolder() = default;

        /** Opens the folder that the path names: relative to the base folder where the
            path is relative and a base is given, otherwise to the working folder. The
            system follows the links on the way, with its own protections. Returns 0,
            or the error.
        */
        int open (const std::string& folderPath, const OpenedFolder* base = nullptr);

        int get() const noexcept                        { return descriptor.get(); }
        const std::string& getPath() const noexcept     { return path; }

        /** Opens the folder itself for reading, as syncing it and reading its flags
            need; a descriptor, or -1 with errno set.
        */
        int openForReading (int extraFlags = 0) const noexcept;

    private:
        ScopedDescriptor descriptor;
        std::string path;
    };

    //==============================================================================
    /** A name in a folder that the save holds open. */
    class NameInFolder
    {
    public:
        NameInFolder (const OpenedFolder& folderToUse, std::string nameToUse)
            : folder (&folderToUse), name (std::move (nameToUse)) {}

        int getFolder() const noexcept                          { return folder->get(); }
        const OpenedFolder& getOpenedFolder() const noexcept    { return *folder; }
        const char* getName() const noexcept                    { return name.c_str(); }

        /** Another name in the same folder. */
        NameInFolder withName (std::string otherName) const     { return { *folder, std::move (otherName) }; }

        /** The path, as messages show it. */
        std::string getPath() const;

    private:
        const OpenedFolder* folder;
        std::string name;
    };

    //==============================================================================
    /** The system's rule for following a link (fs.protected_symlinks): in a sticky
        folder that anyone may write to, where another user could have put it, a link
        is followed only where it belongs to the user who follows it or to the folder's
        owner. Like the system, this applies to the last part of a path only; a
        setting that cannot be read counts as on.

        Owners are compared as the system compares them, by who they really are: in a
        user namespace that leaves ids unmapped (a rootless container, a sandbox), or
        on an idmapped mount, an owner that shows as the overflow id could be anyone
        (see isUnknownOwner), and is neither the user nor the folder's owner.
    */
    bool mayFollowLink (const OpenedFolder& folder, const struct stat& link);

    /** The system's rule for opening an existing regular file as a file to create, as
        a shell's redirection does (fs.protected_regular), so that nobody can plant a
        file in a shared folder for another user to write into: in a sticky folder that
        anyone may write to (at level 1), or a group may write to (at level 2), only a
        file that belongs to the user or to the folder's owner, compared as for links.
        A setting that cannot be read counts as level 2.
    */
    bool mayOpenPlantedFile (const OpenedFolder& folder, const struct stat& file);

    //==============================================================================
    /** Resolves the path that the user chose, once, to the folder that holds the file
        and the file's name there (which need not exist yet). The folder is opened as
        the system opens it; a symbolic link at the last name (also a chain of them,
        at most 40) is followed by this code, link by link, through the very link it
        looked at, and only where mayFollowLink allows it.
    */
    Outcome resolvePath (const std::string& path, OpenedFolder& folder, std::string& name);

    //==============================================================================
    /** Opens the name (openat); a descriptor, or -1 with errno set. */
    int openName (const NameInFolder& name, int flags, mode_t mode = 0) noexcept;

    /** The status of what the name holds, not following a link: 0, or the error. */
    int statName (const NameInFolder& name, struct stat& info) noexcept;

    /** Tells whether two statuses are of the same file: its device and inode. */
    inline bool isSameFile (const struct stat& a, const struct stat& b) noexcept
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    /** Tells whether the name holds the file, not another one put in its place; a link
        there is not followed.
    */
    bool namesFile (const NameInFolder& name, const struct stat& file) noexcept;

    /** What removing a name of a file came to. */
    enum class Removal
    {
        removed,
        notThere,           // nothing has that name now
        holdsAnotherFile,   // another file has the name now, which was left as it is
        failed
    };

    /** Removes the name, but only while it holds the file: a save never removes a file
        that another program put under one of its names. error is set where it failed.
    */
    Removal removeIfItHolds (const NameInFolder& name, const struct stat& file, int& error) noexcept;

    /** renameat2 between two names of the same folder; 0, or the error. */
    int renameName (const NameInFolder& from, const NameInFolder& to, unsigned int flags) noexcept;

    /** Gives the file that one name holds a second name; 0, or the error. */
    int linkName (const NameInFolder& from, const NameInFolder& to) noexcept;

    //==============================================================================
    /** Opens a new file without a name in the folder, for reading and writing; it goes
        when it is closed unless it is given a name. Its descriptor, or -1 with errno set.
    */
    int createUnnamedFile (const OpenedFolder& folder, mode_t mode) noexcept;

    /** Gives an open file that has no name a name (never replacing a file there:
        EEXIST); 0, or the error.
    */
    int linkUnnamedFile (int descriptor, const NameInFolder& name) noexcept;

    /** Syncs the folder, so that a name made or changed in it lasts; 0, or the error.
        Where the folder cannot be opened for reading (the user may only write to it
        and search it), the whole file system that holds the open file fileOnItsDisk
        is synced instead. A file system that keeps no such state gives 0: the change
        stands regardless.
    */
    int syncFolder (const OpenedFolder& folder, int fileOnItsDisk) noexcept;

    /** Tells whether names can be added to the folder but never removed (append-only),
        where a hidden file could be made but not renamed or removed again, or not
        changed at all (immutable), where no hidden file can be made. A folder whose
        flags cannot be read counts as neither.
    */
    bool isFolderAppendOnlyOrImmutable (const OpenedFolder& folder) noexcept;
}
