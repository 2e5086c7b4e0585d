#pragma once

#include <juce_core/juce_core.h>

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

//==============================================================================
/*
    The system's file calls as the reading and writing of init files uses them:
    retried where a signal interrupts them, and giving the system's error number.
*/
namespace FileAccess
{
    /** A failed result that gives the system's own reason for the error. */
    juce::Result failWith (int error);

    /** The reasons given where the system has none of its own. */
    extern const char* const notRegularFileReason;   // "It is not a regular file."
    extern const char* const folderReason;           // "It is a folder.", for reading
    extern const char* const folderInTheWayReason;   // "A folder has that name.", for writing
    extern const char* const busyReason;             // "Another program is writing to it."
    extern const char* const appearedReason;         // "Another program made a file of that name meanwhile."

    //==============================================================================
    /** Closes the descriptor it holds when it goes. */
    class ScopedDescriptor
    {
    public:
        explicit ScopedDescriptor (int descriptorToOwn = -1) noexcept  : descriptor (descriptorToOwn) {}
        ~ScopedDescriptor()                                             { reset(); }

        int get() const noexcept                { return descriptor; }
        bool isValid() const noexcept           { return descriptor >= 0; }

        void reset (int newDescriptor = -1) noexcept;

        /** Closes the descriptor and returns 0, or the error that closing reported
            (a file system may report a failed write only then).
        */
        int close() noexcept;

    private:
        int descriptor;

        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };

    //==============================================================================
    /** Opens a file; its descriptor, or -1 with errno set. */
    int openRetrying (const char* path, int flags, mode_t mode = 0) noexcept;

    /** Opens a new file without a name in the folder, for reading and writing; it goes
        when it is closed unless it is given a name. Its descriptor, or -1 with errno set.
    */
    int createUnnamedFile (const std::string& folder, mode_t mode) noexcept;

    /** Gives an open file that has no name the path as its name (never replacing a
        file there: EEXIST); 0, or the error.
    */
    int linkUnnamedFile (int descriptor, const std::string& path);

    /** Turns off O_NONBLOCK, which a file is opened with so as not to wait for a pipe's
        writer or reader; false with errno set where that fails.
    */
    bool makeBlocking (int descriptor) noexcept;

    /** Writes all the bytes at the offset; 0, or the error. */
    int writeAllAt (int descriptor, const char* data, size_t numBytes, off_t offset) noexcept;

    /** Reads exactly numBytes at the offset; 0, or the error (EIO where the file
        ends first).
    */
    int readAllAt (int descriptor, char* data, size_t numBytes, off_t offset) noexcept;

    /** fsync: 0, or the error. */
    int syncRetrying (int descriptor) noexcept;

    /** ftruncate: 0, or the error. */
    int truncateRetrying (int descriptor, off_t size) noexcept;

    /** Syncs a folder, so that a name made or changed in it lasts; 0, or the error.
        A folder that cannot be opened or synced (a file system that keeps no such
        state) gives 0: the change stands regardless.
    */
    int syncFolder (const std::string& folder) noexcept;

    /** Commits everything that the folder's file system holds, so that a file system
        that frees space only when it commits (btrfs) counts it free again.
    */
    void syncFileSystem (const std::string& folder) noexcept;

    /** Tells whether the path names the file (its device and inode), not another one
        put in its place; a link at the path is not followed.
    */
    bool namesFile (const std::string& path, const struct stat& file);

    //==============================================================================
    /** The folder part of a path ("." for a bare name, "/" at the top). */
    std::string getFolderOf (const std::string& path);

    /** The last part of a path. */
    std::string getNameOf (const std::string& path);

    /** The start of a file name, cut to at most maxNumBytes at the start of a UTF-8
        character, so that a name made from it holds no half of a character (FAT and
        exFAT refuse such a name).
    */
    std::string cutNameAtCharacter (const std::string& fileName, size_t maxNumBytes);
}
