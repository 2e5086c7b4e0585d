#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

//==============================================================================
/*
    What a saved file keeps besides its content: its owner, group, permission bits,
    extended attributes and inode flags, and the set-ID bits and capability that
    writing to it takes away.
*/
namespace FileAccess::detail
{
    /** A file's extended attributes, by name. */
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    /** The name of the attribute that holds a file's capability. */
    extern const char* const capabilityName;

    /** Tells whether an owner, as this process sees it, could be any of several users.
        A user namespace that leaves ids unmapped (a rootless container, a sandbox)
        shows every owner that it does not map as one and the same overflow id
        (/proc/sys/kernel/overflowuid), also where it maps that id itself (as the
        container's own nobody), and so does an idmapped mount for every owner that its
        map leaves out: an owner shown so is unknown, neither the user nor any other
        owner that shows the same. Where the namespace maps every id and the mount that
        holds fileOnItsMount (a descriptor of the file, or of its folder) is not
        idmapped, as outside containers, an owner is what it shows. A map, setting or
        mount that cannot be read counts as one that leaves ids unmapped, and so does a
        mount that this process's mount namespace does not list (one reached through
        another process's root).

        The mount is only looked up for an owner shown as the overflow id.
    */
    bool isUnknownOwner (uid_t owner, int fileOnItsMount);

    /** Which of a file's owner and group are unknown: the owner as isUnknownOwner()
        tells, the group the same way with overflowgid and the map of group ids. The
        mount is looked up once at most.
    */
    struct UnknownIds
    {
        bool owner = false;
        bool group = false;
    };

    UnknownIds findUnknownIds (uid_t owner, gid_t group, int fileOnItsMount);

    /** Tells whether a map of user or group ids, as /proc/<pid>/uid_map lists one (a
        line "first-inside first-outside count" for each range), maps every id there
        is, as the first user namespace does.
    */
    bool mapsEveryId (const std::string& idMap);

    /** Tells whether the mount of that id (the first field of each line of
        /proc/self/mountinfo, as statx gives it in stx_mnt_id) is idmapped, as its
        options there say; nothing where the mount is not listed.
    */
    std::optional<bool> isMountIdmapped (std::string_view mountInfo, std::uint64_t mountId);

    /** The same, read from an open file of that format (/proc/self/mountinfo) only as
        far as the line of the mount; nothing where the file cannot be read.
    */
    std::optional<bool> readWhetherMountIsIdmapped (int mountInfo, std::uint64_t mountId);

    /** Tells whether an access list, as the system gives it (system.posix_acl_access),
        names a user or group that this process's user namespace does not map: the
        system shows such an entry's id as -1, and takes no such id back.
    */
    bool namesUnmappedIds (const std::string& accessList);

    //==============================================================================
    /** Reads every extended attribute of the open file that the user may see, the
        access list (system.posix_acl_access) among them; a file system without any
        has none. Returns 0, or the first error.
    */
    int readAttributes (int file, Attributes& attributes);

    //==============================================================================
    /** What a replacement must be given of the file it replaces. */
    struct Identity
    {
        uid_t owner = 0;
        gid_t group = 0;
        mode_t permissions = 0;         // the set-user-ID, set-group-ID and sticky bits among them
        Attributes attributes;
        bool attributesKnown = false;   // false where the attributes could not be read
        bool idsKnown = true;           // false where the owner, the group or an access list
                                        // entry could be any of several (see isUnknownOwner)
        int inodeFlags = 0;             // those of carriedInodeFlags that the file has

        /** Tells whether another file can be given all of it: what could not be read,
            or whose it is that cannot be told, cannot be given.
        */
        bool canBeGiven() const noexcept    { return attributesKnown && idsKnown; }

        bool operator== (const Identity& other) const;
        bool operator!= (const Identity& other) const   { return ! operator== (other); }
    };

    /** The inode flags (as chattr sets them) that a replacement is given of the file it
        replaces: those a user may set on a regular file, such as no-dump (d), no
        access time (A), synchronous (S) and no copy-on-write (C). Append-only and
        immutable are not among them: a file that has them cannot be saved over.
    */
    extern const int carriedInodeFlags;

    /** Reads the identity of the open file. */
    Identity readIdentity (int file, const struct stat& info);

    /** Gives a new file, once it holds its content, the identity of the file it is to
        replace; 0, or the error that kept any of it from the file (EPERM for an
        identity that cannot be given). An attribute that the new file has and the old
        one had not (such as an access list inherited from the folder) is removed.
    */
    int giveIdentity (int file, const Identity& identity);

    /** Gives a new, still empty file the inode flags of the file it is to replace, and
        takes away those it got from its folder that the old file had not; 0, or the
        error that kept any of it from the file. It comes before the content, as some
        flags (no copy-on-write) can only be changed on an empty file.
    */
    int giveInodeFlags (int file, const Identity& identity);

    //==============================================================================
    /** What writing to a file can take from it, as the file has it at one moment: its
        set-user-ID and set-group-ID bits and its capability, and whose they are.
    */
    struct Privileges
    {
        mode_t setIdBits = 0;
        std::optional<std::string> capability;
        uid_t owner = 0;
        gid_t group = 0;
    };

    /** Reads the privileges of the open file; false where they cannot be read. */
    bool readPrivileges (int file, Privileges& privileges);

    /** Tells whether the system keeps the set-ID bits of a file that this process
        writes (it holds CAP_FSETID in the first user namespace, as root does): then
        only the capability goes. The capability that a user namespace gives its
        processes (its creator, a container's root) is not enough: the system asks for
        it in the first namespace.
    */
    bool doesWritingKeepSetIdBits();

    /** What the calls of a save that change a file took from it, and only that: each
        call is looked at just before and just after it runs, so that a bit or a
        capability that someone else removed meanwhile is not taken for one that
        writing took.
    */
    struct ClearedByWriting
    {
        explicit ClearedByWriting (const Identity& identity) noexcept
            : owner (identity.owner), group (identity.group) {}

        mode_t setIdBits = 0;
        std::optional<std::string> capability;
        uid_t owner = 0;    // whose they were: a new owner clears them too, for good
        gid_t group = 0;

        /** Adds what one call took: what the file had before and no longer has after.
            Where writing keeps the set-ID bits (writingKeepsSetIdBits), a bit missing
            after the call was removed by someone else, and is not counted.
        */
        void add (const Privileges& before, const Privileges& after, bool writingKeepsSetIdBits);

        bool isEmpty() const noexcept   { return setIdBits == 0 && ! capability.has_value(); }
    };

    /** Tells whether the file has anything that writing could take (set-ID bits or a
        capability), so that its calls are worth looking at.
    */
    bool hasPrivilegesToLose (const Identity& identity);

    /** Gives the file back what writing took from it: the set-ID bits and capability
        that were recorded as taken and that the file does not have now. Nothing else is
        changed, so that a permission or attribute that someone else changed meanwhile
        stays as they made it; and nothing at all where the file has had another owner
        or group given to it meanwhile, which takes the bits and capability as well.

        A bit whose owner (for the set-user-ID bit) or group (for the set-group-ID bit)
        is unknown (see isUnknownOwner) stays cleared, and so does the capability where
        either is: it cannot be told whether they are still the ones it belonged to.

        Returns false where the file could not be given all of it back: where any of it
        stays cleared so, and where the system refused it (only its owner, or root, may
        set its set-ID bits, and only root its capability).
    */
    bool giveBackWhatWritingCleared (int file, const ClearedByWriting& cleared);
}
