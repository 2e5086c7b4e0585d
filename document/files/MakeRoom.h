#pragma once

#include "OpenFile.h"
#include "WriteProgress.h"

//==============================================================================
/*
    Writing into the file itself on a file system that writes blocks in place: the
    room that the new content needs is made first, without changing an old byte, so
    that a full disk fails before the file changes.
*/
namespace FileAccess::detail
{
    /** Whether the old blocks that the new content will cover are made to exist before
        they are written over.
    */
    enum class OldBlocks
    {
        allocate,   // a file system that writes in place needs no new block for them after that
        leave       // every block written goes to new space anyway
    };

    /** Makes the room that writing the new content over the file needs, changing none
        of the old content's bytes: writes the part of the new content that lies beyond
        the old end, allocates the old blocks where asked, then syncs, so that a full
        disk fails here, before any old byte has changed. On failure the file is cut
        back to oldSize. Returns 0, or the error.
    */
    int makeRoom (const OpenFile& file, const char* data, size_t numBytes, OldBlocks oldBlocks, Progress& progress);

    /** Writes the new content over the old bytes, once there is room for it, and cuts
        off what the old content had beyond it.
    */
    int writeCovered (const OpenFile& file, const char* data, size_t numBytes, Progress& progress);
}
