#pragma once

#include <juce_core/juce_core.h>

#include <string>

//==============================================================================
/**
    Reading and writing the files that the user opens and saves, with the
    system's own calls.

    Reading never waits: anything but a regular file (a named pipe, a terminal, a
    device, a socket) is refused before it is read. Writing over an existing file
    keeps that file: a symbolic link is followed to the file it names; a file of a
    single name is replaced by one with its permission bits, owner, group, access
    list and the other extended attributes that the user can see, and a file with
    other names (hard links) is written in place. A save that cannot finish changes
    nothing. Every failure gives the system's own reason.
*/
namespace FileAccess
{
    /** The reason given for a named pipe, a device, a socket or anything else that
        is neither a regular file nor a folder: "It is not a regular file."
    */
    extern const char* const notRegularFileReason;

    /** The reason given when a folder has the name: "It is a folder." for reading,
        "A folder has that name." for writing.
    */
    extern const char* const folderReason;
    extern const char* const folderInTheWayReason;

    //==============================================================================
    /** Reads the whole of a regular file, or at most maxNumBytes + 1 bytes of it, so
        that the caller can tell a file that is larger than maxNumBytes.

        The type is checked before the file is opened, and again on the opened
        descriptor; the file is opened without waiting for a writer and without
        becoming the controlling terminal, so that a pipe or a terminal put in the
        file's place in between cannot hold the caller either.
    */
    juce::Result readRegularFile (const juce::File& file, juce::MemoryBlock& data, size_t maxNumBytes);

    //==============================================================================
    /** The reason given when another program holds the file's lock for longer than a
        save waits: "Another program is writing to it."
    */
    extern const char* const busyReason;

    /** The reason given when a new file's name was taken by another program's file
        while the save wrote its own: "Another program made a file of that name
        meanwhile."
    */
    extern const char* const appearedReason;

    /** How long a save waits for another program's lock on the file, in milliseconds. */
    extern const int lockWaitMs;

    /** Writes the bytes as the whole content of the file.

        A symbolic link (also a chain of them) is followed, and the file it names is
        written; the link stays. No folder is ever created: a missing folder fails.

        An existing file is opened for writing first, and locked: an exclusive flock
        and a record lock over the whole file (an SMB share takes flock alone), held
        until the save ends, waiting at most lockWaitMs for another holder, so that
        two saves never mix and a program that locks the file is never written under.
        Its owner, group, permission bits and extended attributes are read then, once,
        from that open file. A file that the user may not write, a folder and anything
        that is not a regular file are not written.

        A new file, and an existing one of a single name, is replaced: the bytes go to
        a new hidden file in the same folder, created there exclusively, and are
        synced; then the hidden file gets the old file's owner, group, permission bits
        (set-user-ID and set-group-ID among them) and extended attributes (the access
        list and a capability among them), is synced again and renamed over the old
        one; the folder is synced after that. Attributes that the user cannot see
        (trusted.* for anyone but root) cannot be carried over, and are lost. A new
        file never replaces one that another program gave that name meanwhile.

        The file is written in place instead, keeping its identity, where that
        replacement cannot keep it or cannot be made: the file has more than one name
        (hard links), which only writing in place keeps together; anything of the old
        file's cannot be given to a new file; no file can be created in its folder, or
        the folder is append-only or immutable (so that a hidden file could not be
        removed again); there is no room or no inode for the hidden file, or no name
        for it within the system's path limit; or the rename is refused (a bind-mounted
        file, a folder that keeps its names). A new file in an append-only folder is
        created under its own name.

        Writing in place starts only where it can finish, and changes nothing where it
        fails. Where the file system writes in place, the part of the new content
        beyond the old end is written first, and the old bytes that the new content
        covers are written back as they read, so that each of their blocks exists; once
        that is synced, the old bytes are written over without needing a new block. A
        full disk fails before that, and the file is cut back to its old size. Where
        every block written goes to new space (copy-on-write, such as btrfs or an XFS
        file that shares its blocks), the free space must hold the whole new content;
        where the file system can clone, the old content is also kept in a clone and
        the new one written out whole before the file changes, and the old one is put
        back where anything after that fails. Set-user-ID and set-group-ID bits and a
        capability that writing cleared are given back where the user may set them,
        whether the save succeeded or not; nothing else is.

        On failure no temporary file is left behind (one that cannot be removed is
        named in the reason) and the result gives the reason; targetChanged then tells
        whether the file may no longer be as it was (a failure while writing in place
        that could not be undone, or a folder that could not be synced after the
        rename).
    */
    juce::Result writeFile (const juce::File& file, const void* data, size_t numBytes, bool& targetChanged);

    /** The start of the name of the hidden file that writeFile writes a replacement
        to: "." and the file's name, cut to at most 200 bytes at the start of a UTF-8
        character, so that the whole name stays within the system's limit and holds
        no half of a character.
    */
    std::string getHiddenNamePrefix (const std::string& fileName);
}
