#include "FileAccess.h"
#include "NameInFolder.h"
#include "OpenFile.h"
#include "ReplaceFile.h"
#include "WriteInPlace.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess
{

const int lockWaitMs = 2000;

namespace
{
    using namespace detail;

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
    Outcome writeNewFileInPlace (const NameInFolder& target, const char* data, size_t numBytes)
    {
        OpenFile file;

        if (auto created = createNewFile (target, lockWaitMs, file); ! created.wasDone())
            return created;

        const auto made = file.info;
        auto outcome = writeInPlace (target, file, data, numBytes);

        if (outcome.wasDone())
        {
            if (auto error = syncFolder (target.getOpenedFolder(), file.descriptor.get()))
                return Outcome::failure (error, FileLeft::mayHaveChanged);

            return outcome;
        }

        // A new file that could not be written whole goes again, where the folder lets
        // it, and only while the name still holds it.
        file.descriptor.reset();
        int error = 0;
        const auto removal = removeIfItHolds (target, made, error);
        return Outcome::failure (outcome.getReason(), removal == Removal::removed || removal == Removal::notThere
                                                          ? FileLeft::asItWas
                                                          : FileLeft::mayHaveChanged);
    }

    Outcome save (const std::string& path, const char* data, size_t numBytes)
    {
        OpenedFolder folder;
        std::string name;

        if (auto resolved = resolvePath (path, folder, name); ! resolved.wasDone())
            return resolved;

        const NameInFolder target (folder, name);

        // A hidden file made in an append-only folder could never be renamed or removed,
        // and an immutable folder takes none: the file itself is written there.
        const bool folderKeepsNames = isFolderAppendOnlyOrImmutable (folder);

        // An existing file is opened and locked first, by either way, and what a save must
        // know of it is read from it then; a file the user may not write fails here.
        OpenFile old;
        bool exists = false;

        if (auto opened = openExistingFile (target, lockWaitMs, old, exists); ! opened.wasDone())
            return opened;

        // The one choice between the two ways: a new file, or an existing one of a single
        // name, is replaced where that can be done; otherwise the file is written in
        // place, and a new one made under its own name.
        if (! folderKeepsNames && (! exists || old.info.st_nlink <= 1))
        {
            auto replaced = replaceFile (target, exists ? &old : nullptr, data, numBytes);

            if (replaced.getKind() != Outcome::Kind::writeInPlaceInstead)
                return replaced;
        }

        if (! exists)
            return writeNewFileInPlace (target, data, numBytes);

        return writeInPlace (target, old, data, numBytes);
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
juce::Result writeFile (const juce::File& file, const void* data, size_t numBytes, FileLeft& fileLeft)
{
    const auto outcome = save (file.getFullPathName().toStdString(), static_cast<const char*> (data), numBytes);
    fileLeft = outcome.getFileLeft();
    return outcome.toResult();
}

} // namespace FileAccess
