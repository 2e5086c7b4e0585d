#include "OpenFile.h"
#include "FileErrors.h"
#include "FileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace FileAccess::detail
{

namespace
{
    Outcome failToLock (int error, FileLeft left)
    {
        return isHeldByAnotherProgram (error) ? Outcome::failure (busyReason, left) : Outcome::failure (error, left);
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
            return statError == ENOENT ? Outcome::done() : Outcome::failure (statError, FileLeft::asItWas);

        if (S_ISDIR (named.st_mode))
            return Outcome::failure (folderInTheWayReason, FileLeft::asItWas);

        if (S_ISLNK (named.st_mode))
            return Outcome::failure (appearedReason, FileLeft::asItWas);

        if (! S_ISREG (named.st_mode))
            return Outcome::failure (notRegularFileReason, FileLeft::asItWas);

        // A file that another user put in a shared folder is not opened where the system
        // would refuse a shell's redirection into it.
        if (! mayOpenPlantedFile (name.getOpenedFolder(), named))
            return Outcome::failure (EACCES, FileLeft::asItWas);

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
                    return Outcome::failure (busyReason, FileLeft::asItWas);

                continue;
            }

            if (error == ENOENT && attempt++ < maxAttempts)
                continue;

            // A link that took the name since it was looked at is not followed.
            if (error == ELOOP)
                return Outcome::failure (appearedReason, FileLeft::asItWas);

            return Outcome::failure (error, FileLeft::asItWas);
        }

        const auto descriptor = file.descriptor.get();

        if (::fstat (descriptor, &file.info) != 0)
            return Outcome::failure (errno, FileLeft::asItWas);

        if (! S_ISREG (file.info.st_mode))
            return Outcome::failure (notRegularFileReason, FileLeft::asItWas);

        if (! makeBlocking (descriptor))
            return Outcome::failure (errno, FileLeft::asItWas);

        if (auto error = lockExclusively (descriptor, waitStart, lockWaitMs))
            return failToLock (error, FileLeft::asItWas);

        if (::fstat (descriptor, &file.info) != 0)
            return Outcome::failure (errno, FileLeft::asItWas);

        // The same rule for the file that was opened, whichever it is.
        if (! mayOpenPlantedFile (name.getOpenedFolder(), file.info))
            return Outcome::failure (EACCES, FileLeft::asItWas);

        if (namesFile (name, file.info))
        {
            file.identity = readIdentity (descriptor, file.info);
            return Outcome::done();
        }

        if (attempt++ == maxAttempts)
            return Outcome::failure (busyReason, FileLeft::asItWas);

        file.descriptor.reset();
    }
}

Outcome createNewFile (const NameInFolder& name, int lockWaitMs, OpenFile& file)
{
    file.access = Access::readAndWrite;
    file.descriptor.reset (openName (name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));

    if (! file.descriptor.isValid())
        return Outcome::failure (errno == EEXIST ? appearedReason : std::strerror (errno), FileLeft::asItWas);

    // Which file the name holds cannot be told without this, so it is not removed.
    if (::fstat (file.descriptor.get(), &file.info) != 0)
        return Outcome::failure (errno, FileLeft::mayHaveChanged);

    if (auto error = lockExclusively (file.descriptor.get(), juce::Time::getMillisecondCounter(), lockWaitMs))
    {
        // Another program locked the new file at once. It goes again where the folder
        // lets it (not in an append-only one), and only while the name still holds it.
        file.descriptor.reset();
        int removeError = 0;
        const auto removal = removeIfItHolds (name, file.info, removeError);

        return failToLock (error, removal == Removal::failed ? FileLeft::mayHaveChanged : FileLeft::asItWas);
    }

    file.identity = readIdentity (file.descriptor.get(), file.info);
    return Outcome::done();
}

} // namespace FileAccess::detail
