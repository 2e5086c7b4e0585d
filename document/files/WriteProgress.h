#pragma once

#include "FileIdentity.h"
#include "FileSystemCalls.h"

#include <cerrno>

#include <linux/fs.h>
#include <sys/ioctl.h>

//==============================================================================
/*
    What writing into a file did to it, step by step: every call of a save that may
    change the file it writes in place goes through changeFile, which records what
    the call took of its privileges.
*/
namespace FileAccess::detail
{
    /** What writing did to the file so far. */
    struct Progress
    {
        explicit Progress (const Identity& identity)
            : watchPrivileges (hasPrivilegesToLose (identity)),
              writingKeepsSetIdBits (watchPrivileges && doesWritingKeepSetIdBits()),
              cleared (identity)
        {
        }

        bool touched = false;   // a call that may change it was made
        bool changed = false;   // it may no longer hold its old content and size

        const bool watchPrivileges;         // it has set-ID bits or a capability to lose
        const bool writingKeepsSetIdBits;   // this process holds CAP_FSETID
        ClearedByWriting cleared;           // what the calls took
    };

    /** Every call that may change the file goes through here. The system clears the
        set-ID bits and the capability as such a call starts, before it can fail: what
        this call took is what the file had just before it and has no longer just after.
    */
    template <typename Call>
    int changeFile (int file, Progress& progress, Call&& call)
    {
        progress.touched = true;

        if (! progress.watchPrivileges)
            return call();

        Privileges before, after;
        const bool knownBefore = readPrivileges (file, before);
        const auto error = call();

        // Where the file cannot be looked at after the call, it may have taken all of it.
        if (knownBefore)
            progress.cleared.add (before, readPrivileges (file, after) ? after : Privileges(), progress.writingKeepsSetIdBits);

        return error;
    }

    inline int writeToFile (int file, const char* data, size_t numBytes, off_t offset, Progress& progress)
    {
        return changeFile (file, progress, [&] { return writeAllAt (file, data, numBytes, offset); });
    }

    inline int cutFile (int file, off_t size, Progress& progress)
    {
        return changeFile (file, progress, [&] { return truncateRetrying (file, size); });
    }

    inline int cloneIntoFile (int file, int source, Progress& progress)
    {
        return changeFile (file, progress, [&] { return ::ioctl (file, FICLONE, source) == 0 ? 0 : errno; });
    }
}
