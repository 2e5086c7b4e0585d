#include "OpenFile.h"
#include "FileErrors.h"
#include "FileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace FileAccess::detail
{

namespace
{
    Outcome failToLock (int error)
    {
        return isHeldByAnotherProgram (error) ? Outcome::failure (busyReason) : Outcome::failure (error);
    }
}

//==============================================================================
Outcome openExistingFile (const NameInFolder& name, int lockWaitMs, OpenFile& file, bool& exists)
{
    // Another save may replace the file while this one waits for its lock: the lock
    // counts once the name still names the locked file.
    constexpr int maxAttempts = 10;
    const auto waitStart = juce::Time::getMillisecondCounter();
    int attempt = 1;

    for (;;)
    {
        struct stat named {};
        const auto statError = statName (name, named);
        exists = statError == 0;

        if (! exists)
            return statError == ENOENT ? Outcome::done() : Outcome::failure (statError);

        if (S_ISDIR (named.st_mode))
            return Outcome::failure (folderInTheWayReason);

        if (S_ISLNK (named.st_mode))
            return Outcome::failure (appearedReason);

        if (! S_ISREG (named.st_mode))
            return Outcome::failure (notRegularFileReason);

        // Without waiting for a reader or becoming the controlling terminal, in case
        // a pipe or a terminal has taken the name since; and without waiting for the
        // holder of a lease, which is asked to let go and waited for below.
        constexpr int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        file.access = Access::readAndWrite;
        file.descriptor.reset (openName (name, O_RDWR | flags));

        if (! file.descriptor.isValid() && errno == EACCES)
        {
            file.access = Access::writeOnly;
            file.descriptor.reset (openName (name, O_WRONLY | flags));
        }

        if (! file.descriptor.isValid())
        {
            const auto error = errno;

            if (isHeldByAnotherProgram (error))
            {
                if (! waitForAnotherTry (waitStart, lockWaitMs))
                    return Outcome::failure (busyReason);

                continue;
            }

            if (error == ENOENT && attempt++ < maxAttempts)
                continue;

            return Outcome::failure (error);
        }

        const auto descriptor = file.descriptor.get();

        if (::fstat (descriptor, &file.info) != 0)
            return Outcome::failure (errno);

        if (! S_ISREG (file.info.st_mode))
            return Outcome::failure (notRegularFileReason);

        if (! makeBlocking (descriptor))
            return Outcome::failure (errno);

        if (auto error = lockExclusively (descriptor, waitStart, lockWaitMs))
            return failToLock (error);

        if (::fstat (descriptor, &file.info) != 0)
            return Outcome::failure (errno);

        if (namesFile (name, file.info))
        {
            file.identity = readIdentity (descriptor, file.info);
            return Outcome::done();
        }

        if (attempt++ == maxAttempts)
            return Outcome::failure (busyReason);

        file.descriptor.reset();
    }
}

Outcome createNewFile (const NameInFolder& name, int lockWaitMs, OpenFile& file)
{
    file.access = Access::readAndWrite;
    file.descriptor.reset (openName (name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));

    if (! file.descriptor.isValid())
        return errno == EEXIST ? Outcome::failure (appearedReason) : Outcome::failure (errno);

    // Which file the name holds cannot be told without this, so it is not removed.
    if (::fstat (file.descriptor.get(), &file.info) != 0)
        return Outcome::failure (errno).leavingChangedFile();

    if (auto error = lockExclusively (file.descriptor.get(), juce::Time::getMillisecondCounter(), lockWaitMs))
    {
        // Another program locked the new file at once. It goes again where the folder
        // lets it (not in an append-only one), and only while the name still holds it.
        file.descriptor.reset();
        auto outcome = failToLock (error);
        int removeError = 0;

        if (removeIfItHolds (name, file.info, removeError) == Removal::failed)
            outcome.leavingChangedFile();

        return outcome;
    }

    file.identity = readIdentity (file.descriptor.get(), file.info);
    return Outcome::done();
}

} // namespace FileAccess::detail
