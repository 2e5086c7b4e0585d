#include "FileAccess.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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
        // Long names are cut so that the temporary name stays within the system's limit.
        const auto name = getNameOf (target).substr (0, 200);
        const auto folder = getFolderOf (target);
        const char* const characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

        juce::Random random;

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            std::string suffix;

            for (int i = 0; i < 6; ++i)
                suffix += characters[random.nextInt (62)];

            temporaryPath = folder + "/." + name + "." + suffix + ".tmp";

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

    /** The new file cannot be given the old one's owner, group or permissions: the
        user may not, or the file system does not keep them.
    */
    bool canIdentityNotBeGiven (int error) noexcept
    {
        return error == EPERM || error == EINVAL || error == ENOTSUP;
    }

    /** Writes the bytes over the file's old content, keeping the file itself. */
    juce::Result writeInPlace (const std::string& target, const char* data, size_t numBytes, bool& targetChanged)
    {
        ScopedDescriptor file (openRetrying (target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));

        if (! file.isValid())
            return failWith (errno);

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
        targetChanged = anyWritten;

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
        mode_t permissions;
        uid_t owner;
        gid_t group;
    };

    enum class Replaced { yes, no, cannotKeepIdentity };

    /** Writes a new file beside the target and renames it over the target. */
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

            if (old != nullptr && canReplacementNotBeCreated (error))
                return Replaced::cannotKeepIdentity;

            result = failWith (error);
            return Replaced::no;
        }

        auto fail = [&] (int error)
        {
            file.reset();
            ::unlink (temporaryPath.c_str());
            result = failWith (error);
            return Replaced::no;
        };

        if (old != nullptr)
        {
            struct stat info {};

            if (::fstat (file.get(), &info) != 0)
                return fail (errno);

            // The owner first: changing it clears the set-user-ID and set-group-ID bits.
            const bool given = ((info.st_uid == old->owner && info.st_gid == old->group)
                                  || ::fchown (file.get(), old->owner, old->group) == 0)
                               && ::fchmod (file.get(), old->permissions) == 0;

            if (! given)
            {
                const auto error = errno;

                if (! canIdentityNotBeGiven (error))
                    return fail (error);

                file.reset();
                ::unlink (temporaryPath.c_str());
                return Replaced::cannotKeepIdentity;
            }
        }

        bool anyWritten = false;
        int error = writeAll (file.get(), data, numBytes, anyWritten);

        if (error == 0)
            error = syncRetrying (file.get());

        if (error == 0)
            error = file.close();

        if (error != 0)
            return fail (error);

        if (::rename (temporaryPath.c_str(), target.c_str()) != 0)
            return fail (errno);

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

    if (::lstat (target.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            return failWith (errno);

        // A new file; a missing folder fails here.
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

    if (info.st_nlink <= 1)
    {
        const OldFile old { (mode_t) (info.st_mode & 07777), info.st_uid, info.st_gid };

        if (replace (target, &old, bytes, numBytes, result, targetChanged) != Replaced::cannotKeepIdentity)
            return result;
    }

    return writeInPlace (target, bytes, numBytes, targetChanged);
}

} // namespace FileAccess
