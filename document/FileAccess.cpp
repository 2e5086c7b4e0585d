#include "FileAccess.h"
#include "FileIdentity.h"
#include "FileLock.h"
#include "FileRoom.h"
#include "FileSystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileAccess
{

const char* const notRegularFileReason = "It is not a regular file.";
const char* const folderReason         = "It is a folder.";
const char* const folderInTheWayReason = "A folder has that name.";
const char* const busyReason           = "Another program is writing to it.";
const char* const appearedReason       = "Another program made a file of that name meanwhile.";
const int lockWaitMs                   = 2000;

namespace
{
    /** Turns off O_NONBLOCK, which the file was only opened with so as not to wait. */
    bool makeBlocking (int descriptor) noexcept
    {
        const auto flags = ::fcntl (descriptor, F_GETFL);
        return flags >= 0 && ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }

    /** Follows the symbolic links that the path names, one after the other, to the
        path of what the last one names (which need not exist). Folders on the way
        are left to the system to resolve.
    */
    juce::Result followLinks (std::string& path)
    {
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

    /** Creates a new hidden file beside the target, exclusively, so that no other
        file can be taken for it. Returns its descriptor and name, or -1 with errno set.
    */
    int createTemporaryFile (const std::string& target, mode_t mode, std::string& temporaryPath)
    {
        const auto prefix = getHiddenNamePrefix (getNameOf (target));
        const auto folder = getFolderOf (target);
        const char* const characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

        juce::Random random;

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            std::string suffix;

            for (int i = 0; i < 6; ++i)
                suffix += characters[random.nextInt (62)];

            temporaryPath = folder + "/" + prefix + "." + suffix + ".tmp";

            const auto descriptor = openRetrying (temporaryPath.c_str(),
                                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                                  mode);

            if (descriptor >= 0 || errno != EEXIST)
                return descriptor;
        }

        errno = EEXIST;
        return -1;
    }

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

    //==============================================================================
    /** A file to be written: open, locked, and what a save must know of it. */
    struct OpenFile
    {
        ScopedDescriptor descriptor;
        bool readable = false;
        struct stat info {};
        Identity identity;
    };

    /** Tells whether the path names the file, not another one put in its place. */
    bool namesFile (const std::string& path, const struct stat& file)
    {
        struct stat named {};
        return ::lstat (path.c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
    }

    juce::Result failToLock (int error)
    {
        return error == EWOULDBLOCK ? juce::Result::fail (busyReason) : failWith (error);
    }

    /** Opens the file that the path names, for writing and, where the user may, for
        reading; takes its lock and reads what a save must know of it, once, from the
        locked file. exists is false where no file has that name.
    */
    juce::Result openOldFile (const std::string& path, OpenFile& old, bool& exists)
    {
        // Another save may replace the file while this one waits for its lock: the
        // lock counts once the name still names the locked file.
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
            old.readable = true;
            old.descriptor.reset (openRetrying (path.c_str(), O_RDWR | flags));

            if (! old.descriptor.isValid() && errno == EACCES)
            {
                old.readable = false;
                old.descriptor.reset (openRetrying (path.c_str(), O_WRONLY | flags));
            }

            if (! old.descriptor.isValid())
            {
                if (errno == ENOENT && attempt < maxAttempts)
                    continue;

                return failWith (errno);
            }

            const auto descriptor = old.descriptor.get();

            if (::fstat (descriptor, &old.info) != 0)
                return failWith (errno);

            if (! S_ISREG (old.info.st_mode))
                return juce::Result::fail (notRegularFileReason);

            if (! makeBlocking (descriptor))
                return failWith (errno);

            if (auto error = lockExclusively (descriptor, waitStart))
                return failToLock (error);

            if (::fstat (descriptor, &old.info) != 0)
                return failWith (errno);

            if (namesFile (path, old.info))
            {
                old.identity = readIdentity (descriptor, old.info);
                return juce::Result::ok();
            }

            if (attempt == maxAttempts)
                return juce::Result::fail (busyReason);

            old.descriptor.reset();
        }
    }

    /** Creates the file under its own name, which no file may have, and locks it. */
    juce::Result createFile (const std::string& path, OpenFile& file)
    {
        file.readable = true;
        file.descriptor.reset (openRetrying (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));

        if (! file.descriptor.isValid())
            return errno == EEXIST ? juce::Result::fail (appearedReason) : failWith (errno);

        if (::fstat (file.descriptor.get(), &file.info) != 0)
            return failWith (errno);

        if (auto error = lockExclusively (file.descriptor.get(), juce::Time::getMillisecondCounter()))
            return failToLock (error);

        file.identity = readIdentity (file.descriptor.get(), file.info);
        return juce::Result::ok();
    }

    //==============================================================================
    /** Writes the content over the open file; writeInPlace is its only caller. */
    int overwrite (const std::string& target, OpenFile& file, const char* data, size_t numBytes,
                   WriteOutcome& outcome, std::string& keptPath)
    {
        const auto descriptor = file.descriptor.get();
        const auto oldSize = file.info.st_size;
        const auto folder = getFolderOf (target);

        if (getOverwriting (descriptor) == Overwriting::inPlace)
        {
            // The new content's own blocks are made first; after that, writing over
            // the old bytes needs no more room.
            if (auto error = makeRoom (descriptor, oldSize, data, numBytes, true, file.readable, outcome))
                return error;
        }
        else
        {
            // Every block written takes new space. The file system's free space is the
            // first answer; a nearly full one refuses here.
            if (auto error = checkFreeSpace (descriptor, numBytes))
                return error;

            // That figure can be wrong (btrfs counts its space only roughly), so where
            // the file system can clone, the old content is kept in a clone, the new
            // one written out in full before the file changes, and the old one put
            // back where anything after that fails.
            KeptContent kept;
            auto error = kept.keep (descriptor, folder, oldSize);

            if (error == 0)
            {
                error = writeByCloning (descriptor, folder, data, numBytes, outcome);

                if (error != 0 && outcome.changed)
                {
                    if (kept.putBack (descriptor) == 0)
                        outcome.changed = false;
                    else
                        keptPath = kept.keepBeside (target);
                }

                if (error != EOPNOTSUPP || outcome.touched)
                    return error;
            }
            else if (error != EOPNOTSUPP)
            {
                return error;
            }

            // Nothing can be cloned here: the figure is all there is to go by, but a
            // content that grows the file still fails before the old bytes change.
            if ((error = makeRoom (descriptor, oldSize, data, numBytes, false, file.readable, outcome)) != 0)
                return error;
        }

        const auto numCovered = (size_t) std::min ((off_t) numBytes, oldSize);
        outcome.touched = outcome.changed = true;

        if (auto error = writeAllAt (descriptor, data, numCovered, 0, outcome.touched))
            return error;

        if ((off_t) numBytes < oldSize)
            return truncateRetrying (descriptor, (off_t) numBytes);

        return 0;
    }

    /** Writes the bytes over the open, locked file, keeping the file itself. It starts
        only where it can finish; where it fails, the file holds its old content and
        size again, and gets back what writing cleared. targetChanged tells where that
        could not be done.
    */
    juce::Result writeInPlace (const std::string& target, OpenFile& file, const char* data, size_t numBytes,
                               bool& targetChanged)
    {
        const auto cleared = getWhatWritingClears (file.identity);
        WriteOutcome outcome;
        std::string keptPath;

        auto error = overwrite (target, file, data, numBytes, outcome, keptPath);

        if (outcome.touched)
        {
            // Writing took the set-ID bits and the capability, whether it succeeded or not.
            if (! giveBackWhatWritingCleared (file.descriptor.get(), cleared) && error != 0)
                outcome.changed = true;

            const auto syncError = syncRetrying (file.descriptor.get());
            const auto closeError = file.descriptor.close();

            if (error == 0)
                error = syncError != 0 ? syncError : closeError;
        }

        targetChanged = targetChanged || outcome.changed;

        if (error == 0)
            return juce::Result::ok();

        if (keptPath.empty())
            return failWith (error);

        return juce::Result::fail (std::string (std::strerror (error)) + ". Its old content is kept in \"" + keptPath + "\".");
    }

    //==============================================================================
    /** Only a regular file is read: a folder, a pipe, a terminal, a device or a socket is not. */
    juce::Result checkReadable (const struct stat& info)
    {
        if (S_ISDIR (info.st_mode))
            return juce::Result::fail (folderReason);

        if (! S_ISREG (info.st_mode))
            return juce::Result::fail (notRegularFileReason);

        return juce::Result::ok();
    }

    /** Syncs the folder, so that a rename in it lasts. */
    int syncFolder (const std::string& folder) noexcept
    {
        ScopedDescriptor descriptor (openRetrying (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        // A folder that cannot be read cannot be synced; the rename stands regardless.
        if (! descriptor.isValid())
            return 0;

        const auto error = syncRetrying (descriptor.get());
        return error == EINVAL || error == EROFS || error == ENOTSUP ? 0 : error;
    }

    /** Commits everything the folder's file system holds. */
    void syncFileSystem (const std::string& folder) noexcept
    {
        ScopedDescriptor descriptor (openRetrying (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));

        if (descriptor.isValid())
            ::syncfs (descriptor.get());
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

    std::string describeLeftBehind (const std::string& temporaryPath, int error)
    {
        return "Its hidden replacement \"" + temporaryPath + "\" could not be removed: " + std::strerror (error) + ".";
    }

    enum class Replacement { made, failed, writeInPlaceInstead };

    /** Writes a new file beside the target and renames it over the target. With no old
        file, the target is new, and a file that takes its name meanwhile is kept.

        Returns what stopped it, if anything: writeInPlaceInstead means that nothing
        was changed and that the target should be written in place, as the replacement
        cannot keep the old file, or cannot be made.
    */
    Replacement replace (const std::string& target, const Identity* old, const char* data, size_t numBytes,
                         juce::Result& result, bool& targetChanged)
    {
        // What cannot be read of the old file cannot be given to a new one.
        if (old != nullptr && ! old->attributesKnown)
            return Replacement::writeInPlaceInstead;

        // A new file gets the permissions any new file gets (0666 less the umask); a
        // replacement is private until it has the old file's own.
        std::string temporaryPath;
        ScopedDescriptor file (createTemporaryFile (target, old != nullptr ? 0600 : 0666, temporaryPath));

        if (! file.isValid())
        {
            const auto error = errno;

            // The hidden file's path can be too long where the target's is not.
            if (error == ENAMETOOLONG || (old != nullptr && (isFolderClosedToNewFiles (error) || isOutOfSpace (error))))
                return Replacement::writeInPlaceInstead;

            result = failWith (error);
            return Replacement::failed;
        }

        // Every way out but the rename removes the hidden file; where it cannot be
        // removed, the save fails and its reason names it.
        auto giveUp = [&] (const std::string& reason, bool writeInPlace)
        {
            file.reset();

            if (::unlink (temporaryPath.c_str()) != 0 && errno != ENOENT)
            {
                const auto error = errno;
                result = juce::Result::fail (reason + ". " + describeLeftBehind (temporaryPath, error));
                return Replacement::failed;
            }

            if (writeInPlace)
                return Replacement::writeInPlaceInstead;

            result = juce::Result::fail (reason);
            return Replacement::failed;
        };

        auto giveUpWith = [&] (int error, bool writeInPlace) { return giveUp (std::strerror (error), writeInPlace); };

        bool anyWritten = false;
        int error = writeAllAt (file.get(), data, numBytes, 0, anyWritten);

        if (error == 0)
            error = syncRetrying (file.get());

        if (error != 0 && old != nullptr && isOutOfSpace (error))
        {
            // A file system that frees space only when it commits (btrfs) gets back what
            // the hidden file took before the file itself is written.
            const auto outcome = giveUpWith (error, true);
            syncFileSystem (getFolderOf (target));
            return outcome;
        }

        if (error != 0)
            return giveUpWith (error, false);

        if (old != nullptr)
        {
            // Anything of the old file's that the new one cannot be given leaves the old
            // file to be written in place.
            if ((error = giveIdentity (file.get(), *old)) != 0)
                return giveUpWith (error, true);

            if ((error = syncRetrying (file.get())) != 0)
                return giveUpWith (error, false);
        }

        // Some file systems report a failed write only now.
        if ((error = file.close()) != 0)
            return giveUpWith (error, old != nullptr && isOutOfSpace (error));

        if (old != nullptr)
        {
            // The old file is still locked by the caller; the lock goes with it.
            if (::rename (temporaryPath.c_str(), target.c_str()) != 0)
            {
                error = errno;
                return giveUpWith (error, isRenameRefused (error));
            }
        }
        else
        {
            bool linked = false;
            error = renameWithoutReplacing (temporaryPath, target, linked);

            if (error == EEXIST)
                return giveUp (appearedReason, false);

            // Nothing here keeps another file from being replaced: the new file is made
            // under its own name, exclusively.
            if (error == EOPNOTSUPP)
                return giveUpWith (error, true);

            if (error != 0)
                return giveUpWith (error, false);

            if (linked && ::unlink (temporaryPath.c_str()) != 0)
            {
                const auto unlinkError = errno;
                targetChanged = true;
                result = juce::Result::fail (describeLeftBehind (temporaryPath, unlinkError));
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
}

//==============================================================================
std::string getHiddenNamePrefix (const std::string& fileName)
{
    // Long names are cut so that the hidden name stays within the system's limit.
    return "." + cutNameAtCharacter (fileName, 200);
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
    auto followed = followLinks (target);

    if (followed.failed())
        return followed;

    auto* bytes = static_cast<const char*> (data);

    // A hidden file made in an append-only folder could never be renamed or removed,
    // and an immutable folder takes none: the file itself is written there.
    const bool folderKeepsNames = isFolderAppendOnlyOrImmutable (getFolderOf (target));

    // An existing file is opened and locked first, by either way, and what a save must
    // know of it is read from it then; a file the user may not write fails here.
    OpenFile old;
    bool exists = false;

    if (auto opened = openOldFile (target, old, exists); opened.failed())
        return opened;

    // The one choice between the two ways: a new file, or an existing one of a single
    // name, is replaced where that can be done (a missing folder fails here); otherwise
    // the file is written in place, and a new one made under its own name.
    if (! folderKeepsNames && (! exists || old.info.st_nlink <= 1))
    {
        auto result = juce::Result::ok();

        if (replace (target, exists ? &old.identity : nullptr, bytes, numBytes, result, targetChanged) != Replacement::writeInPlaceInstead)
            return result;
    }

    if (! exists)
    {
        if (auto created = createFile (target, old); created.failed())
            return created;

        // From here on the name holds a new file that may not be removable again.
        targetChanged = true;
    }

    const auto written = old.info;
    auto result = writeInPlace (target, old, bytes, numBytes, targetChanged);

    // A new file that could not be written whole goes again, where the folder lets it.
    if (result.failed() && ! exists && namesFile (target, written) && ::unlink (target.c_str()) == 0)
        targetChanged = false;

    return result;
}

} // namespace FileAccess
