#pragma once

#include "FileSystemCalls.h"

#include <string>

//==============================================================================
/*
    The room that writing a file over needs, and the ways of writing it that start
    only where they can finish.
*/
namespace FileAccess
{
    /** What writing did to the file so far. */
    struct WriteOutcome
    {
        bool touched = false;   // something was written to it, which clears its set-ID bits and capability
        bool changed = false;   // it may no longer hold its old content and size
    };

    /** How the file system writes over the blocks that a file already has. */
    enum class Overwriting
    {
        inPlace,     // the same blocks are written again: the file's own blocks are room enough
        toNewSpace   // each block written goes to new space (copy-on-write), or nobody can tell
    };

    /** Tells how the open file's blocks are written over. ext2, ext3 and ext4, FAT,
        exFAT, ntfs3, HFS+, JFS, tmpfs and ramfs write them in place, XFS too unless
        the file shares them with a copy (a reflink), and none of them for a
        compressed file. Everything else counts as writing to new space: btrfs,
        bcachefs, ZFS, F2FS, NILFS, and what this program cannot see into (network
        and FUSE file systems, overlays).
    */
    Overwriting getOverwriting (int file);

    /** The file system's own answer on its free space: 0 where it says that numBytes
        fit, ENOSPC where they do not. A file system that reports no size at all
        (some FUSE ones) cannot be asked, and gives 0.
    */
    int checkFreeSpace (int file, size_t numBytes);

    /** Makes the room that writing the new content over the file needs, changing none
        of the old content's bytes: writes the part of the new content that lies
        beyond the old end; with allocateOldBlocks, also writes back the old bytes
        that the new content will cover, as they read, so that every block of them
        (a hole, or space reserved but never written) is allocated; then syncs.

        After that, on a file system that writes in place, writing the first
        min (oldSize, numBytes) bytes needs no new block. On failure the file is cut
        back to oldSize. Returns 0, or the error.

        A file that cannot be read has only its holes written, with zeros, where the
        file system tells where they are.
    */
    int makeRoom (int file, off_t oldSize, const char* data, size_t numBytes,
                  bool allocateOldBlocks, bool readable, WriteOutcome& outcome);

    //==============================================================================
    /** The old content of a file, kept in an unnamed file of the same file system
        that shares its blocks (a clone), so that it costs next to no space and can
        be put back.
    */
    class KeptContent
    {
    public:
        KeptContent() = default;

        /** Keeps the content of the open file, which is oldSize bytes long; the
            unnamed file is made in the folder. Returns 0, EOPNOTSUPP where no clone
            can be made there (the file system cannot clone, the folder takes no
            file, the file cannot be read), or another error (such as ENOSPC).
        */
        int keep (int file, const std::string& folder, off_t oldSize);

        /** Gives the file its old size and content again, and syncs it; 0, or the error. */
        int putBack (int file) const;

        /** Gives the kept content a name in the folder beside the file saved over:
            the file's own name followed by ".old", or by ".old-2" and so on where
            that is taken. Returns the path, or an empty string where that failed.
        */
        std::string keepBeside (const std::string& path) const;

    private:
        ScopedDescriptor copy;
        off_t size = 0;

        JUCE_DECLARE_NON_COPYABLE (KeptContent)
    };

    /** Writes the content over the file through a clone: the content goes to an
        unnamed file in the folder first and is synced there, so that a disk without
        room for it fails before the file changes; then that file's blocks are
        cloned over the file's, the file is cut to the content's size and synced.

        Returns 0, or the error; EOPNOTSUPP, with nothing written, where no clone
        can be made.
    */
    int writeByCloning (int file, const std::string& folder, const char* data, size_t numBytes, WriteOutcome& outcome);
}
