#pragma once

#include "FileSystemCalls.h"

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
    list, inode flags and the other extended attributes that the user can see, and
    a file with other names (hard links) is written in place. A save that cannot
    finish changes nothing, or says that the file may have changed. Every failure
    gives the system's own reason where it has one.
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
    /** How long a save waits for another program's lock on the file, in milliseconds. */
    extern const int lockWaitMs;

    /** Writes the bytes as the whole content of the file.

        A symbolic link (also a chain of them) is followed, and the file it names is
        written; the link stays. A link is followed only where the system would follow
        it for this user: not one that another user made in a shared folder that anyone
        may write to (sticky and world-writable), where the system protects links.
        No folder is ever created: a missing folder fails.

        An existing file is opened for writing first, and locked: an exclusive flock
        and a record lock over the whole file (an SMB share takes flock alone), held
        until the save ends, waiting at most lockWaitMs for another holder
        (busyReason), so that two saves never mix and a program that locks the file is
        never written under. What a save must know of it is read then, once, from that
        open file. A file that the user may not write, a folder (folderInTheWayReason)
        and anything that is not a regular file (notRegularFileReason) are not written.

        A new file, and an existing one of a single name, is replaced (see
        replaceFile): the replacement gets everything of the old file's that the user
        can see, and takes its place only while the name still names the locked file.
        A new file never replaces one that another program gave that name meanwhile
        (appearedReason).

        The file is written in place instead (see writeInPlace), keeping its identity,
        where a replacement cannot keep it or cannot be made: the file has more than
        one name (hard links); anything of the old file's cannot be given to a new
        file; the folder takes no new file, or is append-only or immutable; there is no
        room or no inode for a new file, or no name for it within the path limit; or
        the rename is refused (a bind-mounted file, a folder that keeps its names). A
        new file in an append-only folder is created under its own name.

        On failure nothing is left behind (a file that cannot be removed is named in
        the reason) and the result gives the reason; targetChanged then tells whether
        the file may no longer be as it was (a failure while writing in place that could
        not be undone, set-ID bits that could not be given back, a new file that could
        not be removed again, or a folder that could not be synced after the rename).
    */
    juce::Result writeFile (const juce::File& file, const void* data, size_t numBytes, bool& targetChanged);
}
