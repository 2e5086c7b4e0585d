#pragma once

#include <cerrno>

//==============================================================================
/*
    What the system's error numbers mean to a save: all the sorting of errors in one
    place.
*/
namespace FileAccess::detail
{
    /** Another program holds the file: its lock, or a lease that the open had to break. */
    inline bool isHeldByAnotherProgram (int error) noexcept
    {
        return error == EWOULDBLOCK;   // also EAGAIN, the same number here
    }

    /** The file system keeps no locks of this kind: the file is written without. */
    inline bool isLockUnsupported (int error) noexcept
    {
        return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
    }

    /** The file system cannot make a file without a name here. */
    inline bool isUnnamedFileRefused (int error) noexcept
    {
        return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
    }

    /** The folder refuses a new file from this user, or its file system makes none (a
        FUSE file system without the calls answers ENOSYS).
    */
    inline bool isFolderClosedToNewFiles (int error) noexcept
    {
        return error == EACCES || error == EPERM || error == EROFS || error == ENOSYS;
    }

    /** The file system has no room for another file, or the user's quota is used up;
        the file itself may still be written, where its new content fits.
    */
    inline bool isOutOfSpace (int error) noexcept
    {
        return error == ENOSPC || error == EDQUOT;
    }

    /** No replacement can be made beside the file, where a file can still be written in
        place: a name too long for the file system, and, for an existing file, a folder
        that takes no new file or has no room for one.
    */
    inline bool cannotBeMadeBeside (int error, bool fileExists) noexcept
    {
        return error == ENAMETOOLONG || (fileExists && (isFolderClosedToNewFiles (error) || isOutOfSpace (error)));
    }

    /** The replacement cannot take the old file's name: the file is a mount point (a
        bind-mounted file), the folder does not let its names be removed, or the file
        system cannot rename (a FUSE file system without the call answers ENOSYS).
    */
    inline bool isRenameRefused (int error) noexcept
    {
        return error == EBUSY || error == EXDEV || error == EPERM || error == ENOSYS;
    }

    /** The file system cannot swap two names in one step. */
    inline bool isExchangeUnavailable (int error) noexcept
    {
        return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
    }

    /** The file system cannot refuse to replace a name in a rename. */
    inline bool isNoReplaceUnavailable (int error) noexcept
    {
        return error == EINVAL || error == ENOSYS;
    }

    /** The file system cannot give a file a second name. A FUSE file system without
        the call answers ENOSYS on older kernels, EPERM on newer ones.
    */
    inline bool isLinkUnavailable (int error) noexcept
    {
        return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
    }

    /** No clone can be made here, rather than that one could not be made this time: the
        file system cannot clone or make unnamed files, the folder takes no file from
        this user, or the file cannot be read.
    */
    inline bool isCloneUnavailable (int error) noexcept
    {
        return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL || error == EISDIR
            || error == ENOSYS || error == EACCES || error == EPERM || error == EBADF;
    }

    /** A folder that cannot be synced, where the file system keeps no such state. */
    inline bool isSyncUnsupported (int error) noexcept
    {
        return error == EINVAL || error == EROFS || error == ENOTSUP;
    }
}
