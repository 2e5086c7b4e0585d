#pragma once

#include "OpenFile.h"

#include <string>

//==============================================================================
/*
    Saving by writing into the file itself, which keeps it: its other names, and
    everything a replacement could not be given.
*/
namespace FileAccess::detail
{
    /** Writes the bytes over the open, locked file. It starts only where it can finish,
        and where it fails, the file holds its old content and size again.

        Where the file system writes blocks in place, the part of the new content
        beyond the old end is written first, and the old bytes that the new content
        covers are written back as they read, so that each of their blocks exists; once
        that is synced, the old bytes are written over without needing a new block.
        Where every block written goes to new space (copy-on-write), the free space must
        hold the whole new content; where the file system can clone, the old content is
        kept in a clone and the new one written out whole before the file changes, and
        the old one is put back where anything after that fails, or kept beside the file
        as "<name>.old" where even that fails.

        Set-user-ID and set-group-ID bits and a capability that the writing calls took
        are given back where the user may set them, whether the save succeeded or not.
        A failed outcome says where the file may no longer be as it was.
    */
    Outcome writeInPlace (const NameInFolder& target, OpenFile& file, const char* data, size_t numBytes);
}
