#include "ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

namespace FileAccess
{

namespace
{
    /** Six letters or digits that nobody can tell in advance, so that no other program
        can take the hidden file's name before this one does.
    */
    std::string makeUnguessableSuffix()
    {
        const char* const characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        unsigned char bytes[6] {};
        size_t numFilled = 0;

        while (numFilled < sizeof (bytes))
        {
            const auto got = ::getrandom (bytes + numFilled, sizeof (bytes) - numFilled, 0);

            if (got < 0 && errno != EINTR)
                break;

            if (got > 0)
                numFilled += (size_t) got;
        }

        // Without the system's random numbers the name is only hard to guess; O_EXCL and
        // a link that never replaces keep the file from being taken over regardless.
        for (auto i = numFilled; i < sizeof (bytes); ++i)
            bytes[i] = (unsigned char) juce::Random::getSystemRandom().nextInt (256);

        std::string suffix;

        for (auto byte : bytes)
            suffix += characters[byte % 62];

        return suffix;
    }

    std::string makeHiddenPath (const std::string& target)
    {
        return getFolderOf (target) + "/" + getHiddenNamePrefix (getNameOf (target)) + "." + makeUnguessableSuffix() + ".tmp";
    }

    //==============================================================================
    /** The new file: unnamed while it is written, where the file system makes such
        files, or hidden under a name of its own from the start elsewhere.
    */
    struct NewFile
    {
        ScopedDescriptor descriptor;
        std::string hiddenPath;   // empty while it has no name
    };

    /** The file system cannot make a file without a name here. */
    bool isUnnamedFileRefused (int error) noexcept
    {
        return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
    }

    /** Creates the new file in the target's folder: 0, or the error. */
    int createReplacement (const std::string& target, mode_t mode, NewFile& file)
    {
        file.descriptor.reset (createUnnamedFile (getFolderOf (target), mode));

        if (file.descriptor.isValid())
            return 0;

        if (! isUnnamedFileRefused (errno))
            return errno;

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            file.hiddenPath = makeHiddenPath (target);
            file.descriptor.reset (openRetrying (file.hiddenPath.c_str(),
                                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                                 mode));

            if (file.descriptor.isValid())
                return 0;

            if (errno != EEXIST)
                break;
        }

        const auto error = errno;
        file.hiddenPath.clear();
        return error;
    }

    /** Gives an unnamed new file its hidden name: 0, or the error. */
    int giveHiddenName (const std::string& target, NewFile& file)
    {
        if (! file.hiddenPath.empty())
            return 0;

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto path = makeHiddenPath (target);
            const auto error = linkUnnamedFile (file.descriptor.get(), path);

            if (error == 0)
                file.hiddenPath = path;

            if (error != EEXIST)
                return error;
        }

        return EEXIST;
    }

    //==============================================================================
    /** The folder refuses a new file from this user. */
    bool isFolderClosedToNewFiles (int error) noexcept
    {
        return error == EACCES || error == EPERM || error == EROFS;
    }

    /** The file system has no room for another file, or the user's quota is used up;
        the file itself may still be written, where its new content fits.
    */
    bool isOutOfSpace (int error) noexcept
    {
        return error == ENOSPC || error == EDQUOT;
    }

    /** The replacement cannot take the old file's name: the file is a mount point
        (a bind-mounted file), or the folder does not let its names be removed.
    */
    bool isRenameRefused (int error) noexcept
    {
        return error == EBUSY || error == EXDEV || error == EPERM;
    }

    /** The file system cannot swap two names in one step. */
    bool isExchangeUnavailable (int error) noexcept
    {
        return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
    }

    /** Gives the new file the name, where no file has taken that name meanwhile: 0,
        EEXIST where one has, EOPNOTSUPP where the file system can neither refuse to
        replace a file nor give a file a second name, or another error. linked tells
        that the name was given as a second name, so that the first is still to go.
    */
    int renameWithoutReplacing (const std::string& from, const std::string& to, bool& linked)
    {
        linked = false;

        if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;

        if (errno != EINVAL && errno != ENOSYS)
            return errno;

        if (::link (from.c_str(), to.c_str()) == 0)
        {
            linked = true;
            return 0;
        }

        return errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK ? EOPNOTSUPP : errno;
    }

    std::string describeLeftBehind (const std::string& what, const std::string& path, int error)
    {
        return what + " \"" + path + "\" could not be removed: " + std::strerror (error) + ".";
    }

    std::string describeLeftBehind (const std::string& path, int error)
    {
        return describeLeftBehind ("Its hidden replacement", path, error);
    }
}

//==============================================================================
std::string getHiddenNamePrefix (const std::string& fileName)
{
    // Long names are cut so that the hidden name stays within the system's limit.
    return "." + cutNameAtCharacter (fileName, 200);
}

Replacement replaceFile (const std::string& target, const OpenFile* old, const char* data, size_t numBytes,
                         juce::Result& result, bool& targetChanged)
{
    // What cannot be read of the old file cannot be given to a new one.
    if (old != nullptr && ! old->identity.attributesKnown)
        return Replacement::writeInPlaceInstead;

    // A new file gets the permissions any new file gets (0666 less the umask); a
    // replacement is private until it has the old file's own.
    NewFile file;

    // The hidden file's path can be too long where the target's is not, and an old file
    // can still be written in place where the folder takes no new file or has no room.
    auto cannotBeMadeHere = [old] (int error)
    {
        return error == ENAMETOOLONG || (old != nullptr && (isFolderClosedToNewFiles (error) || isOutOfSpace (error)));
    };

    if (auto error = createReplacement (target, old != nullptr ? 0600 : 0666, file))
    {
        if (cannotBeMadeHere (error))
            return Replacement::writeInPlaceInstead;

        result = failWith (error);
        return Replacement::failed;
    }

    // Every way out but the rename removes the new file; where it has a name that
    // cannot be removed, the save fails and its reason names it.
    auto giveUp = [&] (const std::string& reason, bool writeInPlace)
    {
        file.descriptor.reset();

        if (! file.hiddenPath.empty() && ::unlink (file.hiddenPath.c_str()) != 0 && errno != ENOENT)
        {
            const auto error = errno;
            result = juce::Result::fail (reason + ". " + describeLeftBehind (file.hiddenPath, error));
            return Replacement::failed;
        }

        if (writeInPlace)
            return Replacement::writeInPlaceInstead;

        result = juce::Result::fail (reason);
        return Replacement::failed;
    };

    auto giveUpWith = [&] (int error, bool writeInPlace) { return giveUp (std::strerror (error), writeInPlace); };

    const auto descriptor = file.descriptor.get();
    int error = 0;

    // Anything of the old file's that the new one cannot be given leaves the old file
    // to be written in place. Some inode flags can only be given to an empty file.
    if (old != nullptr && (error = giveInodeFlags (descriptor, old->identity)) != 0)
        return giveUpWith (error, true);

    if ((error = writeAllAt (descriptor, data, numBytes, 0)) == 0)
        error = syncRetrying (descriptor);

    if (error != 0 && old != nullptr && isOutOfSpace (error))
    {
        // A file system that frees space only when it commits (btrfs) gets back what
        // the new file took before the file itself is written.
        const auto outcome = giveUpWith (error, true);
        syncFileSystem (getFolderOf (target));
        return outcome;
    }

    if (error != 0)
        return giveUpWith (error, false);

    if (old != nullptr)
    {
        if ((error = giveIdentity (descriptor, old->identity)) != 0)
            return giveUpWith (error, true);

        if ((error = syncRetrying (descriptor)) != 0)
            return giveUpWith (error, false);
    }

    // Only now, with everything written, does the new file get a name: a save that is
    // killed before this leaves nothing behind.
    if ((error = giveHiddenName (target, file)) != 0)
        return giveUpWith (error, cannotBeMadeHere (error));

    // Some file systems report a failed write only now.
    if ((error = file.descriptor.close()) != 0)
        return giveUpWith (error, old != nullptr && isOutOfSpace (error));

    const auto& hiddenPath = file.hiddenPath;

    if (old != nullptr)
    {
        // The two names are swapped, so that what the name held can be checked: it must
        // be the old file, which the caller holds locked, and not one that another
        // program moved there meanwhile. The lock goes with the old file.
        if (::renameat2 (AT_FDCWD, hiddenPath.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        {
            if (! namesFile (hiddenPath, old->info))
            {
                if (::renameat2 (AT_FDCWD, hiddenPath.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
                    return giveUp (appearedReason, false);

                targetChanged = true;
                result = juce::Result::fail (std::string (appearedReason) + " Its file is now \"" + hiddenPath + "\".");
                return Replacement::failed;
            }

            if (::unlink (hiddenPath.c_str()) != 0)
            {
                error = errno;
                targetChanged = true;
                result = juce::Result::fail (describeLeftBehind ("The old file", hiddenPath, error));
                return Replacement::failed;
            }
        }
        else if (isExchangeUnavailable (errno))
        {
            // The name was checked when the old file was locked.
            if (::rename (hiddenPath.c_str(), target.c_str()) != 0)
            {
                error = errno;
                return giveUpWith (error, isRenameRefused (error));
            }
        }
        else
        {
            error = errno;
            return giveUpWith (error, isRenameRefused (error));
        }
    }
    else
    {
        bool linked = false;
        error = renameWithoutReplacing (hiddenPath, target, linked);

        if (error == EEXIST)
            return giveUp (appearedReason, false);

        // Nothing here keeps another file from being replaced: the new file is made
        // under its own name, exclusively.
        if (error == EOPNOTSUPP)
            return giveUpWith (error, true);

        if (error != 0)
            return giveUpWith (error, false);

        if (linked && ::unlink (hiddenPath.c_str()) != 0)
        {
            const auto unlinkError = errno;
            targetChanged = true;
            result = juce::Result::fail (describeLeftBehind (hiddenPath, unlinkError));
            return Replacement::failed;
        }
    }

    targetChanged = true;

    if ((error = syncFolder (getFolderOf (target))) != 0)
    {
        result = failWith (error);
        return Replacement::failed;
    }

    result = juce::Result::ok();
    return Replacement::made;
}

} // namespace FileAccess
