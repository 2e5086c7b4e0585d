#include "FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FileAccess
{

const char* const notRegularFileReason = "It is not a regular file.";
const char* const folderReason         = "It is a folder.";
const char* const folderInTheWayReason = "A folder has that name.";
const char* const busyReason           = "Another program is writing to it.";
const int lockWaitMs                   = 2000;

namespace
{
    juce::Result failWith (int error)
    {
        return juce::Result::fail (std::strerror (error));
    }

    /** Closes the descriptor it holds when it goes. */
    class ScopedDescriptor
    {
    public:
        explicit ScopedDescriptor (int descriptorToOwn = -1) noexcept  : descriptor (descriptorToOwn) {}
        ~ScopedDescriptor()                                             { reset(); }

        int get() const noexcept                { return descriptor; }
        bool isValid() const noexcept           { return descriptor >= 0; }

        void reset (int newDescriptor = -1) noexcept
        {
            if (descriptor >= 0)
                ::close (descriptor);

            descriptor = newDescriptor;
        }

        /** Closes the descriptor and returns 0, or the error that closing reported
            (a file system may report a failed write only then).
        */
        int close() noexcept
        {
            const auto closed = ::close (descriptor);
            descriptor = -1;
            return closed == 0 || errno == EINTR ? 0 : errno;
        }

    private:
        int descriptor;

        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };

    int openRetrying (const char* path, int flags, mode_t mode = 0) noexcept
    {
        int descriptor;

        do
            descriptor = ::open (path, flags, mode);
        while (descriptor < 0 && errno == EINTR);

        return descriptor;
    }

    /** Turns off O_NONBLOCK, which the file was only opened with so as not to wait. */
    bool makeBlocking (int descriptor) noexcept
    {
        const auto flags = ::fcntl (descriptor, F_GETFL);
        return flags >= 0 && ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }

    /** Writes all the bytes from the start of the file on; 0 or the error. Tells whether any byte was written. */
    int writeAll (int descriptor, const char* data, size_t numBytes, bool& anyWritten) noexcept
    {
        off_t offset = 0;

        while (numBytes > 0)
        {
            const auto written = ::pwrite (descriptor, data, numBytes, offset);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                return errno;
            }

            if (written == 0)
                return EIO;

            anyWritten = true;
            data += written;
            offset += (off_t) written;
            numBytes -= (size_t) written;
        }

        return 0;
    }

    int syncRetrying (int descriptor) noexcept
    {
        int result;

        do
            result = ::fsync (descriptor);
        while (result != 0 && errno == EINTR);

        return result == 0 ? 0 : errno;
    }

    std::string getFolderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');

        if (slash == std::string::npos)
            return ".";

        return slash == 0 ? "/" : path.substr (0, slash);
    }

    std::string getNameOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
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

    /** The folder takes no new file. */
    bool canReplacementNotBeCreated (int error) noexcept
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
    /** Reads something whose size is only known by asking (an attribute's value, or
        the list of a file's attribute names): 0 and the bytes, or the error.
    */
    template <typename ReadFunction>
    int readSized (ReadFunction&& read, std::string& bytes)
    {
        for (;;)
        {
            const auto size = read (nullptr, 0);

            if (size < 0)
                return errno;

            bytes.assign ((size_t) size, '\0');

            if (size == 0)
                return 0;

            const auto numRead = read (bytes.data(), bytes.size());

            if (numRead >= 0)
            {
                bytes.resize ((size_t) numRead);
                return 0;
            }

            // It grew in between: ask again.
            if (errno != ERANGE)
                return errno;
        }
    }

    /** Splits a list of attribute names, each ended by a zero byte. */
    std::vector<std::string> splitNames (const std::string& list)
    {
        std::vector<std::string> names;

        for (size_t start = 0; start < list.size();)
        {
            const auto end = std::min (list.find ('\0', start), list.size());

            if (end > start)
                names.push_back (list.substr (start, end - start));

            start = end + 1;
        }

        return names;
    }

    /** A file's extended attributes, by name. */
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    /** Reads every extended attribute of a file that the user may see, the access list
        (system.posix_acl_access) among them; a file system without any has none.
        Returns 0, or the first error.
    */
    template <typename ListFunction, typename GetFunction>
    int readAttributes (ListFunction&& list, GetFunction&& get, Attributes& attributes)
    {
        attributes.clear();
        std::string names;

        if (auto error = readSized (list, names))
            return error == ENOTSUP ? 0 : error;

        for (auto& name : splitNames (names))
        {
            std::string value;

            if (auto error = readSized ([&] (void* b, size_t n) { return get (name.c_str(), b, n); }, value))
            {
                if (error == ENODATA)   // removed since it was listed
                    continue;

                return error;
            }

            attributes.emplace_back (name, std::move (value));
        }

        return 0;
    }

    int readAttributesOf (const std::string& path, Attributes& attributes)
    {
        return readAttributes ([&] (char* b, size_t n) { return ::llistxattr (path.c_str(), b, n); },
                               [&] (const char* name, void* b, size_t n) { return ::lgetxattr (path.c_str(), name, b, n); },
                               attributes);
    }

    int readAttributesOf (int file, Attributes& attributes)
    {
        return readAttributes ([&] (char* b, size_t n) { return ::flistxattr (file, b, n); },
                               [&] (const char* name, void* b, size_t n) { return ::fgetxattr (file, name, b, n); },
                               attributes);
    }

    /** Gives the file these extended attributes: each one it lacks, or has with another
        value, is set. With removeOthers, each one not among them (such as an access list
        inherited from the folder) is removed. Returns 0, or the first error.
    */
    int giveAttributes (int file, const Attributes& wanted, bool removeOthers)
    {
        Attributes present;

        if (auto error = readAttributesOf (file, present))
            return error;

        for (auto& attribute : wanted)
            if (std::find (present.begin(), present.end(), attribute) == present.end()
                 && ::fsetxattr (file, attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0) != 0)
                return errno;

        if (! removeOthers)
            return 0;

        for (auto& [name, value] : present)
        {
            auto isNamed = [&name = name] (const auto& attribute) { return attribute.first == name; };

            if (std::none_of (wanted.begin(), wanted.end(), isNamed)
                 && ::fremovexattr (file, name.c_str()) != 0 && errno != ENODATA)
                return errno;
        }

        return 0;
    }

    //==============================================================================
    /** Takes an exclusive lock on the open file, so that two saves (two windows of this
        program, or this program and a script that locks the file) never write it at
        once. Another holder is waited for a short while only, so that the window is not
        held up for long. Returns 0, EWOULDBLOCK when the lock stayed taken, or another
        error; a file system that has no locks is written without.
    */
    int lockExclusively (int file)
    {
        const auto start = juce::Time::getMillisecondCounter();

        for (;;)
        {
            if (::flock (file, LOCK_EX | LOCK_NB) == 0)
                return 0;

            const auto error = errno;

            if (error == EINTR)
                continue;

            if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
                return 0;

            if (error != EWOULDBLOCK || juce::Time::getMillisecondCounter() - start >= (juce::uint32) lockWaitMs)
                return error;

            juce::Thread::sleep (5);
        }
    }

    /** Tells whether the file system keeps the file's blocks where they lie when they are
        written over, so that writing needs no more room than the file already has beyond
        its end. Copy-on-write file systems (btrfs, bcachefs, ZFS), log-structured ones
        (F2FS, NILFS) and everything this program cannot see into (network and FUSE file
        systems, overlays) write changed blocks to new space and count as not keeping
        them; XFS keeps them unless the file shares them with another (a reflinked copy).
    */
    bool keepsBlocksInPlace (int file)
    {
        struct statfs info {};

        if (::fstatfs (file, &info) != 0)
            return false;

        constexpr long ntfs3Magic = 0x7366746e, hfsPlusMagic = 0x482b, jfsMagic = 0x3153464a;

        switch ((long) info.f_type)
        {
            case EXT4_SUPER_MAGIC:      // also ext2 and ext3
            case MSDOS_SUPER_MAGIC:     // FAT
            case EXFAT_SUPER_MAGIC:
            case ntfs3Magic:
            case hfsPlusMagic:
            case jfsMagic:
            case REISERFS_SUPER_MAGIC:
            case TMPFS_MAGIC:
            case RAMFS_MAGIC:
                return true;

            case XFS_SUPER_MAGIC:
                break;

            default:
                return false;
        }

        // XFS: shared blocks are copied on write.
        constexpr size_t extentsPerCall = 64;
        std::vector<juce::uint64> buffer ((sizeof (fiemap) + extentsPerCall * sizeof (fiemap_extent)) / sizeof (juce::uint64) + 1);
        auto* map = reinterpret_cast<fiemap*> (buffer.data());
        juce::uint64 start = 0;

        for (;;)
        {
            std::fill (buffer.begin(), buffer.end(), 0);
            map->fm_start = start;
            map->fm_length = FIEMAP_MAX_OFFSET - start;
            map->fm_flags = FIEMAP_FLAG_SYNC;
            map->fm_extent_count = (juce::uint32) extentsPerCall;

            if (::ioctl (file, FS_IOC_FIEMAP, map) != 0)
                return false;

            if (map->fm_mapped_extents == 0)
                return true;

            for (juce::uint32 i = 0; i < map->fm_mapped_extents; ++i)
            {
                const auto& extent = map->fm_extents[i];

                if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0)
                    return false;

                if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0)
                    return true;
            }

            const auto& last = map->fm_extents[map->fm_mapped_extents - 1];
            start = last.fe_logical + last.fe_length;
        }
    }

    /** Makes sure that writing the new content over the file cannot run out of space
        half way: 0, or the error that says why not, before any old byte has changed.

        Where the file system writes every changed block to new space, the old blocks
        are no help: its free space must hold the whole new content. Elsewhere only the
        part beyond the old blocks needs room, which is reserved, without changing the
        file's size, where the file system can reserve.
    */
    int makeRoomFor (int file, size_t numBytes)
    {
        if (numBytes == 0)
            return 0;

        if (! keepsBlocksInPlace (file))
        {
            struct statvfs space {};

            // A file system that reports no size at all (some FUSE ones) cannot be asked.
            if (::fstatvfs (file, &space) == 0 && space.f_blocks > 0)
            {
                const auto blockSize = (juce::uint64) (space.f_frsize > 0 ? space.f_frsize : space.f_bsize);
                const auto blocksNeeded = ((juce::uint64) numBytes + blockSize - 1) / juce::jmax ((juce::uint64) 1, blockSize);

                if ((juce::uint64) space.f_bavail < blocksNeeded)
                    return ENOSPC;
            }
        }

        int reserved;

        do
            reserved = ::fallocate (file, FALLOC_FL_KEEP_SIZE, 0, (off_t) numBytes);
        while (reserved != 0 && errno == EINTR);

        if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return errno;

        return 0;
    }

    /** What writing a file can take from it: its set-user-ID and set-group-ID bits and
        its capability (security.capability).
    */
    struct ClearedByWriting
    {
        mode_t permissions = 0;
        Attributes attributes;
        bool attributesKnown = false;
    };

    ClearedByWriting getWhatWritingClears (int file, const struct stat& info)
    {
        ClearedByWriting state;
        state.permissions = (mode_t) (info.st_mode & 07777);
        state.attributesKnown = readAttributesOf (file, state.attributes) == 0;
        return state;
    }

    /** Gives back, where the user may, what writing took away; nothing else is changed. */
    void restoreWhatWritingCleared (int file, const ClearedByWriting& old)
    {
        constexpr mode_t setIdBits = S_ISUID | S_ISGID;
        struct stat info {};

        if (::fstat (file, &info) == 0 && (info.st_mode & 07777) != old.permissions
             && ((info.st_mode & 07777) & ~setIdBits) == (old.permissions & ~setIdBits))
            ::fchmod (file, old.permissions);

        if (old.attributesKnown)
            giveAttributes (file, old.attributes, false);
    }

    //==============================================================================
    /** Writes the bytes over the file's old content, keeping the file itself; or, with
        createFile, makes the file, which must not exist yet.
    */
    juce::Result writeInPlace (const std::string& target, const char* data, size_t numBytes,
                               bool createFile, bool& targetChanged)
    {
        const auto flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (createFile ? O_CREAT | O_EXCL : 0);
        ScopedDescriptor file (openRetrying (target.c_str(), flags, 0666));

        if (! file.isValid())
            return failWith (errno);

        // From here on the name holds a new file that may not be removable again.
        targetChanged = createFile;

        struct stat info {};

        if (::fstat (file.get(), &info) != 0)
            return failWith (errno);

        if (! S_ISREG (info.st_mode))
            return juce::Result::fail (notRegularFileReason);

        if (! makeBlocking (file.get()))
            return failWith (errno);

        // One save at a time, from the size taken here to the last sync; the lock goes
        // with the descriptor.
        if (auto error = lockExclusively (file.get()))
            return error == EWOULDBLOCK ? juce::Result::fail (busyReason) : failWith (error);

        if (::fstat (file.get(), &info) != 0)
            return failWith (errno);

        const auto cleared = getWhatWritingClears (file.get(), info);

        // A full disk fails here, before any byte of the old content is touched.
        if (auto error = makeRoomFor (file.get(), numBytes))
            return failWith (error);

        bool anyWritten = false;
        auto error = writeAll (file.get(), data, numBytes, anyWritten);
        targetChanged = targetChanged || anyWritten;

        if (error != 0)
            return failWith (error);

        if ((off_t) numBytes != info.st_size)
        {
            if (::ftruncate (file.get(), (off_t) numBytes) != 0)
                return failWith (errno);

            targetChanged = true;
        }

        restoreWhatWritingCleared (file.get(), cleared);

        if ((error = syncRetrying (file.get())) != 0 || (error = file.close()) != 0)
        {
            targetChanged = true;
            return failWith (error);
        }

        return juce::Result::ok();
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

    /** What a replacement needs to know of the file it replaces. */
    struct OldFile
    {
        std::string path;
        mode_t permissions;
        uid_t owner;
        gid_t group;
    };

    /** Gives the new file, once it holds its content, the old one's owner, group,
        permission bits and extended attributes; 0, or the error that kept any of them
        from it. Each step comes after what would clear it: writing clears the
        set-user-ID and set-group-ID bits and the capability, and so does a new owner.
    */
    int giveIdentity (int file, const OldFile& old)
    {
        struct stat info {};
        Attributes attributes;

        if (::fstat (file, &info) != 0)
            return errno;

        if ((info.st_uid != old.owner || info.st_gid != old.group) && ::fchown (file, old.owner, old.group) != 0)
            return errno;

        if (::fchmod (file, old.permissions) != 0)
            return errno;

        if (auto error = readAttributesOf (old.path, attributes))
            return error;

        if (auto error = giveAttributes (file, attributes, true))
            return error;

        // An access list sets the permission bits too, and the system drops a
        // set-group-ID bit that the user may not set: what the file ends up with must
        // be what the old one had, or its readers and writers would change.
        if (::fstat (file, &info) != 0)
            return errno;

        if ((info.st_mode & 07777) != old.permissions || info.st_uid != old.owner || info.st_gid != old.group)
            return EPERM;

        return 0;
    }

    enum class Replacement { made, failed, writeInPlaceInstead };

    /** Writes a new file beside the target and renames it over the target. With no old
        file, the target is new. writeInPlaceInstead means that nothing was changed and
        that the target should be written in place: the replacement cannot keep the old
        file, or cannot be made.
    */
    Replacement replace (const std::string& target, const OldFile* old, const char* data, size_t numBytes,
                         juce::Result& result, bool& targetChanged)
    {
        // A new file gets the permissions any new file gets (0666 less the umask); a
        // replacement is private until it has the old file's own.
        std::string temporaryPath;
        ScopedDescriptor file (createTemporaryFile (target, old != nullptr ? 0600 : 0666, temporaryPath));

        if (! file.isValid())
        {
            const auto error = errno;

            // The hidden file's path can be too long where the target's is not.
            if (error == ENAMETOOLONG || (old != nullptr && (canReplacementNotBeCreated (error) || isOutOfSpace (error))))
                return Replacement::writeInPlaceInstead;

            result = failWith (error);
            return Replacement::failed;
        }

        auto removeTemporaryFile = [&]
        {
            file.reset();
            ::unlink (temporaryPath.c_str());
        };

        auto fail = [&] (int error)
        {
            removeTemporaryFile();
            result = failWith (error);
            return Replacement::failed;
        };

        auto writeInPlaceInstead = [&]
        {
            removeTemporaryFile();
            return Replacement::writeInPlaceInstead;
        };

        bool anyWritten = false;
        int error = writeAll (file.get(), data, numBytes, anyWritten);

        if (error == 0)
            error = syncRetrying (file.get());

        if (error != 0 && old != nullptr && isOutOfSpace (error))
        {
            // A file system that frees space only when it commits (btrfs) gets back what
            // the hidden file took before the file itself is written.
            const auto outcome = writeInPlaceInstead();
            syncFileSystem (getFolderOf (target));
            return outcome;
        }

        if (error != 0)
            return fail (error);

        if (old != nullptr)
        {
            // Anything of the old file's that the new one cannot be given leaves the old
            // file to be written in place.
            if (giveIdentity (file.get(), *old) != 0)
                return writeInPlaceInstead();

            if ((error = syncRetrying (file.get())) != 0)
                return fail (error);
        }

        // Some file systems report a failed write only now.
        if ((error = file.close()) != 0)
            return old != nullptr && isOutOfSpace (error) ? writeInPlaceInstead() : fail (error);

        if (::rename (temporaryPath.c_str(), target.c_str()) != 0)
        {
            error = errno;
            return old != nullptr && isRenameRefused (error) ? writeInPlaceInstead() : fail (error);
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
    // Long names are cut so that the hidden name stays within the system's limit, at
    // the start of a character: FAT and exFAT refuse a name with half of one.
    constexpr size_t maxNameBytes = 200;

    auto length = std::min (fileName.size(), maxNameBytes);

    if (length < fileName.size())
        while (length > 0 && (static_cast<unsigned char> (fileName[length]) & 0xc0) == 0x80)
            --length;

    return "." + fileName.substr (0, length);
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
    juce::Result result = juce::Result::ok();
    struct stat info {};

    // A hidden file made in an append-only folder could never be renamed or removed,
    // and an immutable folder takes none: the file itself is written there.
    const bool folderKeepsNames = isFolderAppendOnlyOrImmutable (getFolderOf (target));
    const bool exists = ::lstat (target.c_str(), &info) == 0;

    if (! exists && errno != ENOENT)
        return failWith (errno);

    if (exists)
    {
        if (S_ISDIR (info.st_mode))
            return juce::Result::fail (folderInTheWayReason);

        if (! S_ISREG (info.st_mode))
            return juce::Result::fail (notRegularFileReason);

        // A file that the user may not write is not saved over, by either way.
        if (::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return failWith (errno);
    }

    // A new file, or an existing one of a single name, is replaced where that can be
    // done (a missing folder fails here); otherwise the file is written in place, and
    // a new one made under its own name.
    if (! folderKeepsNames && (! exists || info.st_nlink <= 1))
    {
        const OldFile old { target, (mode_t) (info.st_mode & 07777), info.st_uid, info.st_gid };

        if (replace (target, exists ? &old : nullptr, bytes, numBytes, result, targetChanged) != Replacement::writeInPlaceInstead)
            return result;
    }

    return writeInPlace (target, bytes, numBytes, ! exists, targetChanged);
}

} // namespace FileAccess
