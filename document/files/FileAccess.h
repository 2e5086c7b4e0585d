#pragma once

#include "FileResults.h"

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Reading and writing the files that the user opens and saves, with the
    system's own calls.

    Reading never waits: anything but a regular file (a named pipe, a terminal, a
    device, a socket) is refused before it is read. Writing over an existing file
    keeps that file: a symbolic link is followed to the file it names; a file of a
    single name is replaced by one with its permission bits, owner, group, access
    list, inode flags and the other extended attributes that the user can see, and
    a file with other names (hard links) is written in place. A save that cannot
    finish changes nothing, or says what it left. Every failure gives the system's
    own reason where it has one.
*/
namespace FileAccess
{
    //==============================================================================
    /** Reads the whole of a regular file, or at most maxNumBytes + 1 bytes of it, so
        that the caller can tell a file that is larger than maxNumBytes.

        The type is checked before the file is opened, and again on the opened
        descriptor; the file is opened without waiting for a writer and without
        becoming the controlling terminal, so that a pipe or a terminal put in the
        file's place in between cannot hold the caller either. The reasons given
        besides the system's own are notRegularFileReason and folderReason.
    */
    juce::Result readRegularFile (const juce::File& file, juce::MemoryBlock& data, size_t maxNumBytes);

    //==============================================================================
    /** How long a save waits for another program's lock or lease on the file, in
        milliseconds.
    */
    extern const int lockWaitMs;

    /** Writes the bytes as the whole content of the file.

        The path is resolved once: its folder is opened, following the links on the
        way as the system does, and every file that the save names after that is
        named through that folder. A symbolic link at the last name (also a chain of
        them) is followed, and the file it names is written; the link stays. The
        system's rules for shared folders (sticky, and writable by others) are kept:
        another user's link there is not followed at the end of a path where the
        system protects links, and a file that another user put there is not written
        where the system protects regular files. No folder is ever created: a missing
        folder fails.

        An existing file is opened for writing first, and locked: an exclusive flock
        and a record lock over the whole file (an SMB share takes flock alone), held
        until the save ends, waiting at most lockWaitMs for another holder, or for a
        lease that another program holds on it (busyReason), so that two saves never
        mix and a program that locks the file is never written under. A file that the
        user may not write, a folder (folderInTheWayReason) and anything that is not a
        regular file (notRegularFileReason) are not written.

        A new file, and an existing one of a single name, is replaced: the replacement
        gets everything of the old file's that the user can see, as the old file has
        it just before the replacement takes its place, and takes its place only while
        the name still names the locked file. A new file never replaces one that
        another program gave that name meanwhile (appearedReason). Elsewhere the file
        is written in place, keeping its identity. A save that is done has synced the
        folder, or where the folder cannot be read, its file system.

        On failure the result gives the reason, and fileLeft tells what became of the
        file. Save removes only files that it made itself, and only while their names
        still hold them; a file of its own that it cannot remove is named in the
        reason.
    */
    juce::Result writeFile (const juce::File& file, const void* data, size_t numBytes, FileLeft& fileLeft);
}
