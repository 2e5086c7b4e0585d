#pragma once

#include <juce_core/juce_core.h>

#include <string>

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

    /** Writes all the bytes at the offset; 0, or the error. Tells whether any byte
        was written, also when an error stopped the writing half way.
    */
    int writeAllAt (int descriptor, const char* data, size_t numBytes, off_t offset, bool& anyWritten) noexcept;

    /** Reads exactly numBytes at the offset; 0, or the error (EIO where the file
        ends first).
    */
    int readAllAt (int descriptor, char* data, size_t numBytes, off_t offset) noexcept;

    /** fsync: 0, or the error. */
    int syncRetrying (int descriptor) noexcept;

    /** ftruncate: 0, or the error. */
    int truncateRetrying (int descriptor, off_t size) noexcept;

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
