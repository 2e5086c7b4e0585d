#include "MakeRoom.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

namespace FileAccess::detail
{

namespace
{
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
}

//==============================================================================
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

int writeCovered (const OpenFile& file, const char* data, size_t numBytes, Progress& progress)
{
    const auto descriptor = file.descriptor.get();
    const auto oldSize = file.info.st_size;
    progress.changed = true;

    if (auto error = writeToFile (descriptor, data, (size_t) std::min ((off_t) numBytes, oldSize), 0, progress))
        return error;

    return (off_t) numBytes < oldSize ? cutFile (descriptor, (off_t) numBytes, progress) : 0;
}

} // namespace FileAccess::detail
