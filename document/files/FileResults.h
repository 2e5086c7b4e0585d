#pragma once

//==============================================================================
/*
    What reading and writing a file can come to, as the rest of the program sees
    it: the reasons given where the system has none of its own, and what a save
    that did not finish left of the file. Everything else in this folder builds on
    this, and nothing here builds on anything else.
*/
namespace FileAccess
{
    /** The reasons given where the system has none of its own. */
    extern const char* const notRegularFileReason;   // "It is not a regular file."
    extern const char* const folderReason;           // "It is a folder.", for reading
    extern const char* const folderInTheWayReason;   // "A folder has that name.", for writing
    extern const char* const busyReason;             // "Another program is writing to it."
    extern const char* const appearedReason;         // "Another program made a file of that name meanwhile."

    /** What a save that did not finish left of the file. */
    enum class FileLeft
    {
        asItWas,          // nothing was changed
        mayHaveChanged,   // the file may not hold all of the new content, or not the old one
        newContentSaved   // the file holds the new content; something beside it could not be
                          // tidied away, and the reason says what and where
    };
}
