#include "FileIdentity.h"
#include "FileSystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FileAccess::detail
{

const char* const capabilityName = "security.capability";

const int carriedInodeFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL
                               | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL;

namespace
{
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

    /** Gives the file exactly these extended attributes: each one it lacks, or has
        with another value, is set, and each one not among them is removed. Returns 0,
        or the first error.
    */
    int giveAttributes (int file, const Attributes& wanted)
    {
        Attributes present;

        if (auto error = readAttributes (file, present))
            return error;

        for (auto& attribute : wanted)
            if (std::find (present.begin(), present.end(), attribute) == present.end()
                 && ::fsetxattr (file, attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0) != 0)
                return errno;

        for (auto& [name, value] : present)
        {
            auto isNamed = [&name = name] (const auto& attribute) { return attribute.first == name; };

            if (std::none_of (wanted.begin(), wanted.end(), isNamed)
                 && ::fremovexattr (file, name.c_str()) != 0 && errno != ENODATA)
                return errno;
        }

        return 0;
    }

    /** Tells whether the open file (or folder) lies on an idmapped mount, or where that
        cannot be told.
    */
    bool mayBeOnIdmappedMount (int fileOnItsMount)
    {
        struct statx info {};

        if (::statx (fileOnItsMount, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0)
            return true;

        // A kernel that gives no mount id (before 5.8) makes no idmapped mounts either.
        if ((info.stx_mask & STATX_MNT_ID) == 0)
            return false;

        ScopedDescriptor mountInfo (openRetrying ("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        return ! mountInfo.isValid() || readWhetherMountIsIdmapped (mountInfo.get(), info.stx_mnt_id).value_or (true);
    }

    /** How an id shows to this process. */
    enum class Shown
    {
        asItself,
        asOverflowOfNamespace,   // the overflow id of a user namespace that leaves ids unmapped
        asOverflowId             // the overflow id, which is unknown only on an idmapped mount
    };

    Shown howIdShows (juce::uint64 id, const char* overflowSetting, const char* mapPath)
    {
        const auto setting = readSystemFile (overflowSetting);
        const auto overflowId = setting.has_value() ? std::strtoull (setting->c_str(), nullptr, 10) : 65534ull;

        if (id != overflowId)
            return Shown::asItself;

        const auto map = readSystemFile (mapPath);
        return ! map.has_value() || ! mapsEveryId (*map) ? Shown::asOverflowOfNamespace : Shown::asOverflowId;
    }

    Shown howOwnerShows (uid_t owner)   { return howIdShows (owner, "/proc/sys/kernel/overflowuid", "/proc/self/uid_map"); }
    Shown howGroupShows (gid_t group)   { return howIdShows (group, "/proc/sys/kernel/overflowgid", "/proc/self/gid_map"); }

    /** The open file's inode flags; false where the file system keeps none. */
    bool readInodeFlags (int file, int& flags)
    {
        flags = 0;
        return ::ioctl (file, FS_IOC_GETFLAGS, &flags) == 0;
    }
}

//==============================================================================
bool isUnknownOwner (uid_t owner, int fileOnItsMount)
{
    const auto shown = howOwnerShows (owner);
    return shown == Shown::asOverflowOfNamespace || (shown == Shown::asOverflowId && mayBeOnIdmappedMount (fileOnItsMount));
}

UnknownIds findUnknownIds (uid_t owner, gid_t group, int fileOnItsMount)
{
    const auto ownerShown = howOwnerShows (owner);
    const auto groupShown = howGroupShows (group);
    const bool onIdmappedMount = (ownerShown == Shown::asOverflowId || groupShown == Shown::asOverflowId)
                                    && mayBeOnIdmappedMount (fileOnItsMount);

    auto isUnknown = [onIdmappedMount] (Shown shown)
    {
        return shown == Shown::asOverflowOfNamespace || (shown == Shown::asOverflowId && onIdmappedMount);
    };

    return { isUnknown (ownerShown), isUnknown (groupShown) };
}

bool mapsEveryId (const std::string& idMap)
{
    // The ranges never overlap: together they cover every id (all but -1, which is no
    // id) only where their counts add up to that many.
    constexpr juce::uint64 numIds = 0xffffffffull;
    std::istringstream lines (idMap);
    juce::uint64 inside = 0, outside = 0, count = 0, numMapped = 0;

    while (lines >> inside >> outside >> count)
        numMapped += count;

    return numMapped >= numIds;
}

std::optional<bool> isMountIdmapped (std::string_view mountInfo, std::uint64_t mountId)
{
    // Each line: the mount's id, its parent's, the device, the root, the mount point and
    // the mount's own options, then more; names have their spaces escaped. A host of
    // many containers lists thousands, so only the line of the mount is taken apart.
    const auto id = std::to_string (mountId);

    for (size_t start = 0; start < mountInfo.size();)
    {
        const auto end = std::min (mountInfo.find ('\n', start), mountInfo.size());
        const auto idEnd = mountInfo.find (' ', start);

        if (idEnd < end && mountInfo.substr (start, idEnd - start) == id)
        {
            std::istringstream fields (std::string (mountInfo.substr (idEnd, end - idEnd)));
            std::string parent, device, root, mountPoint, options;

            if (! (fields >> parent >> device >> root >> mountPoint >> options))
                return {};

            std::istringstream optionList (options);
            std::string option;

            while (std::getline (optionList, option, ','))
                if (option == "idmapped")
                    return true;

            return false;
        }

        start = end + 1;
    }

    return {};
}

std::optional<bool> readWhetherMountIsIdmapped (int mountInfo, std::uint64_t mountId)
{
    // A host of many containers lists thousands of mounts: the reading stops at the line
    // of the mount.
    std::string lines;
    char buffer[16384];

    for (;;)
    {
        const auto numRead = ::read (mountInfo, buffer, sizeof (buffer));

        if (numRead < 0 && errno == EINTR)
            continue;

        if (numRead < 0)
            return {};

        if (numRead == 0)
            return isMountIdmapped (lines, mountId);

        lines.append (buffer, (size_t) numRead);
        const auto numWhole = lines.rfind ('\n') + 1;

        if (numWhole == 0)
            continue;

        if (const auto idmapped = isMountIdmapped (std::string_view (lines).substr (0, numWhole), mountId))
            return idmapped;

        lines.erase (0, numWhole);
    }
}

bool namesUnmappedIds (const std::string& accessList)
{
    // A version of four bytes, then entries of eight: a tag and permissions of two bytes
    // each and an id of four, all little-endian.
    constexpr int userEntry = 0x02, groupEntry = 0x08;

    auto read = [&accessList] (size_t offset, size_t size)
    {
        juce::uint64 value = 0;

        for (size_t i = size; i-- > 0;)
            value = (value << 8) | (unsigned char) accessList[offset + i];

        return value;
    };

    for (size_t entry = 4; entry + 8 <= accessList.size(); entry += 8)
    {
        const auto tag = read (entry, 2);

        if ((tag == userEntry || tag == groupEntry) && read (entry + 4, 4) == 0xffffffffull)
            return true;
    }

    return false;
}

//==============================================================================
int readAttributes (int file, Attributes& attributes)
{
    attributes.clear();
    std::string names;

    if (auto error = readSized ([file] (char* b, size_t n) { return ::flistxattr (file, b, n); }, names))
        return error == ENOTSUP ? 0 : error;

    for (auto& name : splitNames (names))
    {
        std::string value;

        if (auto error = readSized ([&] (void* b, size_t n) { return ::fgetxattr (file, name.c_str(), b, n); }, value))
        {
            if (error == ENODATA)   // removed since it was listed
                continue;

            return error;
        }

        attributes.emplace_back (name, std::move (value));
    }

    return 0;
}

//==============================================================================
bool Identity::operator== (const Identity& other) const
{
    return owner == other.owner && group == other.group && permissions == other.permissions
        && attributes == other.attributes && attributesKnown == other.attributesKnown && idsKnown == other.idsKnown
        && inodeFlags == other.inodeFlags;
}

Identity readIdentity (int file, const struct stat& info)
{
    Identity identity;
    identity.owner = info.st_uid;
    identity.group = info.st_gid;
    identity.permissions = (mode_t) (info.st_mode & 07777);
    identity.attributesKnown = readAttributes (file, identity.attributes) == 0;

    auto isUnmappingAccessList = [] (const auto& attribute)
    {
        return attribute.first == "system.posix_acl_access" && namesUnmappedIds (attribute.second);
    };

    const auto unknown = findUnknownIds (identity.owner, identity.group, file);

    identity.idsKnown = ! unknown.owner && ! unknown.group
                          && std::none_of (identity.attributes.begin(), identity.attributes.end(), isUnmappingAccessList);

    if (int flags = 0; readInodeFlags (file, flags))
        identity.inodeFlags = flags & carriedInodeFlags;

    return identity;
}

int giveIdentity (int file, const Identity& identity)
{
    struct stat info {};

    if (! identity.attributesKnown)
        return ENODATA;

    // An owner, group or access list that could stand for any of several would go to
    // whoever this process sees under that id, or to nobody.
    if (! identity.idsKnown)
        return EPERM;

    // Each step comes after what would undo it: writing clears the set-user-ID and
    // set-group-ID bits and the capability, and so does a new owner.
    if (::fstat (file, &info) != 0)
        return errno;

    if ((info.st_uid != identity.owner || info.st_gid != identity.group)
         && ::fchown (file, identity.owner, identity.group) != 0)
        return errno;

    if (::fchmod (file, identity.permissions) != 0)
        return errno;

    if (auto error = giveAttributes (file, identity.attributes))
        return error;

    // An access list sets the permission bits too, and the system drops a
    // set-group-ID bit that the user may not set: what the file ends up with must be
    // what the old one had, or its readers and writers would change.
    if (::fstat (file, &info) != 0)
        return errno;

    if ((info.st_mode & 07777) != identity.permissions || info.st_uid != identity.owner || info.st_gid != identity.group)
        return EPERM;

    return 0;
}

int giveInodeFlags (int file, const Identity& identity)
{
    int flags = 0;

    if (! readInodeFlags (file, flags))
        return identity.inodeFlags == 0 ? 0 : errno;

    const auto wanted = (flags & ~carriedInodeFlags) | identity.inodeFlags;

    if (wanted != flags && ::ioctl (file, FS_IOC_SETFLAGS, &wanted) != 0)
        return errno;

    // Some file systems take a flag they do not keep without a word.
    if (! readInodeFlags (file, flags))
        return errno;

    return (flags & carriedInodeFlags) == identity.inodeFlags ? 0 : EOPNOTSUPP;
}

//==============================================================================
bool readPrivileges (int file, Privileges& privileges)
{
    struct stat info {};

    if (::fstat (file, &info) != 0)
        return false;

    privileges.setIdBits = (mode_t) (info.st_mode & (S_ISUID | S_ISGID));
    privileges.owner = info.st_uid;
    privileges.group = info.st_gid;
    privileges.capability.reset();

    std::string value;

    if (auto error = readSized ([file] (void* b, size_t n) { return ::fgetxattr (file, capabilityName, b, n); }, value))
        return error == ENODATA || error == ENOTSUP;

    privileges.capability = std::move (value);
    return true;
}

bool doesWritingKeepSetIdBits()
{
    // The first user namespace has a fixed inode number, as lsns shows it.
    constexpr ino_t firstUserNamespaceInode = 0xeffffffd;
    struct stat userNamespace {};

    if (::stat ("/proc/self/ns/user", &userNamespace) != 0 || userNamespace.st_ino != firstUserNamespaceInode)
        return false;

    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};

    if (::syscall (SYS_capget, &header, data) != 0)
        return false;

    return (data[CAP_TO_INDEX (CAP_FSETID)].effective & CAP_TO_MASK (CAP_FSETID)) != 0;
}

void ClearedByWriting::add (const Privileges& before, const Privileges& after, bool writingKeepsSetIdBits)
{
    if (! writingKeepsSetIdBits)
        setIdBits = (mode_t) (setIdBits | (before.setIdBits & ~after.setIdBits));

    if (before.capability.has_value() && ! after.capability.has_value())
        capability = before.capability;
}

bool hasPrivilegesToLose (const Identity& identity)
{
    if ((identity.permissions & (S_ISUID | S_ISGID)) != 0)
        return true;

    return std::any_of (identity.attributes.begin(), identity.attributes.end(),
                        [] (const auto& attribute) { return attribute.first == capabilityName; });
}

bool giveBackWhatWritingCleared (int file, const ClearedByWriting& cleared)
{
    if (cleared.isEmpty())
        return true;

    struct stat info {};

    if (::fstat (file, &info) != 0)
        return false;

    // The bits and the capability were the old owner's to have: under a new one they
    // stay cleared, as the change of owner left them.
    if (info.st_uid != cleared.owner || info.st_gid != cleared.group)
        return true;

    // An owner or group that could be any of several cannot be told from another one
    // given meanwhile: what belonged to it stays cleared.
    const auto unknown = findUnknownIds (cleared.owner, cleared.group, file);
    const auto givable = (mode_t) ((unknown.owner ? 0 : S_ISUID) | (unknown.group ? 0 : S_ISGID));

    const auto permissions = (mode_t) (info.st_mode & 07777);
    const auto missing = (mode_t) (cleared.setIdBits & ~permissions);
    const auto toGive = (mode_t) (missing & givable);
    bool complete = missing == toGive;

    // The system drops a set-group-ID bit silently for an owner outside the group.
    if (toGive != 0
         && (::fchmod (file, permissions | toGive) != 0
              || ::fstat (file, &info) != 0
              || (info.st_mode & toGive) != toGive))
        complete = false;

    if (cleared.capability.has_value() && (unknown.owner || unknown.group))
        return false;

    if (cleared.capability.has_value()
         && ::fgetxattr (file, capabilityName, nullptr, 0) < 0 && errno == ENODATA
         && ::fsetxattr (file, capabilityName, cleared.capability->data(), cleared.capability->size(), XATTR_CREATE) != 0
         && errno != EEXIST)
        complete = false;

    return complete;
}

} // namespace FileAccess::detail
