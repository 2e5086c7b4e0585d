#pragma once

#include "OpenFile.h"

#include <string>

//==============================================================================
/*
    Saving by replacing: the content goes to a new file in the same folder, which
    takes the old file's place once it holds everything the old file had.
*/
namespace FileAccess::detail
{
    /** Writes the content to a new file beside the target and gives it the target's
        name.

        With an old file (open and locked by the caller), the new file gets its inode
        flags, owner, group, permission bits and extended attributes, as the old file
        has them just before the new one takes its place, and takes its place only while
        the name still names it. Without, the target is new, and a file that another
        program gives that name meanwhile is kept.

        The new file has no name while it is written, where the file system makes such
        files, so that a save that is killed leaves nothing behind; it gets its hidden
        name only just before it takes the target's.

        The outcome is writeInPlaceInstead where the replacement cannot keep the old
        file (it has more than one name, or carries what cannot be given, also where it
        was given that while the new one was written), or cannot be made (the folder
        takes no new file, no room or no inode for it, no name for it within the file
        system's limit, a rename that the folder or a mount refuses), with nothing
        changed; old's status and identity are then as the file has them now.
    */
    Outcome replaceFile (const NameInFolder& target, OpenFile* old, const char* data, size_t numBytes);

    /** The start of the hidden name that a replacement gets before the rename: "." and
        the file's name, cut to at most 200 bytes at the start of a UTF-8 character, so
        that the whole name stays within the system's limit and holds no half of a
        character.
    */
    std::string getHiddenNamePrefix (const std::string& fileName);
}
