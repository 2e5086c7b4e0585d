/*
 * Simulates serial boards on pseudo-terminals. FakePortEnvironment points two environment
 * variables at a temporary mapping folder and an empty tty-class folder. It is shared through a
 * weak pointer, so boards made while it lives reuse it, and the old values come back once the last
 * owner drops it. Each FakeBoard links its pty slave as COMn in the mapping folder. A reader
 * thread appends whatever arrives on the master to a locked buffer, with arrival times, and
 * notifies the waiters. Sends go straight from the caller's thread; closing the master on hang-up
 * is left to the reader thread.
 */
#include "FakeBoard.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace
{
    const char* const mappingVariable = "PAVOLINE_COM_PORTS_DIR";
    const char* const ttyClassVariable = "PAVOLINE_TTY_CLASS_DIR";

    std::mutex environmentLock;
    std::weak_ptr<FakePortEnvironment> currentEnvironment;

    void setVariable (const char* name, const juce::String& value, bool present)
    {
        if (present)
            ::setenv (name, value.toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }
}

//==============================================================================
FakePortEnvironment::FakePortEnvironment()
{
    mappingDir = root.getFolder().getChildFile ("com-ports");
    ttyClassDir = root.getFolder().getChildFile ("tty-class");
    mappingDir.createDirectory();
    ttyClassDir.createDirectory();

    // Values set before are remembered for the destructor. A variable that was unset stays out of
    // previous and is unset again there.
    for (auto* name : { mappingVariable, ttyClassVariable })
        if (const auto* value = std::getenv (name))
            previous.set (name, juce::String::fromUTF8 (value));

    setVariable (mappingVariable, mappingDir.getFullPathName(), true);
    setVariable (ttyClassVariable, ttyClassDir.getFullPathName(), true);
}

FakePortEnvironment::~FakePortEnvironment()
{
    for (auto* name : { mappingVariable, ttyClassVariable })
        setVariable (name, previous[name], previous.containsKey (name));
}

std::shared_ptr<FakePortEnvironment> FakePortEnvironment::getOrCreate()
{
    const std::lock_guard<std::mutex> sl (environmentLock);

    // The lock makes concurrent callers share one environment instead of each overwriting the
    // variables.
    if (auto existing = currentEnvironment.lock())
        return existing;

    auto created = std::make_shared<FakePortEnvironment>();
    currentEnvironment = created;
    return created;
}

juce::StringPairArray FakePortEnvironment::getVariables() const
{
    juce::StringPairArray variables;
    variables.set (mappingVariable, mappingDir.getFullPathName());
    variables.set (ttyClassVariable, ttyClassDir.getFullPathName());
    return variables;
}

//==============================================================================
FakeBoard::FakeBoard (int number)
    : environment (FakePortEnvironment::getOrCreate()),
      portNumber (number)
{
    const int master = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
    jassert (master >= 0);

    ::grantpt (master);
    ::unlockpt (master);

    char name[128] = {};
    ::ptsname_r (master, name, sizeof (name));
    slavePath = juce::String::fromUTF8 (name);

    // The board keeps a slave open of its own, so that the master never sees a hang-up
    // while the program closes and reopens the port. It starts in raw mode, so nothing
    // sent before the program configures the port is echoed or changed.
    slaveFd = ::open (name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    jassert (slaveFd >= 0);

    termios tio {};
    ::tcgetattr (slaveFd, &tio);
    ::cfmakeraw (&tio);
    ::tcsetattr (slaveFd, TCSANOW, &tio);

    ::fcntl (master, F_SETFL, ::fcntl (master, F_GETFL) | O_NONBLOCK);
    // The non-blocking master lets send() treat a full terminal buffer as EAGAIN and retry until
    // its deadline instead of blocking.
    masterFd = master;

    link = environment->getMappingDirectory().getChildFile (getPortName());
    // A leftover file under the same COMn name would make symlink fail.
    link.deleteFile();
    [[maybe_unused]] const auto linked = ::symlink (name, link.getFullPathName().toRawUTF8());
    jassert (linked == 0);

    reader = std::thread ([this] { readLoop(); });
}

FakeBoard::~FakeBoard()
{
    running = false;
    reader.join();

    link.deleteFile();

    if (masterFd >= 0)
        ::close (masterFd);

    ::close (slaveFd);
}

juce::String FakeBoard::getPortName() const
{
    return "COM" + juce::String (portNumber);
}

juce::String FakeBoard::getFriendlyName() const
{
    return "Serial Port - " + slavePath + " (" + getPortName() + ")";
}

termios FakeBoard::getTerminalSettings() const
{
    termios tio {};
    ::tcgetattr (slaveFd, &tio);
    return tio;
}

//==============================================================================
void FakeBoard::readLoop()
{
    ::pthread_setname_np (::pthread_self(), "FakeBoard");
    juce::uint8 chunk[4096];

    while (running)
    {
        if (hangUpRequested && masterFd >= 0)
        {
            ::close (masterFd);
            masterFd = -1;
        }

        if (! reading || masterFd < 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            continue;
        }

        const int fd = masterFd;
        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0)
        {
            if ((p.revents & (POLLHUP | POLLERR)) != 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));

            continue;
        }

        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n <= 0)
            continue;

        const auto now = std::chrono::steady_clock::now();

        {
            const std::lock_guard<std::mutex> sl (lock);
            received.insert (received.end(), chunk, chunk + n);
            // Each entry holds the absolute count of bytes up to the end of this chunk, cleared
            // bytes included, so indices survive clearReceived: after 10 cleared bytes, a 4-byte
            // chunk records 14.
            arrivals.emplace_back (clearedCount + received.size(), now);
        }

        arrived.notify_all();
    }
}

std::vector<juce::uint8> FakeBoard::getReceived() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return received;
}

bool FakeBoard::waitForBytes (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (lock);
    // count is compared with the bytes kept since the last clearReceived, not with the absolute
    // total.
    return arrived.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return received.size() >= count; });
}

std::vector<juce::uint8> FakeBoard::waitForQuiet (int quietMs, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::mutex> sl (lock);

    for (;;)
    {
        const auto before = received.size();
        // The wait ends on any arrival or after quietMs; an unchanged size means the line stayed
        // quiet. The deadline is only checked after a wait, so the call can last up to quietMs
        // past timeoutMs.
        arrived.wait_for (sl, std::chrono::milliseconds (quietMs));

        if (received.size() == before || std::chrono::steady_clock::now() > deadline)
            return received;
    }
}

std::vector<std::vector<juce::uint8>> FakeBoard::getReceivedFrames() const
{
    const auto bytes = getReceived();
    std::vector<std::vector<juce::uint8>> frames;

    for (size_t i = 0; i + 2 < bytes.size();)
    {
        // The third byte is the whole frame's length, header and trailer included; fewer than 5
        // bytes cannot hold F0, AA, the length, the code and the trailer.
        const size_t length = bytes[i + 2];

        if (bytes[i] == 0xf0 && bytes[i + 1] == 0xaa && length >= 5 && i + length <= bytes.size())
        {
            frames.emplace_back (bytes.begin() + static_cast<std::ptrdiff_t> (i),
                                 bytes.begin() + static_cast<std::ptrdiff_t> (i + length));
            // A match skips the whole frame. Anything else, including a frame cut short by the
            // buffer's end, moves on one byte: F0 AA 06 01 07 55 gives one 6-byte frame.
            i += length;
        }
        else
        {
            ++i;
        }
    }

    return frames;
}

std::chrono::steady_clock::time_point FakeBoard::getArrivalTime (size_t byteIndex) const
{
    const std::lock_guard<std::mutex> sl (lock);
    // Converting to the absolute index lets it be compared with the end indices in arrivals. The
    // first chunk ending past it holds the byte, and an index beyond everything received gives a
    // default time point.
    const auto absoluteIndex = clearedCount + byteIndex;

    for (const auto& a : arrivals)
        if (absoluteIndex < a.first)
            return a.second;

    return {};
}

void FakeBoard::clearReceived()
{
    const std::lock_guard<std::mutex> sl (lock);
    clearedCount += received.size();
    received.clear();
}

//==============================================================================
size_t FakeBoard::send (const void* data, size_t size, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    auto* bytes = static_cast<const juce::uint8*> (data);
    size_t sent = 0;

    while (sent < size && ! hangUpRequested && masterFd >= 0)
    {
        const auto n = ::write (masterFd, bytes + sent, size - sent);

        if (n > 0)
        {
            sent += static_cast<size_t> (n);
            continue;
        }

        // EAGAIN (buffer full) and EINTR are retried; any other error ends the send with the count
        // so far.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;

        if (std::chrono::steady_clock::now() > deadline)
            break;

        // Waits up to 5 ms for room before writing again, so the loop does not spin.
        pollfd p { masterFd.load(), POLLOUT, 0 };
        ::poll (&p, 1, 5);
    }

    return sent;
}

size_t FakeBoard::send (std::initializer_list<juce::uint8> bytes)
{
    return send (bytes.begin(), bytes.size());
}

size_t FakeBoard::send (const std::vector<juce::uint8>& bytes)
{
    return send (bytes.data(), bytes.size());
}

size_t FakeBoard::sendReply (juce::uint8 code, std::initializer_list<juce::uint8> payload)
{
    // The length byte counts five fixed bytes plus the payload: a two-byte payload gives F0 AA 07
    // code p1 p2 55.
    std::vector<juce::uint8> frame { 0xf0, 0xaa, static_cast<juce::uint8> (payload.size() + 5), code };
    frame.insert (frame.end(), payload.begin(), payload.end());
    frame.push_back (0x55);
    return send (frame);
}

void FakeBoard::setReading (bool shouldRead)
{
    reading = shouldRead;
}

void FakeBoard::hangUp()
{
    // The recorder thread closes the master, so that it never polls a closed descriptor.
    hangUpRequested = true;

    // Returns only once the reader thread has closed the master, so the test goes on against a
    // board that is already gone.
    while (masterFd >= 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
