#pragma once

#include "FileIdentity.h"
#include "FileSystemCalls.h"

#include <string>

#include <sys/stat.h>

//==============================================================================
/*
    Opening the file that a save writes to, and locking it, before anything is
    written: an existing one, or a new one made under its own name.
*/
namespace FileAccess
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

    /** Opens the file that the path names, for writing and, where the user may, for
        reading; takes its lock, waiting at most lockWaitMs for another holder, and
        reads what a save must know of it, once, from the locked file. A link at the
        path is not followed. exists is false where no file has that name.
    */
    juce::Result openExistingFile (const std::string& path, int lockWaitMs, OpenFile& file, bool& exists);

    /** Creates the file under its own name, which no file may have yet, and locks it.
        Where the save cannot go on after the file was made, the file is removed again
        where the folder lets it; where it stays, targetChanged is set.
    */
    juce::Result createNewFile (const std::string& path, int lockWaitMs, OpenFile& file, bool& targetChanged);
}
