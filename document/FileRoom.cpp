#include "FileRoom.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FileAccess
{

namespace
{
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

    /** The errors that say that no clone can be made here, rather than that one could
        not be made this time: the file system cannot clone or make unnamed files, the
        folder takes no file from this user, or the file cannot be read.
    */
    bool isCloneUnavailable (int error) noexcept
    {
        return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL || error == EISDIR
            || error == ENOSYS || error == EACCES || error == EPERM || error == EBADF;
    }

    /** An unnamed file in the folder, readable and writable, that goes when it is closed. */
    int createUnnamedFile (const std::string& folder)
    {
        return openRetrying (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }

    /** Writes the file's first numBytes back as they read, so that every block of them is allocated. */
    int writeBack (int file, size_t numBytes, WriteOutcome& outcome)
    {
        std::vector<char> buffer (65536);

        for (size_t offset = 0; offset < numBytes; offset += buffer.size())
        {
            const auto size = std::min (buffer.size(), numBytes - offset);

            if (auto error = readAllAt (file, buffer.data(), size, (off_t) offset))
                return error;

            if (auto error = writeAllAt (file, buffer.data(), size, (off_t) offset, outcome.touched))
                return error;
        }

        return 0;
    }

    /** Writes zeros, which is what they read as, into the holes that the file system
        reports in the file's first numBytes.
    */
    int fillHoles (int file, size_t numBytes, WriteOutcome& outcome)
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

                if (auto error = writeAllAt (file, zeros.data(), size, position, outcome.touched))
                    return error;

                position += (off_t) size;
            }
        }

        return 0;
    }
}

//==============================================================================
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

int makeRoom (int file, off_t oldSize, const char* data, size_t numBytes,
              bool allocateOldBlocks, bool readable, WriteOutcome& outcome)
{
    const auto numCovered = (size_t) std::min ((off_t) numBytes, oldSize);
    int error = 0;

    // The part beyond the old end takes new blocks: it is written first, so that a
    // full disk fails here, before any old byte has changed.
    if (numBytes > numCovered)
        error = writeAllAt (file, data + numCovered, numBytes - numCovered, oldSize, outcome.touched);

    if (error == 0 && allocateOldBlocks && numCovered > 0)
        error = readable ? writeBack (file, numCovered, outcome) : fillHoles (file, numCovered, outcome);

    // What was written is on the disk before any old byte is written over: a file
    // system that finds out only when it writes the blocks out says so here.
    if (error == 0 && outcome.touched)
        error = syncRetrying (file);

    if (error != 0 && outcome.touched && truncateRetrying (file, oldSize) != 0)
        outcome.changed = true;

    return error;
}

//==============================================================================
int KeptContent::keep (int file, const std::string& folder, off_t oldSize)
{
    size = oldSize;

    // An empty file is put back by cutting it.
    if (oldSize == 0)
        return 0;

    copy.reset (createUnnamedFile (folder));

    if (! copy.isValid())
        return isCloneUnavailable (errno) ? EOPNOTSUPP : errno;

    if (::ioctl (copy.get(), FICLONE, file) != 0)
    {
        const auto error = errno;
        copy.reset();
        return isCloneUnavailable (error) ? EOPNOTSUPP : error;
    }

    return 0;
}

int KeptContent::putBack (int file) const
{
    // The file is given its old size first: the clone takes the old end's partial
    // block only where it ends the file.
    if (auto error = truncateRetrying (file, size))
        return error;

    if (size > 0 && ::ioctl (file, FICLONE, copy.get()) != 0)
        return errno;

    return syncRetrying (file);
}

std::string KeptContent::keepBeside (const std::string& path) const
{
    if (! copy.isValid())
        return {};

    const auto descriptorPath = "/proc/self/fd/" + std::to_string (copy.get());
    const auto start = getFolderOf (path) + "/" + cutNameAtCharacter (getNameOf (path), 200) + ".old";

    for (int number = 1; number <= 100; ++number)
    {
        const auto name = number == 1 ? start : start + "-" + std::to_string (number);

        if (::linkat (AT_FDCWD, descriptorPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;

        if (errno != EEXIST)
            break;
    }

    return {};
}

//==============================================================================
int writeByCloning (int file, const std::string& folder, const char* data, size_t numBytes, WriteOutcome& outcome)
{
    struct statfs info {};

    if (::fstatfs (file, &info) != 0)
        return errno;

    ScopedDescriptor staging (createUnnamedFile (folder));

    if (! staging.isValid())
        return isCloneUnavailable (errno) ? EOPNOTSUPP : errno;

    // Blocks are cloned whole, and a partial last block only where it ends the file
    // it goes to: the content is given whole blocks, which the file is cut back from.
    const auto blockSize = (off_t) juce::jmax ((long) 1, (long) info.f_bsize);
    const auto paddedSize = ((off_t) numBytes + blockSize - 1) / blockSize * blockSize;
    bool anyStaged = false;

    if (auto error = writeAllAt (staging.get(), data, numBytes, 0, anyStaged))
        return error;

    if (auto error = truncateRetrying (staging.get(), paddedSize))
        return error;

    if (auto error = syncRetrying (staging.get()))
        return error;

    outcome.touched = outcome.changed = true;

    if (numBytes > 0 && ::ioctl (file, FICLONE, staging.get()) != 0)
        return errno;

    if (auto error = truncateRetrying (file, (off_t) numBytes))
        return error;

    return syncRetrying (file);
}

} // namespace FileAccess
