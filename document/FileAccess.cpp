#include "FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FileAccess
{

const char* const notRegularFileReason = "It is not a regular file.";
const char* const folderReason         = "It is a folder.";
const char* const folderInTheWayReason = "A folder has that name.";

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

    /** Tells whether names can be added to the folder but never removed (append-only)
        or not changed at all (immutable); a hidden file made there could then not be
        renamed or removed again. A folder whose flags cannot be read counts as neither.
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

    /** The names of a file's extended attributes; a file system without any has none. */
    template <typename ListFunction>
    int listAttributeNames (ListFunction&& list, std::vector<std::string>& names)
    {
        std::string bytes;
        const auto error = readSized (list, bytes);

        if (error == ENOTSUP)
        {
            names.clear();
            return 0;
        }

        names = splitNames (bytes);
        return error;
    }

    /** Gives the new file exactly the extended attributes of the old one, the access
        list (system.posix_acl_access) among them: each one the new file lacks, or has
        with another value, is set, and each one the old file lacks (such as an access
        list inherited from the folder) is removed. Returns 0, or the first error.
    */
    int copyAttributes (const std::string& oldPath, int newFile)
    {
        std::vector<std::string> oldNames, newNames;

        if (auto error = listAttributeNames ([&] (char* b, size_t n) { return ::llistxattr (oldPath.c_str(), b, n); }, oldNames))
            return error;

        if (auto error = listAttributeNames ([&] (char* b, size_t n) { return ::flistxattr (newFile, b, n); }, newNames))
            return error;

        for (auto& name : oldNames)
        {
            std::string value, present;

            if (auto error = readSized ([&] (void* b, size_t n) { return ::lgetxattr (oldPath.c_str(), name.c_str(), b, n); }, value))
            {
                if (error == ENODATA)   // removed since it was listed
                    continue;

                return error;
            }

            const bool hasIt = std::find (newNames.begin(), newNames.end(), name) != newNames.end()
                                 && readSized ([&] (void* b, size_t n) { return ::fgetxattr (newFile, name.c_str(), b, n); }, present) == 0;

            if (hasIt && present == value)
                continue;

            if (::fsetxattr (newFile, name.c_str(), value.data(), value.size(), 0) != 0)
                return errno;
        }

        for (auto& name : newNames)
            if (std::find (oldNames.begin(), oldNames.end(), name) == oldNames.end()
                 && ::fremovexattr (newFile, name.c_str()) != 0 && errno != ENODATA)
                return errno;

        return 0;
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

        // Reserve the blocks first, without changing the size: a full disk then
        // fails here, before any byte of the old content is touched. File systems
        // that cannot reserve are written without.
        if (numBytes > 0)
        {
            int reserved;

            do
                reserved = ::fallocate (file.get(), FALLOC_FL_KEEP_SIZE, 0, (off_t) numBytes);
            while (reserved != 0 && errno == EINTR);

            if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
                return failWith (errno);
        }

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

    /** What a replacement needs to know of the file it replaces. */
    struct OldFile
    {
        std::string path;
        mode_t permissions;
        uid_t owner;
        gid_t group;
    };

    enum class Replaced { yes, no, cannotKeepIdentity };

    /** Gives the new file the old one's owner, group, permission bits and extended
        attributes; 0, or the error that kept any of them from it.
    */
    int giveIdentity (int file, const OldFile& old)
    {
        struct stat info {};

        if (::fstat (file, &info) != 0)
            return errno;

        // The owner first: changing it clears the set-user-ID and set-group-ID bits.
        if ((info.st_uid != old.owner || info.st_gid != old.group) && ::fchown (file, old.owner, old.group) != 0)
            return errno;

        if (::fchmod (file, old.permissions) != 0)
            return errno;

        if (auto error = copyAttributes (old.path, file))
            return error;

        // An access list sets the permission bits too; what the file ends up with must
        // be what the old one had, or its readers and writers would change.
        if (::fstat (file, &info) != 0)
            return errno;

        if ((info.st_mode & 07777) != old.permissions || info.st_uid != old.owner || info.st_gid != old.group)
            return EPERM;

        return 0;
    }

    /** Writes a new file beside the target and renames it over the target. With no old
        file, the target is new. cannotKeepIdentity means that nothing was changed and
        the old file should be written in place instead.
    */
    Replaced replace (const std::string& target, const OldFile* old, const char* data, size_t numBytes,
                      juce::Result& result, bool& targetChanged)
    {
        // A new file gets the permissions any new file gets (0666 less the umask); a
        // replacement is private until it has the old file's own.
        std::string temporaryPath;
        ScopedDescriptor file (createTemporaryFile (target, old != nullptr ? 0600 : 0666, temporaryPath));

        if (! file.isValid())
        {
            const auto error = errno;

            if (old != nullptr && (canReplacementNotBeCreated (error) || isOutOfSpace (error)))
                return Replaced::cannotKeepIdentity;

            result = failWith (error);
            return Replaced::no;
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
            return Replaced::no;
        };

        auto giveUp = [&]
        {
            removeTemporaryFile();
            return Replaced::cannotKeepIdentity;
        };

        // Anything of the old file's that the new one cannot be given leaves the old
        // file to be written in place.
        if (old != nullptr && giveIdentity (file.get(), *old) != 0)
            return giveUp();

        bool anyWritten = false;
        int error = writeAll (file.get(), data, numBytes, anyWritten);

        if (error == 0)
            error = syncRetrying (file.get());

        if (error == 0)
            error = file.close();

        if (error != 0)
            return old != nullptr && isOutOfSpace (error) ? giveUp() : fail (error);

        if (::rename (temporaryPath.c_str(), target.c_str()) != 0)
        {
            error = errno;
            return old != nullptr && isRenameRefused (error) ? giveUp() : fail (error);
        }

        targetChanged = true;

        if ((error = syncFolder (getFolderOf (target))) != 0)
        {
            result = failWith (error);
            return Replaced::no;
        }

        result = juce::Result::ok();
        return Replaced::yes;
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

    // In a folder that is append-only or immutable, a hidden file could be made but
    // never renamed or removed: the file itself is written.
    const bool folderKeepsNames = isFolderAppendOnlyOrImmutable (getFolderOf (target));

    if (::lstat (target.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            return failWith (errno);

        // A new file; a missing folder fails here.
        if (folderKeepsNames)
            return writeInPlace (target, bytes, numBytes, true, targetChanged);

        replace (target, nullptr, bytes, numBytes, result, targetChanged);
        return result;
    }

    if (S_ISDIR (info.st_mode))
        return juce::Result::fail (folderInTheWayReason);

    if (! S_ISREG (info.st_mode))
        return juce::Result::fail (notRegularFileReason);

    // A file that the user may not write is not saved over, by either way.
    if (::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return failWith (errno);

    if (info.st_nlink <= 1 && ! folderKeepsNames)
    {
        const OldFile old { target, (mode_t) (info.st_mode & 07777), info.st_uid, info.st_gid };

        if (replace (target, &old, bytes, numBytes, result, targetChanged) != Replaced::cannotKeepIdentity)
            return result;
    }

    return writeInPlace (target, bytes, numBytes, false, targetChanged);
}

} // namespace FileAccess
