/*
 * Takes an exclusive lock twice: first with flock, then, except on an SMB share, with a record
 * lock over the whole file that belongs to the open file. Each is tried without blocking, with a 5
 * ms sleep between tries until waitMs have passed. Once flock is held it is not asked for again,
 * so later rounds retry only the record lock.
 */
#include "FileLock.h"
#include "FileErrors.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>

namespace FileAccess::detail
{

namespace
{
    /** Tells whether the file lies on an SMB share, where flock is a byte-range lock
        on the server already, which a second lock through the same file would
        conflict with.
    */
    bool isOnSmbShare (int file)
    {
        struct statfs info {};

        if (::fstatfs (file, &info) != 0)
            return false;

        const auto type = (juce::uint32) info.f_type;
        return type == (juce::uint32) CIFS_SUPER_MAGIC || type == (juce::uint32) SMB2_SUPER_MAGIC;
    }
}

//==============================================================================
int lockExclusively (int file, juce::uint32 waitStart, int waitMs)
{
    const bool takeRecordLock = ! isOnSmbShare (file);
    bool haveFileLock = false;

    for (;;)
    {
        int error = 0;

        if (! haveFileLock)
        {
            error = ::flock (file, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            // An error that isLockUnsupported accepts counts as holding the flock, so the record
            // lock is still tried.
            haveFileLock = error == 0 || isLockUnsupported (error);
        }

        if (haveFileLock)
        {
            if (! takeRecordLock)
                return 0;

            // With l_start and l_len left at 0, the lock covers the whole file, however far it
            // grows.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;

            if (::fcntl (file, F_OFD_SETLK, &lock) == 0)
                return 0;

            error = errno;

            if (isLockUnsupported (error))
                return 0;

            // A conflicting record lock may be reported as EACCES; turning it into EWOULDBLOCK
            // waits for it and reports it like a taken flock.
            if (error == EACCES)
                error = EWOULDBLOCK;
        }

        if (error == EINTR)
            continue;

        if (error != EWOULDBLOCK || ! waitForAnotherTry (waitStart, waitMs))
            return error;
    }
}

bool waitForAnotherTry (juce::uint32 waitStart, int waitMs)
{
    if (juce::Time::getMillisecondCounter() - waitStart >= (juce::uint32) waitMs)
        return false;

    juce::Thread::sleep (5);
    return true;
}

} // namespace FileAccess::detail
