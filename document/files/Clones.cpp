#include "Clones.h"
#include "FileErrors.h"

#include <cerrno>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>

namespace FileAccess::detail
{

Keeping KeptContent::keep (int file, const OpenedFolder& folder, off_t oldSize, int& error)
{
    size = oldSize;
    copy.reset (createUnnamedFile (folder, 0600));

    if (copy.isValid() && ::ioctl (copy.get(), FICLONE, file) == 0)
        return Keeping::kept;

    error = errno;
    copy.reset();
    return isCloneUnavailable (error) ? Keeping::noCloneHere : Keeping::failed;
}

int KeptContent::putBack (int file, Progress& progress) const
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

std::string KeptContent::keepBeside (const NameInFolder& target) const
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

//==============================================================================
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

} // namespace FileAccess::detail
