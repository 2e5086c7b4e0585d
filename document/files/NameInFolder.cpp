#include "NameInFolder.h"
#include "FileErrors.h"
#include "FileIdentity.h"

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

    // The folder's own last part is looked up as a part on the way, not as the end of
    // the lookup: the system applies its rule for links in shared folders only to the
    // end, and a link to a folder on the way is followed as any path through it would
    // follow it.
    const auto lookup = (folderPath.empty() ? std::string (".") : folderPath) + "/.";

    descriptor.reset (openRetrying (start, lookup.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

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
    /** One of the system's protections for sticky folders that others may write to
        (fs.protected_symlinks, fs.protected_regular): its level, 0 where it is off. A
        setting that cannot be read counts as the strictest level, as most systems are
        set up to protect.
    */
    int getProtectionLevel (const char* settingPath, int strictest)
    {
        const auto value = readSystemFile (settingPath);

        if (! value.has_value() || value->empty() || (*value)[0] < '0' || (*value)[0] > '9')
            return strictest;

        return (*value)[0] - '0';
    }

    /** Tells whether what belongs to owner in the folder may have been left there by
        another user for this one: the folder is sticky, and the owner is neither this
        user nor the folder's owner, as the system compares users, by who they really
        are. folderMode gets the folder's mode; a folder that cannot be looked at counts
        as one that anyone may write to.
    */
    bool mayBeLeftByAnotherUser (const OpenedFolder& folder, uid_t owner, mode_t& folderMode)
    {
        struct stat info {};
        const bool folderKnown = ::fstat (folder.get(), &info) == 0;
        folderMode = folderKnown ? info.st_mode : (mode_t) (S_ISVTX | 0777);

        if ((folderMode & S_ISVTX) == 0)
            return false;

        const bool ownerIsUser = owner == ::geteuid();
        const bool ownerOwnsFolder = folderKnown && owner == info.st_uid;

        // Only an owner that seems to be one of the two needs a closer look.
        return (! ownerIsUser && ! ownerOwnsFolder) || isUnknownOwner (owner, folder.get());
    }
}

//==============================================================================
bool mayFollowLink (const OpenedFolder& folder, const struct stat& link)
{
    mode_t folderMode = 0;

    if (! mayBeLeftByAnotherUser (folder, link.st_uid, folderMode) || (folderMode & S_IWOTH) == 0)
        return true;

    return getProtectionLevel ("/proc/sys/fs/protected_symlinks", 1) == 0;
}

bool mayOpenPlantedFile (const OpenedFolder& folder, const struct stat& file)
{
    mode_t folderMode = 0;

    if (! mayBeLeftByAnotherUser (folder, file.st_uid, folderMode))
        return true;

    // World-writable folders are protected at any level, folders that a group may write
    // to from level 2 on; a sticky folder that only its owner may write to is not.
    const auto minimumLevel = (folderMode & S_IWOTH) != 0 ? 1 : (folderMode & S_IWGRP) != 0 ? 2 : 0;

    return minimumLevel == 0 || getProtectionLevel ("/proc/sys/fs/protected_regular", 2) < minimumLevel;
}

Outcome resolvePath (const std::string& path, OpenedFolder& folder, std::string& name)
{
    if (auto error = folder.open (getFolderOf (path)))
        return Outcome::failure (error, FileLeft::asItWas);

    name = getNameOf (path);

    // As many links as the system itself follows in one path.
    constexpr int maxLinks = 40;

    for (int numFollowed = 0;; ++numFollowed)
    {
        // A path that ends in a slash names a folder.
        if (name.empty())
            return Outcome::failure (folderInTheWayReason, FileLeft::asItWas);

        // The name is looked at once, and a link there is read through this very look,
        // so that what is followed is what was checked.
        ScopedDescriptor named (openRetrying (folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));

        if (! named.isValid())
            return errno == ENOENT ? Outcome::done() : Outcome::failure (errno, FileLeft::asItWas);

        struct stat info {};

        if (::fstat (named.get(), &info) != 0)
            return Outcome::failure (errno, FileLeft::asItWas);

        if (! S_ISLNK (info.st_mode))
            return Outcome::done();

        if (numFollowed == maxLinks)
            return Outcome::failure (ELOOP, FileLeft::asItWas);

        if (! mayFollowLink (folder, info))
            return Outcome::failure (EACCES, FileLeft::asItWas);

        std::string target (PATH_MAX, '\0');
        const auto length = ::readlinkat (named.get(), "", target.data(), target.size());

        if (length < 0)
            return Outcome::failure (errno, FileLeft::asItWas);

        if ((size_t) length >= target.size())
            return Outcome::failure (ENAMETOOLONG, FileLeft::asItWas);

        target.resize ((size_t) length);

        if (target.empty())
            return Outcome::failure (ENOENT, FileLeft::asItWas);

        // A relative link goes on from the folder that holds it.
        OpenedFolder next;

        if (auto error = next.open (getFolderOf (target), &folder))
            return Outcome::failure (error, FileLeft::asItWas);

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
    return statName (name, named) == 0 && isSameFile (named, file);
}

Removal removeIfItHolds (const NameInFolder& name, const struct stat& file, int& error) noexcept
{
    struct stat named {};

    if ((error = statName (name, named)) != 0)
        return error == ENOENT ? Removal::notThere : Removal::failed;

    if (! isSameFile (named, file))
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

int syncFolder (const OpenedFolder& folder, int fileOnItsDisk) noexcept
{
    ScopedDescriptor descriptor (folder.openForReading());

    // A folder that the user may write to and search, but not read, cannot be opened
    // to be synced: the whole file system that holds it is synced instead.
    const auto error = descriptor.isValid() ? syncRetrying (descriptor.get())
                                            : syncFileSystem (fileOnItsDisk);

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
