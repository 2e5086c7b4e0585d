#include "WriteInPlace.h"
#include "Clones.h"
#include "MakeRoom.h"
#include "WriteProgress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace FileAccess::detail
{

namespace
{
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
        const auto flushError = flushDescriptor (descriptor);

        if (error == 0)
            error = syncError != 0 ? syncError : flushError;
    }

    if (error == 0)
        return Outcome::done();

    const auto left = progress.changed ? FileLeft::mayHaveChanged : FileLeft::asItWas;

    if (keptPath.empty())
        return Outcome::failure (error, left);

    return Outcome::failure (std::string (std::strerror (error)) + ". Its old content is kept in \"" + keptPath + "\".", left);
}

} // namespace FileAccess::detail
