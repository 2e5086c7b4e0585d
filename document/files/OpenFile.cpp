#include "OpenFile.h"
#include "FileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace FileAccess
{

namespace
{
    juce::Result failToLock (int error)
    {
        return error == EWOULDBLOCK ? juce::Result::fail (busyReason) : failWith (error);
    }
}

//==============================================================================
juce::Result openExistingFile (const std::string& path, int lockWaitMs, OpenFile& file, bool& exists)
{
    // Another save may replace the file while this one waits for its lock: the lock
    // counts once the name still names the locked file.
    constexpr int maxAttempts = 10;
    const auto waitStart = juce::Time::getMillisecondCounter();

    for (int attempt = 1;; ++attempt)
    {
        struct stat named {};
        exists = ::lstat (path.c_str(), &named) == 0;

        if (! exists)
            return errno == ENOENT ? juce::Result::ok() : failWith (errno);

        if (S_ISDIR (named.st_mode))
            return juce::Result::fail (folderInTheWayReason);

        if (! S_ISREG (named.st_mode))
            return juce::Result::fail (notRegularFileReason);

        // Without waiting for a reader or becoming the controlling terminal, in case
        // a pipe or a terminal has taken the name since.
        constexpr int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        file.access = Access::readAndWrite;
        file.descriptor.reset (openRetrying (path.c_str(), O_RDWR | flags));

        if (! file.descriptor.isValid() && errno == EACCES)
        {
            file.access = Access::writeOnly;
            file.descriptor.reset (openRetrying (path.c_str(), O_WRONLY | flags));
        }

        if (! file.descriptor.isValid())
        {
            if (errno == ENOENT && attempt < maxAttempts)
                continue;

            return failWith (errno);
        }

        const auto descriptor = file.descriptor.get();

        if (::fstat (descriptor, &file.info) != 0)
            return failWith (errno);

        if (! S_ISREG (file.info.st_mode))
            return juce::Result::fail (notRegularFileReason);

        if (! makeBlocking (descriptor))
            return failWith (errno);

        if (auto error = lockExclusively (descriptor, waitStart, lockWaitMs))
            return failToLock (error);

        if (::fstat (descriptor, &file.info) != 0)
            return failWith (errno);

        if (namesFile (path, file.info))
        {
            file.identity = readIdentity (descriptor, file.info);
            return juce::Result::ok();
        }

        if (attempt == maxAttempts)
            return juce::Result::fail (busyReason);

        file.descriptor.reset();
    }
}

juce::Result createNewFile (const std::string& path, int lockWaitMs, OpenFile& file, bool& targetChanged)
{
    file.access = Access::readAndWrite;
    file.descriptor.reset (openRetrying (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));

    if (! file.descriptor.isValid())
        return errno == EEXIST ? juce::Result::fail (appearedReason) : failWith (errno);

    if (::fstat (file.descriptor.get(), &file.info) != 0)
    {
        // Which file the name holds cannot be told now, so it is not removed.
        targetChanged = true;
        return failWith (errno);
    }

    if (auto error = lockExclusively (file.descriptor.get(), juce::Time::getMillisecondCounter(), lockWaitMs))
    {
        // Another program locked the new file at once. It goes again where the folder
        // lets it (not in an append-only one), and only while the name still holds it.
        file.descriptor.reset();

        if (namesFile (path, file.info) && ::unlink (path.c_str()) != 0)
            targetChanged = true;

        return failToLock (error);
    }

    file.identity = readIdentity (file.descriptor.get(), file.info);
    return juce::Result::ok();
}

} // namespace FileAccess
