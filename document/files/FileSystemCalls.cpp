/*
 * Wraps the system calls on descriptors. Each call is retried while a signal interrupts it, and
 * each returns 0 or errno instead of -1, so that a caller can pass the number on to failWith.
 * ScopedDescriptor owns one descriptor and closes it on reset or when it goes. transferAll loops
 * pread or pwrite until every byte has moved. The path helpers split a path at its last slash
 * without touching the file system.
 */
#include "FileSystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace FileAccess::detail
{

juce::Result failWith (int error)
{
    return juce::Result::fail (std::strerror (error));
}

//==============================================================================
ScopedDescriptor& ScopedDescriptor::operator= (ScopedDescriptor&& other) noexcept
{
    // A move onto itself would close the descriptor it keeps, so it does nothing.
    if (this != &other)
    {
        reset (other.descriptor);
        other.descriptor = -1;
    }

    return *this;
}

void ScopedDescriptor::reset (int newDescriptor) noexcept
{
    // A negative value means nothing is held, so -1 is never passed to close.
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = newDescriptor;
}

//==============================================================================
int openRetrying (const char* path, int flags, mode_t mode) noexcept
{
    // AT_FDCWD makes openat resolve the path as open does, against the working folder.
    return openRetrying (AT_FDCWD, path, flags, mode);
}

int openRetrying (int folder, const char* name, int flags, mode_t mode) noexcept
{
    int descriptor;

    // Only EINTR is retried; any other failure returns -1 with errno left for the caller.
    do
        descriptor = ::openat (folder, name, flags, mode);
    while (descriptor < 0 && errno == EINTR);

    return descriptor;
}

bool makeBlocking (int descriptor) noexcept
{
    const auto flags = ::fcntl (descriptor, F_GETFL);
    return flags >= 0 && ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

namespace
{
    /** Runs a positioned read or write until it has moved all the bytes: 0, or the
        error (EIO where it moves nothing). Counts the bytes moved in numMoved.
    */
    template <typename Pointer, typename Transfer>
    int transferAll (Transfer&& transfer, Pointer data, size_t numBytes, off_t offset, size_t& numMoved) noexcept
    {
        while (numMoved < numBytes)
        {
            // The offset advances with numMoved, so a short transfer resumes where it stopped. For
            // example, after 10 of 100 bytes, 90 are asked for at offset + 10.
            const auto moved = transfer (data + numMoved, numBytes - numMoved, offset + (off_t) numMoved);

            if (moved < 0)
            {
                if (errno == EINTR)
                    continue;

                return errno;
            }

            // A read that returns 0 has reached the end of the file before numBytes; mapping that
            // to EIO stops the loop, which would otherwise repeat the same call forever.
            if (moved == 0)
                return EIO;

            numMoved += (size_t) moved;
        }

        return 0;
    }
}

int writeAllAt (int descriptor, const char* data, size_t numBytes, off_t offset) noexcept
{
    size_t numWritten = 0;
    return transferAll ([descriptor] (const char* d, size_t n, off_t o) { return ::pwrite (descriptor, d, n, o); },
                        data, numBytes, offset, numWritten);
}

int readAllAt (int descriptor, char* data, size_t numBytes, off_t offset) noexcept
{
    size_t numRead = 0;
    return transferAll ([descriptor] (char* d, size_t n, off_t o) { return ::pread (descriptor, d, n, o); },
                        data, numBytes, offset, numRead);
}

int syncRetrying (int descriptor) noexcept
{
    int result;

    do
        result = ::fsync (descriptor);
    while (result != 0 && errno == EINTR);

    return result == 0 ? 0 : errno;
}

int truncateRetrying (int descriptor, off_t size) noexcept
{
    int result;

    do
        result = ::ftruncate (descriptor, size);
    while (result != 0 && errno == EINTR);

    return result == 0 ? 0 : errno;
}

int flushDescriptor (int descriptor) noexcept
{
    // The duplicate is closed, not the original, so that the flush a close triggers happens while
    // the caller keeps its descriptor open. CLOEXEC keeps the copy from reaching a program started
    // meanwhile.
    const auto copy = ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0);

    if (copy < 0)
        return errno;

    // A close that a signal interrupts has closed the descriptor regardless.
    return ::close (copy) == 0 || errno == EINTR ? 0 : errno;
}

int syncFileSystem (int descriptor) noexcept
{
    return ::syncfs (descriptor) == 0 ? 0 : errno;
}

void syncFileSystem (const std::string& folder) noexcept
{
    ScopedDescriptor descriptor (openRetrying (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));

    // The result is dropped: this overload syncs only as far as it can.
    if (descriptor.isValid())
        syncFileSystem (descriptor.get());
}

std::optional<std::string> readSystemFile (const char* path)
{
    ScopedDescriptor file (openRetrying (path, O_RDONLY | O_CLOEXEC));

    if (! file.isValid())
        return {};

    std::string text;
    char buffer[4096];

    for (;;)
    {
        // Reads in 4096-byte pieces until read returns 0, rather than by a size asked for first.
        // EINTR repeats the read; any other error drops the text read so far.
        const auto numRead = ::read (file.get(), buffer, sizeof (buffer));

        if (numRead == 0)
            return text;

        if (numRead > 0)
            text.append (buffer, (size_t) numRead);
        else if (errno != EINTR)
            return {};
    }
}

//==============================================================================
std::string getFolderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');

    if (slash == std::string::npos)
        return ".";

    // "a/b" gives "a", "/a" gives "/" (the slash is at 0), and "a" gives ".".
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string getNameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    // A path that ends in a slash gives an empty name: "a/" gives "".
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

std::string cutNameAtCharacter (const std::string& fileName, size_t maxNumBytes)
{
    auto length = std::min (fileName.size(), maxNumBytes);

    // Only a name that is cut can end inside a character. A byte 10xxxxxx continues one, so length
    // steps back until fileName[length] starts a character. For example, with bytes c3 a9 cut at
    // 1, fileName[1] is a continuation byte, so length falls to 0.
    if (length < fileName.size())
        while (length > 0 && (static_cast<unsigned char> (fileName[length]) & 0xc0) == 0x80)
            --length;

    return fileName.substr (0, length);
}

} // namespace FileAccess::detail
