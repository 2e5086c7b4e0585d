#include "NameInFolder.h"
#include "FileErrors.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace FileAccess::detail
{

int OpenedFolder::open (const std::string& folderPath, const OpenedFolder* base)
{
    const bool relative = folderPath.empty() || folderPath[0] != '/';
    const auto start = relative && base != nullptr ? base->get() : AT_FDCWD;

    descriptor.reset (openRetrying (start, folderPath.empty() ? "." : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    if (! descriptor.isValid())
        return errno;

    if (! relative || base == nullptr)
        path = folderPath;
    else
        path = folderPath == "." ? base->getPath() : base->getPath() + "/" + folderPath;

    return 0;
}

int OpenedFolder::openForReading (int extraFlags) const noexcept
{
    return openRetrying (descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
}

std::string NameInFolder::getPath() const
{
    const auto& folderPath = folder->getPath();
    return (folderPath == "/" ? "" : folderPath) + "/" + name;
}

//==============================================================================
namespace
{
    /** Whether the system protects links in shared folders (fs.protected_symlinks). A
        system that does not say is taken to protect them, as most are set up to.
    */
    bool areLinksProtected()
    {
        ScopedDescriptor setting (openRetrying ("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
        char value = '1';

        if (setting.isValid() && ::read (setting.get(), &value, 1) != 1)
            value = '1';

        return value != '0';
    }

    /** The system's rule for following a link: in a sticky folder that anyone may write
        to, where another user could have put it, a link is followed only where it
        belongs to the user who follows it or to the folder's owner.
    */
    bool mayFollow (const OpenedFolder& folder, const struct stat& link)
    {
        if (link.st_uid == ::geteuid())
            return true;

        struct stat info {};

        if (::fstat (folder.get(), &info) != 0)
            return false;

        constexpr mode_t shared = S_ISVTX | S_IWOTH;

        if ((info.st_mode & shared) != shared || info.st_uid == link.st_uid)
            return true;

        return ! areLinksProtected();
    }
}

Outcome resolvePath (const std::string& path, OpenedFolder& folder, std::string& name)
{
    if (auto error = folder.open (getFolderOf (path)))
        return Outcome::failure (error);

    name = getNameOf (path);

    // As many links as the system itself follows in one path.
    constexpr int maxLinks = 40;

    for (int numFollowed = 0;; ++numFollowed)
    {
        // A path that ends in a slash names a folder.
        if (name.empty())
            return Outcome::failure (folderInTheWayReason);

        // The name is looked at once, and a link there is read through this very look,
        // so that what is followed is what was checked.
        ScopedDescriptor named (openRetrying (folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));

        if (! named.isValid())
            return errno == ENOENT ? Outcome::done() : Outcome::failure (errno);

        struct stat info {};

        if (::fstat (named.get(), &info) != 0)
            return Outcome::failure (errno);

        if (! S_ISLNK (info.st_mode))
            return Outcome::done();

        if (numFollowed == maxLinks)
            return Outcome::failure (ELOOP);

        if (! mayFollow (folder, info))
            return Outcome::failure (EACCES);

        std::string target (PATH_MAX, '\0');
        const auto length = ::readlinkat (named.get(), "", target.data(), target.size());

        if (length < 0)
            return Outcome::failure (errno);

        if ((size_t) length >= target.size())
            return Outcome::failure (ENAMETOOLONG);

        target.resize ((size_t) length);

        if (target.empty())
            return Outcome::failure (ENOENT);

        // A relative link goes on from the folder that holds it.
        OpenedFolder next;

        if (auto error = next.open (getFolderOf (target), &folder))
            return Outcome::failure (error);

        folder = std::move (next);
        name = getNameOf (target);
    }
}

//==============================================================================
int openName (const NameInFolder& name, int flags, mode_t mode) noexcept
{
    return openRetrying (name.getFolder(), name.getName(), flags, mode);
}

int statName (const NameInFolder& name, struct stat& info) noexcept
{
    return ::fstatat (name.getFolder(), name.getName(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool namesFile (const NameInFolder& name, const struct stat& file) noexcept
{
    struct stat named {};
    return statName (name, named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

Removal removeIfItHolds (const NameInFolder& name, const struct stat& file, int& error) noexcept
{
    struct stat named {};

    if ((error = statName (name, named)) != 0)
        return error == ENOENT ? Removal::notThere : Removal::failed;

    if (named.st_dev != file.st_dev || named.st_ino != file.st_ino)
        return Removal::holdsAnotherFile;

    if (::unlinkat (name.getFolder(), name.getName(), 0) == 0)
        return Removal::removed;

    error = errno;
    return error == ENOENT ? Removal::notThere : Removal::failed;
}

int renameName (const NameInFolder& from, const NameInFolder& to, unsigned int flags) noexcept
{
    return ::renameat2 (from.getFolder(), from.getName(), to.getFolder(), to.getName(), flags) == 0 ? 0 : errno;
}

int linkName (const NameInFolder& from, const NameInFolder& to) noexcept
{
    return ::linkat (from.getFolder(), from.getName(), to.getFolder(), to.getName(), 0) == 0 ? 0 : errno;
}

//==============================================================================
int createUnnamedFile (const OpenedFolder& folder, mode_t mode) noexcept
{
    return openRetrying (folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

int linkUnnamedFile (int descriptor, const NameInFolder& name) noexcept
{
    const auto descriptorPath = "/proc/self/fd/" + std::to_string (descriptor);

    if (::linkat (AT_FDCWD, descriptorPath.c_str(), name.getFolder(), name.getName(), AT_SYMLINK_FOLLOW) == 0)
        return 0;

    // Without /proc, the descriptor itself is linked, where the system lets this user.
    if (errno == ENOENT && ::access ("/proc/self/fd", F_OK) != 0
         && ::linkat (descriptor, "", name.getFolder(), name.getName(), AT_EMPTY_PATH) == 0)
        return 0;

    return errno;
}

int syncFolder (const OpenedFolder& folder) noexcept
{
    ScopedDescriptor descriptor (folder.openForReading());

    if (! descriptor.isValid())
        return 0;

    const auto error = syncRetrying (descriptor.get());
    return isSyncUnsupported (error) ? 0 : error;
}

bool isFolderAppendOnlyOrImmutable (const OpenedFolder& folder) noexcept
{
    constexpr auto flagsOfInterest = (juce::uint64) (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
    struct statx info {};

    // statx needs no access to the folder's contents; it knows the flags where the
    // file system reports them.
    if (::statx (folder.get(), "", AT_EMPTY_PATH, STATX_TYPE, &info) == 0
         && (info.stx_attributes_mask & flagsOfInterest) == flagsOfInterest)
        return (info.stx_attributes & flagsOfInterest) != 0;

    ScopedDescriptor descriptor (folder.openForReading (O_NONBLOCK));
    int flags = 0;

    if (! descriptor.isValid() || ::ioctl (descriptor.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return false;

    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

} // namespace FileAccess::detail
