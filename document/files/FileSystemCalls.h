#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

//==============================================================================
/*
    The system's calls on open files as the reading and writing of init files uses
    them: retried where a signal interrupts them, and giving the system's error
    number.
*/
namespace FileAccess::detail
{
    /** A failed result that gives the system's own reason for the error. */
    juce::Result failWith (int error);

    //==============================================================================
    /** Closes the descriptor it holds when it goes. */
    class ScopedDescriptor
    {
    public:
        explicit ScopedDescriptor (int descriptorToOwn = -1) noexcept  : descriptor (descriptorToOwn) {}
        ~ScopedDescriptor()                                             { reset(); }

        ScopedDescriptor (ScopedDescriptor&& other) noexcept  : descriptor (other.descriptor)  { other.descriptor = -1; }
        ScopedDescriptor& operator= (ScopedDescriptor&& other) noexcept;

        int get() const noexcept                { return descriptor; }
        bool isValid() const noexcept           { return descriptor >= 0; }

        void reset (int newDescriptor = -1) noexcept;

    private:
        int descriptor;

        JUCE_DECLARE_NON_COPYABLE (ScopedDescriptor)
    };

    //==============================================================================
    /** Opens a file by its path (relative to the folder, where one is given); its
        descriptor, or -1 with errno set.
    */
    int openRetrying (const char* path, int flags, mode_t mode = 0) noexcept;
    int openRetrying (int folder, const char* name, int flags, mode_t mode = 0) noexcept;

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

    /** Makes a file system that writes a file out when it is closed (NFS, SMB, FUSE)
        write it out now, and report a write that failed: a copy of the descriptor is
        closed, so that the file stays open. 0, or the error.
    */
    int flushDescriptor (int descriptor) noexcept;

    /** Commits everything that the file system of the open file (or folder) holds, so
        that the names made in it last, and so that a file system that frees space only
        when it commits (btrfs) counts it free again. 0, or the error.
    */
    int syncFileSystem (int descriptor) noexcept;
    void syncFileSystem (const std::string& folder) noexcept;

    /** The whole of a small file of the system's (a setting in /proc/sys, a map of
        ids), or nothing where it cannot be read.
    */
    std::optional<std::string> readSystemFile (const char* path);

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
