#pragma once

#include "FileIdentity.h"
#include "NameInFolder.h"

#include <sys/stat.h>

//==============================================================================
/*
    Opening the file that a save writes to, and locking it, before anything is
    written: an existing one, or a new one made under its own name.
*/
namespace FileAccess::detail
{
    /** What the file was opened for. */
    enum class Access
    {
        readAndWrite,
        writeOnly      // the user may write the file but not read it
    };

    /** A file to be written: open, locked, and what a save must know of it. */
    struct OpenFile
    {
        ScopedDescriptor descriptor;
        Access access = Access::readAndWrite;
        struct stat info {};
        Identity identity;
    };

    /** Opens the file that the name holds, for writing and, where the user may, for
        reading; takes its lock, waiting at most lockWaitMs for another holder, or for
        the holder of a lease on it to let go, and reads what a save must know of it,
        once, from the locked file. A link under the name is not followed: one put
        there since the path was resolved counts as another program's file. A file
        that another user put in a shared folder is refused (EACCES) where the system
        would refuse to open it (mayOpenPlantedFile). exists is false where nothing has
        that name.
    */
    Outcome openExistingFile (const NameInFolder& name, int lockWaitMs, OpenFile& file, bool& exists);

    /** Creates the file under its own name, which no file may have yet, and locks it.
        Where the save cannot go on after the file was made, the file is removed again
        where the folder lets it, and only while the name still holds it; where it
        stays, the outcome says that the file may have changed.
    */
    Outcome createNewFile (const NameInFolder& name, int lockWaitMs, OpenFile& file);
}
