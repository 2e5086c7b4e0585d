#include "WriteInPlace.h"
#include "FileErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FileAccess::detail
{

namespace
{
    /** What writing did to the file so far. */
    struct Progress
    {
        explicit Progress (const Identity& identity)
            : watchPrivileges (hasPrivilegesToLose (identity)),
              writingKeepsSetIdBits (watchPrivileges && doesWritingKeepSetIdBits()),
              cleared (identity)
        {
        }

        bool touched = false;   // a call that may change it was made
        bool changed = false;   // it may no longer hold its old content and size

        const bool watchPrivileges;         // it has set-ID bits or a capability to lose
        const bool writingKeepsSetIdBits;   // this process holds CAP_FSETID
        ClearedByWriting cleared;           // what the calls took
    };

    /** Every call that may change the file goes through here. The system clears the
        set-ID bits and the capability as such a call starts, before it can fail: what
        this call took is what the file had just before it and has no longer just after.
    */
    template <typename Call>
    int changeFile (int file, Progress& progress, Call&& call)
    {
        progress.touched = true;

        if (! progress.watchPrivileges)
            return call();

        Privileges before, after;
        const bool knownBefore = readPrivileges (file, before);
        const auto error = call();

        // Where the file cannot be looked at after the call, it may have taken all of it.
        if (knownBefore)
            progress.cleared.add (before, readPrivileges (file, after) ? after : Privileges(), progress.writingKeepsSetIdBits);

        return error;
    }

    int writeToFile (int file, const char* data, size_t numBytes, off_t offset, Progress& progress)
    {
        return changeFile (file, progress, [&] { return writeAllAt (file, data, numBytes, offset); });
    }

    int cutFile (int file, off_t size, Progress& progress)
    {
        return changeFile (file, progress, [&] { return truncateRetrying (file, size); });
    }

    int cloneIntoFile (int file, int source, Progress& progress)
    {
        return changeFile (file, progress, [&] { return ::ioctl (file, FICLONE, source) == 0 ? 0 : errno; });
    }

    //==============================================================================
    /** How the file system writes over the blocks that a file already has. */
    enum class Overwriting
    {
        inPlace,     // the same blocks are written again: the file's own blocks are room enough
        toNewSpace   // each block written goes to new space (copy-on-write), or nobody can tell
    };

    /** Tells whether an XFS file shares any of its blocks with another file (a
        reflinked copy); a file whose blocks cannot be listed counts as sharing them.
    */
    bool sharesBlocks (int file)
    {
        constexpr size_t extentsPerCall = 64;
        std::vector<juce::uint64> buffer ((sizeof (fiemap) + extentsPerCall * sizeof (fiemap_extent)) / sizeof (juce::uint64) + 1);
        auto* map = reinterpret_cast<fiemap*> (buffer.data());
        juce::uint64 start = 0;

        for (;;)
        {
            std::fill (buffer.begin(), buffer.end(), 0);
            map->fm_start = start;
            map->fm_length = FIEMAP_MAX_OFFSET - start;
            map->fm_flags = FIEMAP_FLAG_SYNC;
            map->fm_extent_count = (juce::uint32) extentsPerCall;

            if (::ioctl (file, FS_IOC_FIEMAP, map) != 0)
                return true;

            if (map->fm_mapped_extents == 0)
                return false;

            for (juce::uint32 i = 0; i < map->fm_mapped_extents; ++i)
            {
                const auto& extent = map->fm_extents[i];

                if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0)
                    return true;

                if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0)
                    return false;
            }

            const auto& last = map->fm_extents[map->fm_mapped_extents - 1];
            start = last.fe_logical + last.fe_length;
        }
    }

    bool isCompressed (int file)
    {
        int flags = 0;
        return ::ioctl (file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_COMPR_FL) != 0;
    }

    /** ext2, ext3 and ext4, FAT, exFAT, ntfs3, HFS+, JFS, tmpfs and ramfs write blocks in
        place, XFS too unless the file shares them with a copy (a reflink), and none of
        them for a compressed file. Everything else counts as writing to new space:
        btrfs, bcachefs, ZFS, F2FS, NILFS, and what this program cannot see into
        (network and FUSE file systems, overlays).
    */
    Overwriting getOverwriting (int file)
    {
        struct statfs info {};

        if (::fstatfs (file, &info) != 0)
            return Overwriting::toNewSpace;

        constexpr long ntfs3Magic = 0x7366746e, hfsPlusMagic = 0x482b, jfsMagic = 0x3153464a;

        switch ((long) info.f_type)
        {
            case EXT4_SUPER_MAGIC:      // also ext2 and ext3
            case MSDOS_SUPER_MAGIC:     // FAT
            case EXFAT_SUPER_MAGIC:
            case ntfs3Magic:
            case hfsPlusMagic:
            case jfsMagic:
            case TMPFS_MAGIC:
            case RAMFS_MAGIC:
                break;

            case XFS_SUPER_MAGIC:
                // Blocks that the file shares with a copy are copied when they are written.
                if (sharesBlocks (file))
                    return Overwriting::toNewSpace;

                break;

            default:
                return Overwriting::toNewSpace;
        }

        // A compressed block written over may take more room than it had.
        return isCompressed (file) ? Overwriting::toNewSpace : Overwriting::inPlace;
    }

    /** The file system's own answer on its free space: 0 where it says that numBytes
        fit, ENOSPC where they do not. A file system that reports no size at all (some
        FUSE ones) cannot be asked, and gives 0.
    */
    int checkFreeSpace (int file, size_t numBytes)
    {
        struct statvfs space {};

        if (::fstatvfs (file, &space) != 0 || space.f_blocks == 0)
            return 0;

        const auto blockSize = juce::jmax ((juce::uint64) 1, (juce::uint64) (space.f_frsize > 0 ? space.f_frsize : space.f_bsize));
        const auto blocksNeeded = ((juce::uint64) numBytes + blockSize - 1) / blockSize;

        // btrfs can report more blocks available than free.
        const auto blocksFree = std::min ((juce::uint64) space.f_bavail, (juce::uint64) space.f_bfree);

        return blocksFree < blocksNeeded ? ENOSPC : 0;
    }

    //==============================================================================
    /** Writes the file's first numBytes back as they read, so that every block of them
        is allocated: a hole, or space reserved but never written, gets its block now.
        The separate ext2 driver reports no holes, so every byte is written back.
    */
    int writeBack (int file, size_t numBytes, Progress& progress)
    {
        std::vector<char> buffer (65536);

        for (size_t offset = 0; offset < numBytes; offset += buffer.size())
        {
            const auto size = std::min (buffer.size(), numBytes - offset);

            if (auto error = readAllAt (file, buffer.data(), size, (off_t) offset))
                return error;

            if (auto error = writeToFile (file, buffer.data(), size, (off_t) offset, progress))
                return error;
        }

        return 0;
    }

    /** Writes zeros, which is what they read as, into the holes that the file system
        reports in the file's first numBytes: all that can be done for a file that the
        user may write but not read.
    */
    int fillHoles (int file, size_t numBytes, Progress& progress)
    {
        const std::vector<char> zeros (65536, 0);
        const auto end = (off_t) numBytes;

        for (off_t position = 0; position < end;)
        {
            const auto hole = ::lseek (file, position, SEEK_HOLE);

            // A file system that cannot tell shows no hole.
            if (hole < 0)
                return errno == ENXIO || errno == EINVAL ? 0 : errno;

            if (hole >= end)
                return 0;

            auto data = ::lseek (file, hole, SEEK_DATA);

            if (data < 0)
            {
                if (errno != ENXIO)
                    return errno;

                data = end;
            }

            for (position = hole; position < std::min (data, end);)
            {
                const auto size = (size_t) std::min ((off_t) zeros.size(), std::min (data, end) - position);

                if (auto error = writeToFile (file, zeros.data(), size, position, progress))
                    return error;

                position += (off_t) size;
            }
        }

        return 0;
    }

    /** Whether the old blocks that the new content will cover are made to exist before
        they are written over.
    */
    enum class OldBlocks
    {
        allocate,   // a file system that writes in place needs no new block for them after that
        leave       // every block written goes to new space anyway
    };

    /** Makes the room that writing the new content over the file needs, changing none
        of the old content's bytes: writes the part of the new content that lies beyond
        the old end, allocates the old blocks where asked, then syncs, so that a full
        disk fails here, before any old byte has changed. On failure the file is cut
        back to oldSize. Returns 0, or the error.
    */
    int makeRoom (const OpenFile& file, const char* data, size_t numBytes, OldBlocks oldBlocks, Progress& progress)
    {
        const auto descriptor = file.descriptor.get();
        const auto oldSize = file.info.st_size;
        const auto numCovered = (size_t) std::min ((off_t) numBytes, oldSize);
        int error = 0;

        if (numBytes > numCovered)
            error = writeToFile (descriptor, data + numCovered, numBytes - numCovered, oldSize, progress);

        if (error == 0 && oldBlocks == OldBlocks::allocate && numCovered > 0)
            error = file.access == Access::readAndWrite ? writeBack (descriptor, numCovered, progress)
                                                        : fillHoles (descriptor, numCovered, progress);

        // A file system that finds out only when it writes the blocks out says so here.
        if (error == 0 && progress.touched)
            error = syncRetrying (descriptor);

        if (error != 0 && progress.touched && cutFile (descriptor, oldSize, progress) != 0)
            progress.changed = true;

        return error;
    }

    /** Writes the new content over the old bytes, once there is room for it, and cuts
        off what the old content had beyond it.
    */
    int writeCovered (const OpenFile& file, const char* data, size_t numBytes, Progress& progress)
    {
        const auto descriptor = file.descriptor.get();
        const auto oldSize = file.info.st_size;
        progress.changed = true;

        if (auto error = writeToFile (descriptor, data, (size_t) std::min ((off_t) numBytes, oldSize), 0, progress))
            return error;

        return (off_t) numBytes < oldSize ? cutFile (descriptor, (off_t) numBytes, progress) : 0;
    }

    //==============================================================================
    /** What keeping the old content in a clone came to. */
    enum class Keeping
    {
        kept,
        noCloneHere,   // the file system cannot clone, or not for this user: nothing was done
        failed         // a clone can be made here, but this one could not (such as no room)
    };

    /** The old content of a file, kept in an unnamed file of the same file system that
        shares its blocks (a clone), so that it costs next to no space and can be put back.
    */
    class KeptContent
    {
    public:
        KeptContent() = default;

        /** Keeps the content of the open file, which is oldSize bytes long; the unnamed
            file is made in the folder. An empty file is cloned too, as that is how this
            file system's answer on clones is known before the file is touched.
        */
        Keeping keep (int file, const OpenedFolder& folder, off_t oldSize, int& error)
        {
            size = oldSize;
            copy.reset (createUnnamedFile (folder, 0600));

            if (copy.isValid() && ::ioctl (copy.get(), FICLONE, file) == 0)
                return Keeping::kept;

            error = errno;
            copy.reset();
            return isCloneUnavailable (error) ? Keeping::noCloneHere : Keeping::failed;
        }

        /** Gives the file its old size and content again, and syncs it; 0, or the error. */
        int putBack (int file, Progress& progress) const
        {
            // The file is given its old size first: the clone takes the old end's partial
            // block only where it ends the file.
            if (auto error = cutFile (file, size, progress))
                return error;

            if (size > 0)
                if (auto error = cloneIntoFile (file, copy.get(), progress))
                    return error;

            return syncRetrying (file);
        }

        /** Gives the kept content a name beside the file saved over: the file's own name
            followed by ".old", or by ".old-2" and so on where that is taken. Returns the
            path, or an empty string where that failed.
        */
        std::string keepBeside (const NameInFolder& target) const
        {
            const auto start = cutNameAtCharacter (target.getName(), 200) + ".old";

            for (int number = 1; number <= 100; ++number)
            {
                const auto name = target.withName (number == 1 ? start : start + "-" + std::to_string (number));
                const auto error = linkUnnamedFile (copy.get(), name);

                if (error == 0)
                    return name.getPath();

                if (error != EEXIST)
                    break;
            }

            return {};
        }

    private:
        ScopedDescriptor copy;
        off_t size = 0;

        JUCE_DECLARE_NON_COPYABLE (KeptContent)
    };

    /** Writes the content over the file through a clone: the content goes to an unnamed
        file in the folder first and is synced there, so that a disk without room for it
        fails before the file changes; then that file's blocks are cloned over the
        file's, the file is cut to the content's size and synced. Only called once the
        old content was kept in a clone, so that the file system is known to clone.
    */
    int writeByCloning (int file, const OpenedFolder& folder, const char* data, size_t numBytes, Progress& progress)
    {
        struct statfs info {};

        if (::fstatfs (file, &info) != 0)
            return errno;

        ScopedDescriptor staging (createUnnamedFile (folder, 0600));

        if (! staging.isValid())
            return errno;

        // Blocks are cloned whole, and a partial last block only where it ends the file
        // it goes to: the content is given whole blocks, which the file is cut back from.
        const auto blockSize = (off_t) juce::jmax ((long) 1, (long) info.f_bsize);
        const auto paddedSize = ((off_t) numBytes + blockSize - 1) / blockSize * blockSize;

        if (auto error = writeAllAt (staging.get(), data, numBytes, 0))
            return error;

        if (auto error = truncateRetrying (staging.get(), paddedSize))
            return error;

        if (auto error = syncRetrying (staging.get()))
            return error;

        progress.changed = true;

        if (numBytes > 0)
            if (auto error = cloneIntoFile (file, staging.get(), progress))
                return error;

        if (auto error = cutFile (file, (off_t) numBytes, progress))
            return error;

        return syncRetrying (file);
    }

    //==============================================================================
    /** On a file system that writes in place: the new content's own blocks are made
        first, and after that, writing over the old bytes needs no more room.
    */
    int writeOverInPlace (const OpenFile& file, const char* data, size_t numBytes, Progress& progress)
    {
        if (auto error = makeRoom (file, data, numBytes, OldBlocks::allocate, progress))
            return error;

        return writeCovered (file, data, numBytes, progress);
    }

    /** On a file system where every block written takes new space. keptPath names the
        old content where it could be neither put back nor left in the file.
    */
    int writeOverToNewSpace (const NameInFolder& target, const OpenFile& file, const char* data, size_t numBytes,
                             Progress& progress, std::string& keptPath)
    {
        const auto descriptor = file.descriptor.get();

        // The file system's free space is the first answer; a nearly full one refuses here.
        if (auto error = checkFreeSpace (descriptor, numBytes))
            return error;

        // That figure can be wrong (btrfs counts its space only roughly), so where the
        // file system can clone, the new content is written out in full before the file
        // changes, and the old one is put back where anything after that fails.
        const auto& folder = target.getOpenedFolder();
        KeptContent kept;
        int error = 0;

        switch (kept.keep (descriptor, folder, file.info.st_size, error))
        {
            case Keeping::failed:
                return error;

            case Keeping::kept:
                error = writeByCloning (descriptor, folder, data, numBytes, progress);

                if (error != 0 && progress.changed)
                {
                    if (kept.putBack (descriptor, progress) == 0)
                        progress.changed = false;
                    else
                        keptPath = kept.keepBeside (target);
                }

                return error;

            case Keeping::noCloneHere:
                break;
        }

        // Nothing can be cloned here: the figure is all there is to go by, but a content
        // that grows the file still fails before the old bytes change.
        if ((error = makeRoom (file, data, numBytes, OldBlocks::leave, progress)) != 0)
            return error;

        return writeCovered (file, data, numBytes, progress);
    }
}

//==============================================================================
Outcome writeInPlace (const NameInFolder& target, OpenFile& file, const char* data, size_t numBytes)
{
    const auto descriptor = file.descriptor.get();
    Progress progress (file.identity);
    std::string keptPath;

    auto error = getOverwriting (descriptor) == Overwriting::inPlace
                   ? writeOverInPlace (file, data, numBytes, progress)
                   : writeOverToNewSpace (target, file, data, numBytes, progress, keptPath);

    if (progress.touched)
    {
        // Trying to write took the set-ID bits and the capability, whether it succeeded or not.
        if (! giveBackWhatWritingCleared (descriptor, progress.cleared) && error != 0)
            progress.changed = true;

        const auto syncError = syncRetrying (descriptor);
        const auto closeError = file.descriptor.close();

        if (error == 0)
            error = syncError != 0 ? syncError : closeError;
    }

    if (error == 0)
        return Outcome::done();

    auto outcome = keptPath.empty() ? Outcome::failure (error)
                                    : Outcome::failure (std::string (std::strerror (error)) + ". Its old content is kept in "" + keptPath + "".");

    if (progress.changed)
        outcome.leavingChangedFile();

    return outcome;
}

} // namespace FileAccess::detail
