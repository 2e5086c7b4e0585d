#pragma once

#include "NameInFolder.h"
#include "WriteProgress.h"

#include <string>

//==============================================================================
/*
    Writing into the file itself on a file system where every block written takes
    new space, and that can clone: the old content is kept in a clone, and the new
    one written out in full before the file changes.
*/
namespace FileAccess::detail
{
    /** What keeping the old content in a clone came to. */
    enum class Keeping
    {
        kept,
        noCloneHere,   // the file system cannot clone, or not for this user: nothing was done
        failed         // a clone can be made here, but this one could not (such as no room)
    };

    /** The old content of a file, kept in an unnamed file of the same file system that
        shares its blocks (a clone), so that it costs next to no space and can be put back.
    */
    class KeptContent
    {
    public:
        KeptContent() = default;

        /** Keeps the content of the open file, which is oldSize bytes long; the unnamed
            file is made in the folder. An empty file is cloned too, as that is how this
            file system's answer on clones is known before the file is touched.
        */
        Keeping keep (int file, const OpenedFolder& folder, off_t oldSize, int& error);

        /** Gives the file its old size and content again, and syncs it; 0, or the error. */
        int putBack (int file, Progress& progress) const;

        /** Gives the kept content a name beside the file saved over: the file's own name
            followed by ".old", or by ".old-2" and so on where that is taken. Returns the
            path, or an empty string where that failed.
        */
        std::string keepBeside (const NameInFolder& target) const;

    private:
        ScopedDescriptor copy;
        off_t size = 0;

        JUCE_DECLARE_NON_COPYABLE (KeptContent)
    };

    /** Writes the content over the file through a clone: the content goes to an unnamed
        file in the folder first and is synced there, so that a disk without room for it
        fails before the file changes; then that file's blocks are cloned over the
        file's, the file is cut to the content's size and synced. Only called once the
        old content was kept in a clone, so that the file system is known to clone.
    */
    int writeByCloning (int file, const OpenedFolder& folder, const char* data, size_t numBytes, Progress& progress);
}
