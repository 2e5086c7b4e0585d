#include "FileAccess.h"
#include "OpenFile.h"
#include "ReplaceFile.h"
#include "WriteInPlace.h"

#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess
{

const int lockWaitMs = 2000;

namespace
{
    /** Follows the symbolic links that the path names, one after the other, to the
        path of what the last one names (which need not exist). Folders on the way
        are left to the system to resolve.

        The system is asked first whether it follows the links for this user: it
        refuses a link that another user made in a sticky folder that anyone may
        write to (where links are protected), which would otherwise let that user
        choose which file is written, or made.
    */
    juce::Result followLinks (std::string& path)
    {
        {
            ScopedDescriptor followed (openRetrying (path.c_str(), O_PATH | O_CLOEXEC));

            if (! followed.isValid() && (errno == EACCES || errno == ELOOP))
                return failWith (errno);
        }

        // As many links as the system itself follows in one path.
        constexpr int maxLinks = 40;

        for (int numFollowed = 0;; ++numFollowed)
        {
            std::string target (PATH_MAX, '\0');
            const auto length = ::readlink (path.c_str(), target.data(), target.size());

            if (length < 0)
                return juce::Result::ok();   // not a link, or nothing there: the caller finds out which

            if ((size_t) length >= target.size())
                return failWith (ENAMETOOLONG);

            if (numFollowed == maxLinks)
                return failWith (ELOOP);

            target.resize ((size_t) length);

            if (target.empty())
                return failWith (ENOENT);

            path = target[0] == '/' ? target : getFolderOf (path) + "/" + target;
        }
    }

    /** Tells whether names can be added to the folder but never removed (append-only),
        where a hidden file could be made but not renamed or removed again, or not
        changed at all (immutable), where no hidden file can be made. A folder whose
        flags cannot be read counts as neither.
    */
    bool isFolderAppendOnlyOrImmutable (const std::string& folder) noexcept
    {
        constexpr auto flagsOfInterest = (juce::uint64) (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
        struct statx info {};

        // statx needs no access to the folder's contents; it knows the flags where the
        // file system reports them.
        if (::statx (AT_FDCWD, folder.c_str(), 0, STATX_TYPE, &info) == 0
             && (info.stx_attributes_mask & flagsOfInterest) == flagsOfInterest)
            return (info.stx_attributes & flagsOfInterest) != 0;

        ScopedDescriptor descriptor (openRetrying (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        int flags = 0;

        if (! descriptor.isValid() || ::ioctl (descriptor.get(), FS_IOC_GETFLAGS, &flags) != 0)
            return false;

        return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    }

    /** Only a regular file is read: a folder, a pipe, a terminal, a device or a socket is not. */
    juce::Result checkReadable (const struct stat& info)
    {
        if (S_ISDIR (info.st_mode))
            return juce::Result::fail (folderReason);

        if (! S_ISREG (info.st_mode))
            return juce::Result::fail (notRegularFileReason);

        return juce::Result::ok();
    }

    /** Writes a new file under its own name, where no replacement can be made for it,
        and syncs its folder, so that the new name lasts too.
    */
    juce::Result writeNewFileInPlace (const std::string& target, const char* data, size_t numBytes, bool& targetChanged)
    {
        OpenFile file;

        if (auto created = createNewFile (target, lockWaitMs, file, targetChanged); created.failed())
            return created;

        // From here on the name holds a new file that may not be removable again.
        targetChanged = true;
        const auto made = file.info;
        auto result = writeInPlace (target, file, data, numBytes, targetChanged);

        if (result.wasOk())
        {
            if (auto error = syncFolder (getFolderOf (target)))
                return failWith (error);

            return result;
        }

        // A new file that could not be written whole goes again, where the folder lets it.
        if (namesFile (target, made) && ::unlink (target.c_str()) == 0)
            targetChanged = false;

        return result;
    }
}

//==============================================================================
juce::Result readRegularFile (const juce::File& file, juce::MemoryBlock& data, size_t maxNumBytes)
{
    data.reset();
    const std::string path (file.getFullPathName().toRawUTF8());

    // The type is known before anything is opened: opening a device can already do
    // something, and opening a pipe waits for a writer.
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0)
        return failWith (errno);

    if (auto type = checkReadable (info); type.failed())
        return type;

    // Something else may have taken the name since: the opened file is checked again,
    // and until then nothing waits for it.
    ScopedDescriptor descriptor (openRetrying (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (! descriptor.isValid())
        return failWith (errno);

    if (::fstat (descriptor.get(), &info) != 0)
        return failWith (errno);

    if (auto type = checkReadable (info); type.failed())
        return type;

    if (! makeBlocking (descriptor.get()))
        return failWith (errno);

    const auto limit = maxNumBytes + 1;
    juce::MemoryOutputStream out (juce::jmin ((size_t) juce::jmax ((off_t) 0, info.st_size), limit) + 1);
    char buffer[65536];

    while (out.getDataSize() < limit)
    {
        const auto numRead = ::read (descriptor.get(), buffer, juce::jmin (sizeof (buffer), limit - out.getDataSize()));

        if (numRead < 0)
        {
            if (errno == EINTR)
                continue;

            return failWith (errno);
        }

        if (numRead == 0)
            break;

        out.write (buffer, (size_t) numRead);
    }

    data = out.getMemoryBlock();
    return juce::Result::ok();
}

//==============================================================================
juce::Result writeFile (const juce::File& file, const void* data, size_t numBytes, bool& targetChanged)
{
    targetChanged = false;

    std::string target (file.getFullPathName().toRawUTF8());

    if (auto followed = followLinks (target); followed.failed())
        return followed;

    auto* bytes = static_cast<const char*> (data);

    // A hidden file made in an append-only folder could never be renamed or removed,
    // and an immutable folder takes none: the file itself is written there.
    const bool folderKeepsNames = isFolderAppendOnlyOrImmutable (getFolderOf (target));

    // An existing file is opened and locked first, by either way, and what a save must
    // know of it is read from it then; a file the user may not write fails here.
    OpenFile old;
    bool exists = false;

    if (auto opened = openExistingFile (target, lockWaitMs, old, exists); opened.failed())
        return opened;

    // The one choice between the two ways: a new file, or an existing one of a single
    // name, is replaced where that can be done (a missing folder fails here); otherwise
    // the file is written in place, and a new one made under its own name.
    if (! folderKeepsNames && (! exists || old.info.st_nlink <= 1))
    {
        auto result = juce::Result::ok();

        if (replaceFile (target, exists ? &old : nullptr, bytes, numBytes, result, targetChanged) != Replacement::writeInPlaceInstead)
            return result;
    }

    if (! exists)
        return writeNewFileInPlace (target, bytes, numBytes, targetChanged);

    return writeInPlace (target, old, bytes, numBytes, targetChanged);
}

} // namespace FileAccess
