/*
 * Implements, on POSIX systems, the subset of the Win32 serial-port, event and SetupDi calls that
 * the program uses, so the same calling code runs over Linux terminals. Every handle is the
 * address of an Object recorded in a registry, and each call checks that the handle is registered
 * and of the right kind before using it. Ports are non-blocking file descriptors opened through
 * the port table, locked against sharing and set up through termios. Reads always return at once,
 * while a comm-event wait or a write that cannot finish becomes a pending operation stored on its
 * OVERLAPPED's event and carried out by the thread that later waits on that event. Failures go to
 * a thread-local error code read by GetLastError, and device sets hold a snapshot of the scanned
 * port table that the enumerators index through Reserved fields.
 */
#include "SerialApi.h"

#if ! defined (_WIN32)

#include "PortTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace SerialApi
{

// Returns the same static GUID on each call; SetupDiGetClassDevsA scans ports only for this class,
// and the enumerators stamp it into every record they fill.
const GUID& comPortInterfaceClass() noexcept
{
    static const GUID guid { 0x86e0d1e0, 0x8089, 0x11d0, { 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73 } };
    return guid;
}

namespace
{
    // Thread-local, so each thread sees only the error of its own last failing call, as
    // GetLastError expects.
    thread_local DWORD lastError = ERROR_SUCCESS;

    // Records the error and returns FALSE, so a failing call can be written as a single return
    // fail (...).
    BOOL fail (DWORD error)
    {
        lastError = error;
        return FALSE;
    }

    bool sameGuid (const GUID& a, const GUID& b)
    {
        return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3
                 && std::memcmp (a.Data4, b.Data4, sizeof (a.Data4)) == 0;
    }

    //==============================================================================
    struct Object
    {
        // lookUp compares this kind before casting, so a handle of one kind passed where another
        // is expected is rejected rather than misused.
        enum class Kind { port, event, deviceSet };

        explicit Object (Kind k) : kind (k) {}
        virtual ~Object() = default;

        const Kind kind;
    };

    struct Port final : Object
    {
        explicit Port (int fileDescriptor) : Object (Kind::port), fd (fileDescriptor) {}

        const int fd;
        // Set by SetCommMask to 0 or EV_RXCHAR; WaitCommEvent refuses to start while EV_RXCHAR is
        // clear.
        std::atomic<DWORD> eventMask { 0 };
        std::atomic<bool> gone { false };      // the device went away: every call fails from now on

        std::mutex timeoutsLock;
        // Kept only so that GetCommTimeouts returns what SetCommTimeouts accepted; ReadFile and
        // WriteFile never consult it.
        COMMTIMEOUTS timeouts {};
    };

    /** An operation started on an OVERLAPPED structure that could not complete at once.
        It is carried out by the thread that waits on the structure's event. */
    struct PendingOperation
    {
        // commEvent waits for input to become readable; write holds bytes that write() could not
        // take at once.
        enum class Kind { none, commEvent, write };

        Kind kind = Kind::none;
        Port* port = nullptr;
        // The OVERLAPPED, the mask and the data belong to the caller and are written or read when
        // the operation completes, so they must stay valid until then.
        OVERLAPPED* overlapped = nullptr;
        DWORD* eventMask = nullptr;
        const void* data = nullptr;
        DWORD size = 0;
        // CancelIo uses this to drop only the operations that the calling thread started.
        std::thread::id thread;
        // Tells one operation from a later one on the same event, so runPending never completes a
        // newer operation with an older result.
        std::uint64_t serial = 0;
    };

    struct Event final : Object
    {
        Event (bool manual, bool initial) : Object (Kind::event), manualReset (manual), signalled (initial) {}

        // When false, a successful wait clears signalled again, which gives the auto-reset
        // behaviour.
        const bool manualReset;

        std::mutex lock;
        std::condition_variable changed;
        bool signalled;
        // At most one operation per event; beginOperation aborts an earlier one before a new one
        // starts.
        PendingOperation pending;
    };

    struct DeviceSet final : Object
    {
        DeviceSet() : Object (Kind::deviceSet) {}
        // A snapshot taken when the set is created; the indexes kept in Reserved fields are
        // positions in this vector.
        std::vector<PortEntry> ports;
    };

    //==============================================================================
    // Every live object, so that handles can be checked and pending operations found.
    std::mutex registryLock;
    // A handle is valid only while its pointer is in this set; lookUp checks membership before
    // touching the object, so a closed handle yields ERROR_INVALID_HANDLE.
    std::set<Object*> registry;
    // Starts at 1, so the serial 0 of a cleared PendingOperation never matches a live one in
    // runPending.
    std::atomic<std::uint64_t> nextSerial { 1 };
    std::atomic<WriteObserver> writeObserver { nullptr };
    // 0 means no limit; otherwise each write() is handed at most this many bytes.
    std::atomic<DWORD> writeLimit { 0 };

    // With a limit of 4, a 10-byte request is cut to 4; with no limit it stays 10.
    size_t limitedSize (DWORD requested)
    {
        const auto limit = writeLimit.load();
        return limit > 0 ? std::min (requested, limit) : requested;
    }

    // The observer gets both the requested and the taken count, so it can see how much of a
    // request was cut.
    void notifyWrite (Port& port, DWORD requested, DWORD taken)
    {
        if (auto observer = writeObserver.load())
            observer (&port, requested, taken);
    }

    template <typename Type>
    Type* lookUp (HANDLE handle, Object::Kind kind)
    {
        // The lock covers only the membership and kind check, not later use of the returned
        // object.
        const std::lock_guard<std::mutex> sl (registryLock);
        auto* object = static_cast<Object*> (handle);

        if (registry.count (object) == 0 || object->kind != kind)
            return nullptr;

        return static_cast<Type*> (object);
    }

    HANDLE addObject (Object* object)
    {
        const std::lock_guard<std::mutex> sl (registryLock);
        registry.insert (object);
        // The handle returned is the object's own address.
        return object;
    }

    //==============================================================================
    void setEventLocked (Event& event)
    {
        event.signalled = true;
        // Wakes every waiter in WaitForSingleObject; for an auto-reset event the first one to take
        // the lock clears signalled again.
        event.changed.notify_all();
    }

    /** Finishes a pending operation (the event's lock is held). */
    void completeLocked (Event& event, DWORD status, DWORD bytes, DWORD mask)
    {
        // Writes the results into the caller's OVERLAPPED and clears pending before signalling, so
        // woken waiters find nothing pending and return.
        auto& op = event.pending;

        if (op.kind == PendingOperation::Kind::none)
            return;

        // Only a commEvent operation carries a mask pointer.
        if (op.eventMask != nullptr)
            *op.eventMask = mask;

        // Internal carries the status and InternalHigh the byte count; GetOverlappedResult reads
        // both later.
        op.overlapped->Internal = status;
        op.overlapped->InternalHigh = bytes;
        op = {};
        setEventLocked (event);
    }

    /** Drops the pending operations on a port: those started by the calling thread only,
        or all of them when the port is being closed. */
    void cancelPending (Port& port, bool onlyThisThread)
    {
        // The registry stays locked, so that no event goes away meanwhile (lock order: the
        // registry, then an event).
        const std::lock_guard<std::mutex> registered (registryLock);

        // Pending operations live on events, not on ports, so every registered event has to be
        // searched.
        for (auto* object : registry)
        {
            if (object->kind != Object::Kind::event)
                continue;

            auto* event = static_cast<Event*> (object);
            const std::lock_guard<std::mutex> sl (event->lock);
            auto& op = event->pending;

            // Ports are matched by address.
            if (op.kind != PendingOperation::Kind::none && op.port == &port
                 && (! onlyThisThread || op.thread == std::this_thread::get_id()))
                completeLocked (*event, ERROR_OPERATION_ABORTED, 0, 0);
        }
    }

    Event* eventOf (OVERLAPPED* overlapped)
    {
        // Null when there is no OVERLAPPED or its hEvent is not a registered event.
        return overlapped != nullptr ? lookUp<Event> (overlapped->hEvent, Object::Kind::event) : nullptr;
    }

    /** Starting an overlapped operation resets its event, as Windows does. */
    void beginOperation (OVERLAPPED* overlapped)
    {
        // Set even when the OVERLAPPED has no registered event, which ReadFile allows.
        overlapped->Internal = ERROR_IO_PENDING;
        overlapped->InternalHigh = 0;

        if (auto* event = eventOf (overlapped))
        {
            const std::lock_guard<std::mutex> sl (event->lock);

            // Starting a new operation on an event that still holds one completes the old one with
            // ERROR_OPERATION_ABORTED.
            if (event->pending.kind != PendingOperation::Kind::none)
                completeLocked (*event, ERROR_OPERATION_ABORTED, 0, 0);

            // Cleared after the abort, because completeLocked has just set it.
            event->signalled = false;
        }
    }

    BOOL completeAtOnce (OVERLAPPED* overlapped, DWORD bytes)
    {
        overlapped->Internal = ERROR_SUCCESS;
        overlapped->InternalHigh = bytes;

        if (auto* event = eventOf (overlapped))
        {
            const std::lock_guard<std::mutex> sl (event->lock);
            setEventLocked (*event);
        }

        return TRUE;
    }

    // Returns FALSE with ERROR_IO_PENDING as an overlapped Win32 call does; the operation then
    // runs only when some thread waits on the event.
    BOOL startPending (PendingOperation op)
    {
        auto* event = eventOf (op.overlapped);

        if (event == nullptr)
            return fail (ERROR_INVALID_PARAMETER);

        op.thread = std::this_thread::get_id();
        op.serial = nextSerial++;

        const std::lock_guard<std::mutex> sl (event->lock);
        event->pending = op;
        event->signalled = false;
        return fail (ERROR_IO_PENDING);
    }

    bool isDeviceGone (int error)
    {
        // The errno values taken to mean that the device has gone away.
        return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE;
    }

    BOOL deviceGone (Port& port)
    {
        // Sticky: once set, the calling paths that check gone fail from then on.
        port.gone = true;
        return fail (ERROR_DEVICE_NOT_CONNECTED);
    }

    int pollOnce (int fd, short events, int timeoutMs)
    {
        pollfd p { fd, events, 0 };
        const auto result = ::poll (&p, 1, timeoutMs);
        // A poll error and a time-out both give 0 here.
        return result > 0 ? p.revents : 0;
    }

    /** Tries to carry out an event's pending operation, waiting for the device at most timeoutMs
        (negative: without limit). True when it completed. */
    bool runPending (Event& event, int timeoutMs)
    {
        PendingOperation op;

        {
            const std::lock_guard<std::mutex> sl (event.lock);
            // Copied under the lock, and then the device is polled without it, so other threads
            // can still set or reset the event; the serial check below notices if the pending
            // operation changed meanwhile.
            op = event.pending;
        }

        if (op.kind == PendingOperation::Kind::none)
            return true;

        const bool isWrite = op.kind == PendingOperation::Kind::write;
        // A negative timeout passed to poll waits without limit.
        const auto revents = pollOnce (op.port->fd, isWrite ? POLLOUT : POLLIN, timeoutMs);

        // Timed out: the operation stays pending for the caller to retry or report.
        if (revents == 0)
            return false;

        DWORD status = ERROR_SUCCESS, bytes = 0, mask = 0;

        if (! isWrite && (revents & POLLIN) != 0)
        {
            // A comm event reads nothing; the bytes stay for ReadFile to take.
            mask = EV_RXCHAR;
        }
        else if (isWrite && (revents & POLLOUT) != 0)
        {
            // One write only; a partial count completes the operation, so 10 bytes requested and 6
            // taken reports 6 with success.
            const auto written = ::write (op.port->fd, op.data, limitedSize (op.size));

            if (written > 0)
            {
                bytes = static_cast<DWORD> (written);
                notifyWrite (*op.port, op.size, bytes);
            }
            else if (written < 0 && (errno == EAGAIN || errno == EINTR))
                return false;
            else
                status = ERROR_DEVICE_NOT_CONNECTED;
        }
        else
        {
            status = ERROR_DEVICE_NOT_CONNECTED;   // POLLHUP, POLLERR or POLLNVAL: the device went away
        }

        if (status == ERROR_DEVICE_NOT_CONNECTED)
            op.port->gone = true;

        const std::lock_guard<std::mutex> sl (event.lock);

        // Completes only if the operation read above is still the one pending; an abort or a new
        // operation on the event in between leaves it alone.
        if (event.pending.serial == op.serial)
            completeLocked (event, status, bytes, mask);

        return true;
    }

    //==============================================================================
    bool toSpeed (DWORD rate, speed_t& speed)
    {
        struct Rate { DWORD rate; speed_t speed; };

        // Only rates listed exactly are accepted, so 57601 makes SetCommState fail with
        // ERROR_INVALID_PARAMETER.
        static const Rate rates[] = {
            { 50, B50 }, { 75, B75 }, { 110, B110 }, { 134, B134 }, { 150, B150 }, { 200, B200 },
            { 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 1800, B1800 }, { 2400, B2400 },
            { 4800, B4800 }, { 9600, B9600 }, { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 },
            { 115200, B115200 }, { 230400, B230400 }, { 460800, B460800 }, { 500000, B500000 },
            { 576000, B576000 }, { 921600, B921600 }, { 1000000, B1000000 }, { 1152000, B1152000 },
            { 1500000, B1500000 }, { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 },
            { 3500000, B3500000 }, { 4000000, B4000000 }
        };

        for (const auto& r : rates)
        {
            if (r.rate == rate)
            {
                speed = r.speed;
                return true;
            }
        }

        return false;
    }

    /** Unix98 pseudo-terminal slaves: the kernel forces their framing to 8 bits, no parity. */
    bool isPseudoTerminal (int fd)
    {
        struct stat info {};
        return ::fstat (fd, &info) == 0 && S_ISCHR (info.st_mode)
                 && major (info.st_rdev) >= 136 && major (info.st_rdev) <= 143;
    }

    /** Asserts or drops one modem line; devices without modem lines are left alone. */
    bool setModemLine (int fd, int line, bool on)
    {
        int lines = 0;

        // A failing TIOCMGET is taken as "no modem lines" and counts as success.
        if (::ioctl (fd, TIOCMGET, &lines) != 0)
            return true;   // no modem lines (a pseudo-terminal, for one)

        // TIOCMBIS sets, and TIOCMBIC clears, the bits given in line.
        return ::ioctl (fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
    }
}

//==============================================================================
HANDLE CreateFileA (LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/, void* /*securityAttributes*/,
                    DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/)
{
    // Only OPEN_EXISTING is supported; the share mode, security attributes and template are
    // ignored.
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING)
    {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }

    // Overlapped mode is required, because every read, write and wait here goes through an
    // OVERLAPPED.
    if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0)
    {
        lastError = ERROR_NOT_SUPPORTED;
        return INVALID_HANDLE_VALUE;
    }

    const auto name = juce::String::fromUTF8 (fileName);
    const bool wantRead  = (desiredAccess & GENERIC_READ) != 0;
    const bool wantWrite = (desiredAccess & GENERIC_WRITE) != 0;
    // With neither GENERIC flag set, the port opens read-only.
    const int access = wantRead && wantWrite ? O_RDWR : (wantWrite ? O_WRONLY : O_RDONLY);

    int fd = -1, openError = 0;
    bool found = false;

    // An absolute path is opened directly, without the port table or its device-number check.
    if (name.startsWithChar ('/'))
    {
        found = true;
        fd = ::open (name.toRawUTF8(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // errno is saved right after the open, before any later call can change it.
        openError = errno;
    }
    else if (const auto number = parsePortName (name); number > 0)
    {
        // A name like "COM7" or "\\.\COM7" rescans the table on each open and opens the entry with
        // that number, which openListedPort checks against the listed device.
        for (const auto& entry : scanPorts (getDefaultScanLocations()))
        {
            if (entry.number == number)
            {
                found = true;
                fd = openListedPort (entry, access);
                openError = errno;
                break;
            }
        }
    }

    // Reached for a name that is neither an absolute path nor a valid COM name, or a number the
    // table does not list.
    if (! found)
    {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }

    if (fd < 0)
    {
        // Errors meaning absence map to ERROR_FILE_NOT_FOUND; any other, such as EACCES or EBUSY,
        // maps to ERROR_ACCESS_DENIED.
        lastError = (openError == ENOENT || openError == ENODEV || openError == ENXIO) ? ERROR_FILE_NOT_FOUND
                                                                                       : ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }

    // A descriptor that is not a terminal is not treated as a port.
    if (! ::isatty (fd))
    {
        ::close (fd);
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }

    // A COM port is never shared: one open at a time, in this process or any other.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }

    ::ioctl (fd, TIOCEXCL);
    // Besides the flock, TIOCEXCL makes the kernel refuse further opens of the terminal;
    // CloseHandle clears it with TIOCNXCL before closing.
    return addObject (new Port (fd));
}

// Works for every object kind; SetupDiDestroyDeviceInfoList closes device sets through it as well.
BOOL CloseHandle (HANDLE object)
{
    Object* found = nullptr;

    {
        const std::lock_guard<std::mutex> sl (registryLock);
        auto* o = static_cast<Object*> (object);

        if (registry.count (o) != 0)
            found = o;
    }

    if (found == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (found->kind == Object::Kind::port)
    {
        auto* port = static_cast<Port*> (found);
        // Pending operations of all threads are aborted first, so no event keeps a pointer to the
        // port about to be deleted; their waiters see ERROR_OPERATION_ABORTED.
        cancelPending (*port, false);
        ::ioctl (port->fd, TIOCNXCL);
        ::close (port->fd);
    }

    {
        const std::lock_guard<std::mutex> sl (registryLock);
        // Removed from the registry before the delete, so lookUp can no longer return it.
        registry.erase (found);
    }

    delete found;
    return TRUE;
}

//==============================================================================
BOOL GetCommTimeouts (HANDLE file, COMMTIMEOUTS* timeouts)
{
    // Returns the stored copy, which is all zeros until SetCommTimeouts succeeds.
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (port == nullptr || timeouts == nullptr)
        return fail (port == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);

    const std::lock_guard<std::mutex> sl (port->timeoutsLock);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts (HANDLE file, COMMTIMEOUTS* timeouts)
{
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (port == nullptr || timeouts == nullptr)
        return fail (port == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);

    // Only "reads return at once, writes have no time-out" exists here.
    if (timeouts->ReadIntervalTimeout != MAXDWORD || timeouts->ReadTotalTimeoutMultiplier != 0
         || timeouts->ReadTotalTimeoutConstant != 0 || timeouts->WriteTotalTimeoutMultiplier != 0
         || timeouts->WriteTotalTimeoutConstant != 0)
        return fail (ERROR_NOT_SUPPORTED);

    const std::lock_guard<std::mutex> sl (port->timeoutsLock);
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL SetCommMask (HANDLE file, DWORD eventMask)
{
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (port == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    // Only EV_RXCHAR is accepted; a mask of 0 is allowed and stops WaitCommEvent from starting.
    if ((eventMask & ~EV_RXCHAR) != 0)
        return fail (ERROR_NOT_SUPPORTED);

    port->eventMask = eventMask;
    return TRUE;
}

BOOL GetCommMask (HANDLE file, DWORD* eventMask)
{
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (port == nullptr || eventMask == nullptr)
        return fail (port == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);

    // Unlike SetCommMask, this fails once the device is gone.
    if (port->gone)
        return deviceGone (*port);

    *eventMask = port->eventMask;
    return TRUE;
}

BOOL SetCommState (HANDLE file, DCB* dcb)
{
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (port == nullptr || dcb == nullptr)
        return fail (port == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);

    if (port->gone)
        return deviceGone (*port);

    speed_t speed = B0;

    // A ByteSize of 9, an unlisted rate, fBinary clear, or software flow control with equal XON
    // and XOFF characters are all rejected before anything is changed.
    if (dcb->fBinary == 0 || ! toSpeed (dcb->BaudRate, speed)
         || dcb->ByteSize < 5 || dcb->ByteSize > 8
         || dcb->Parity > SPACEPARITY
         || (dcb->StopBits != ONESTOPBIT && dcb->StopBits != TWOSTOPBITS)
         || ((dcb->fOutX != 0 || dcb->fInX != 0) && dcb->XonChar == dcb->XoffChar))
        return fail (ERROR_INVALID_PARAMETER);

    termios tio {};

    // Starts from the current attributes, so flags not touched below are kept.
    if (::tcgetattr (port->fd, &tio) != 0)
        return fail (isDeviceGone (errno) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_NOT_SUPPORTED);

    // Raw mode: bytes pass unchanged in both directions and reads never wait.
    tio.c_iflag &= ~static_cast<tcflag_t> (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                            | IXON | IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~static_cast<tcflag_t> (OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t> (ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t> (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    static const tcflag_t sizes[] = { CS5, CS6, CS7, CS8 };
    // ByteSize 5 to 8 indexes 0 to 3, so 8 selects CS8.
    tio.c_cflag |= sizes[dcb->ByteSize - 5];

    // NOPARITY falls to default and leaves PARENB cleared by the step above.
    switch (dcb->Parity)
    {
        case ODDPARITY:     tio.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY:    tio.c_cflag |= PARENB; break;
        case MARKPARITY:    tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case SPACEPARITY:   tio.c_cflag |= PARENB | CMSPAR; break;
        default:            break;
    }

    // Parity is checked on input only when fParity asks for it.
    if (dcb->fParity != 0 && dcb->Parity != NOPARITY)
        tio.c_iflag |= INPCK;

    if (dcb->StopBits == TWOSTOPBITS)
        tio.c_cflag |= CSTOPB;

    // CTS output flow or an RTS handshake both turn on CRTSCTS, which covers both directions.
    if (dcb->fOutxCtsFlow != 0 || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;

    if (dcb->fOutX != 0)
        tio.c_iflag |= IXON;

    if (dcb->fInX != 0)
        tio.c_iflag |= IXOFF;

    // The characters are set only with software flow control, and were checked to differ above.
    if (dcb->fOutX != 0 || dcb->fInX != 0)
    {
        tio.c_cc[VSTART] = static_cast<cc_t> (dcb->XonChar);
        tio.c_cc[VSTOP]  = static_cast<cc_t> (dcb->XoffChar);
    }

    ::cfsetispeed (&tio, speed);
    ::cfsetospeed (&tio, speed);

    if (::tcsetattr (port->fd, TCSANOW, &tio) != 0)
        return fail (isDeviceGone (errno) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_PARAMETER);

    // tcsetattr succeeds when any part took effect: check that all of it did.
    termios applied {};
    auto cflagMask = static_cast<tcflag_t> (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);

    // The kernel forces a pseudo-terminal's size and parity bits, so they are left out of the
    // comparison.
    if (isPseudoTerminal (port->fd))
        cflagMask &= ~static_cast<tcflag_t> (CSIZE | PARENB);

    // If the driver dropped any requested bit, such as CMSPAR, or kept another speed, the call
    // fails even though tcsetattr succeeded.
    if (::tcgetattr (port->fd, &applied) != 0
         || ::cfgetospeed (&applied) != speed
         || (applied.c_cflag & cflagMask) != (tio.c_cflag & cflagMask))
        return fail (ERROR_INVALID_PARAMETER);

    // DTR and RTS: asserted unless disabled; the handshake modes leave them asserted
    // (the driver's CRTSCTS then drives RTS).
    if (! setModemLine (port->fd, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE)
         || ! setModemLine (port->fd, TIOCM_RTS, dcb->fRtsControl != RTS_CONTROL_DISABLE))
        return fail (ERROR_NOT_SUPPORTED);

    return TRUE;
}

// Needs a registered event in the OVERLAPPED and EV_RXCHAR in the port's mask.
BOOL WaitCommEvent (HANDLE file, DWORD* eventMask, OVERLAPPED* overlapped)
{
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (port == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (eventMask == nullptr || overlapped == nullptr || eventOf (overlapped) == nullptr
         || (port->eventMask & EV_RXCHAR) == 0)
        return fail (ERROR_INVALID_PARAMETER);

    if (port->gone)
        return deviceGone (*port);

    // The event is reset before polling, so an earlier signal cannot satisfy this wait.
    beginOperation (overlapped);
    const auto revents = pollOnce (port->fd, POLLIN, 0);

    if ((revents & POLLIN) != 0)
    {
        *eventMask = EV_RXCHAR;
        return completeAtOnce (overlapped, 0);
    }

    // Flags without POLLIN (hangup, error) mean that the device went away.
    if (revents != 0)
        return deviceGone (*port);

    PendingOperation op;
    op.kind = PendingOperation::Kind::commEvent;
    op.port = port;
    op.overlapped = overlapped;
    op.eventMask = eventMask;
    // No data yet: whoever waits on the event polls for POLLIN and completes the wait.
    return startPending (op);
}

//==============================================================================
BOOL ReadFile (HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped)
{
    // Never goes pending: reads only what is there, and does not need a registered event.
    auto* port = lookUp<Port> (file, Object::Kind::port);

    // Zeroed first, so every failure reports 0 bytes.
    if (bytesRead != nullptr)
        *bytesRead = 0;

    if (port == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (overlapped == nullptr || (buffer == nullptr && bytesToRead > 0))
        return fail (ERROR_INVALID_PARAMETER);

    if (port->gone)
        return deviceGone (*port);

    beginOperation (overlapped);

    if (bytesToRead == 0)
        return completeAtOnce (overlapped, 0);

    // The descriptor is non-blocking, so read() returns at once.
    const auto n = ::read (port->fd, buffer, bytesToRead);

    if (n > 0)
    {
        if (bytesRead != nullptr)
            *bytesRead = static_cast<DWORD> (n);

        return completeAtOnce (overlapped, static_cast<DWORD> (n));
    }

    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return completeAtOnce (overlapped, 0);   // the time-outs say: return at once with what there is

    // In raw mode with VMIN and VTIME 0, read() returns 0 when no data waits; only with hangup or
    // error flags does 0 mean the device is gone.
    if (n == 0 && (pollOnce (port->fd, POLLIN, 0) & (POLLHUP | POLLERR | POLLNVAL)) == 0)
        return completeAtOnce (overlapped, 0);

    overlapped->Internal = ERROR_DEVICE_NOT_CONNECTED;
    return deviceGone (*port);
}

BOOL WriteFile (HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped)
{
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (bytesWritten != nullptr)
        *bytesWritten = 0;

    if (port == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    // A registered event is required here, because the write may go pending.
    if (overlapped == nullptr || eventOf (overlapped) == nullptr || (buffer == nullptr && bytesToWrite > 0))
        return fail (ERROR_INVALID_PARAMETER);

    if (port->gone)
        return deviceGone (*port);

    beginOperation (overlapped);

    if (bytesToWrite == 0)
        return completeAtOnce (overlapped, 0);

    // A partial write completes at once with its count.
    const auto n = ::write (port->fd, buffer, limitedSize (bytesToWrite));

    if (n > 0)
    {
        notifyWrite (*port, bytesToWrite, static_cast<DWORD> (n));

        if (bytesWritten != nullptr)
            *bytesWritten = static_cast<DWORD> (n);

        return completeAtOnce (overlapped, static_cast<DWORD> (n));
    }

    // Nothing was taken: the pending operation keeps a pointer to the caller's buffer and
    // runPending writes from it later.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
    {
        PendingOperation op;
        op.kind = PendingOperation::Kind::write;
        op.port = port;
        op.overlapped = overlapped;
        op.data = buffer;
        op.size = bytesToWrite;
        return startPending (op);
    }

    overlapped->Internal = ERROR_DEVICE_NOT_CONNECTED;
    return deviceGone (*port);
}

// Waits only when this OVERLAPPED is the pending operation of its event; otherwise it reads the
// results already stored in Internal and InternalHigh.
BOOL GetOverlappedResult (HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait)
{
    if (lookUp<Port> (file, Object::Kind::port) == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (overlapped == nullptr || bytesTransferred == nullptr)
        return fail (ERROR_INVALID_PARAMETER);

    if (auto* event = eventOf (overlapped))
    {
        bool isPending = false;

        {
            const std::lock_guard<std::mutex> sl (event->lock);
            // The OVERLAPPED is compared too, so a different one sharing the event is not waited
            // on.
            isPending = event->pending.kind != PendingOperation::Kind::none && event->pending.overlapped == overlapped;
        }

        if (isPending)
        {
            if (wait == FALSE)
                return fail (ERROR_IO_INCOMPLETE);

            // Runs the pending operation on this thread until it completes or is aborted.
            WaitForSingleObject (overlapped->hEvent, INFINITE);
        }
    }

    *bytesTransferred = static_cast<DWORD> (overlapped->InternalHigh);

    // bytesTransferred is set even on failure; the status, such as ERROR_OPERATION_ABORTED,
    // becomes the last error.
    if (overlapped->Internal != ERROR_SUCCESS)
        return fail (static_cast<DWORD> (overlapped->Internal));

    return TRUE;
}

BOOL CancelIo (HANDLE file)
{
    auto* port = lookUp<Port> (file, Object::Kind::port);

    if (port == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    // Only operations started by the calling thread are dropped.
    cancelPending (*port, true);
    return TRUE;
}

//==============================================================================
HANDLE CreateEventA (void* /*securityAttributes*/, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    // Named events are not supported; failure returns null, not INVALID_HANDLE_VALUE, as
    // CreateEventA does.
    if (name != nullptr)
    {
        lastError = ERROR_NOT_SUPPORTED;
        return nullptr;
    }

    return addObject (new Event (manualReset != FALSE, initialState != FALSE));
}

BOOL ResetEvent (HANDLE event)
{
    auto* e = lookUp<Event> (event, Object::Kind::event);

    if (e == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    const std::lock_guard<std::mutex> sl (e->lock);
    e->signalled = false;
    return TRUE;
}

// Loops: a signalled event is consumed; with nothing pending, sleeps until the event is set or an
// operation starts; with an operation pending, runs it with the time left.
DWORD WaitForSingleObject (HANDLE object, DWORD milliseconds)
{
    auto* event = lookUp<Event> (object, Object::Kind::event);

    if (event == nullptr)
    {
        lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }

    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    // For INFINITE the deadline is never used.
    const auto deadline = Clock::now() + std::chrono::milliseconds (forever ? 0 : milliseconds);

    auto remainingMs = [&]
    {
        if (forever)
            return -1;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        // Clamped to 0, so a passed deadline gives one zero-timeout poll.
        return static_cast<int> (std::max<decltype (left)> (0, left));
    };

    for (;;)
    {
        bool hasPending = false;

        {
            std::unique_lock<std::mutex> sl (event->lock);

            if (event->signalled)
            {
                if (! event->manualReset)
                    event->signalled = false;

                return WAIT_OBJECT_0;
            }

            hasPending = event->pending.kind != PendingOperation::Kind::none;

            if (! hasPending)
            {
                // Nothing will complete by itself: wait for someone to set the event.
                auto woken = [event] { return event->signalled || event->pending.kind != PendingOperation::Kind::none; };

                if (forever)
                    event->changed.wait (sl, woken);
                else if (! event->changed.wait_until (sl, deadline, woken))
                    return WAIT_TIMEOUT;

                // Starts again from the top, because either the signal or a new pending operation
                // may have woken it.
                continue;
            }
        }

        const auto timeout = remainingMs();

        // With 100 ms given, a poll that times out after 100 ms leaves 0 ms; the next pass polls
        // once more with 0 and then returns WAIT_TIMEOUT.
        if (! runPending (*event, timeout) && timeout == 0)
            return WAIT_TIMEOUT;
    }
}

DWORD GetLastError()
{
    return lastError;
}

void setWriteObserver (WriteObserver observer) noexcept
{
    // Atomic, so it may be set from any thread; it applies to later writes.
    writeObserver = observer;
}

void setWriteLimit (DWORD maxBytesPerWrite) noexcept
{
    writeLimit = maxBytesPerWrite;
}

//==============================================================================
HDEVINFO SetupDiGetClassDevsA (const GUID* classGuid, LPCSTR /*enumerator*/, void* /*parentWindow*/, DWORD flags)
{
    // DIGCF_DEVICEINTERFACE is required; the enumerator and window arguments are ignored.
    if (classGuid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0)
    {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }

    auto* set = new DeviceSet();

    // Any other class gives an empty set, not an error.
    if (sameGuid (*classGuid, comPortInterfaceClass()))
        set->ports = scanPorts (getDefaultScanLocations());

    return addObject (set);
}

BOOL SetupDiEnumDeviceInfo (HDEVINFO set, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData)
{
    auto* s = lookUp<DeviceSet> (set, Object::Kind::deviceSet);

    if (s == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (deviceInfoData == nullptr || deviceInfoData->cbSize != sizeof (SP_DEVINFO_DATA))
        return fail (ERROR_INVALID_PARAMETER);

    if (memberIndex >= s->ports.size())
        return fail (ERROR_NO_MORE_ITEMS);

    deviceInfoData->ClassGuid = comPortInterfaceClass();
    // DevInst is index + 1, so it is never 0; Reserved carries the index that the other calls read
    // back.
    deviceInfoData->DevInst = memberIndex + 1;
    deviceInfoData->Reserved = memberIndex;
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces (HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData, const GUID* interfaceClassGuid,
                                  DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData)
{
    auto* s = lookUp<DeviceSet> (set, Object::Kind::deviceSet);

    if (s == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (interfaceClassGuid == nullptr || deviceInterfaceData == nullptr
         || deviceInterfaceData->cbSize != sizeof (SP_DEVICE_INTERFACE_DATA))
        return fail (ERROR_INVALID_PARAMETER);

    // Each device has one interface; with a device given, only its own counts.
    const auto index = deviceInfoData != nullptr ? static_cast<DWORD> (deviceInfoData->Reserved) + memberIndex
                                                 : memberIndex;

    // With a device given, only memberIndex 0 exists: a device with Reserved 3 and memberIndex 0
    // gives index 3, while memberIndex 1 gives ERROR_NO_MORE_ITEMS.
    if (! sameGuid (*interfaceClassGuid, comPortInterfaceClass()) || index >= s->ports.size()
         || (deviceInfoData != nullptr && memberIndex > 0))
        return fail (ERROR_NO_MORE_ITEMS);

    deviceInterfaceData->InterfaceClassGuid = comPortInterfaceClass();
    deviceInterfaceData->Flags = 1;
    deviceInterfaceData->Reserved = index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA (HDEVINFO set, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
                                       SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                       DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData)
{
    auto* s = lookUp<DeviceSet> (set, Object::Kind::deviceSet);

    if (s == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (deviceInterfaceData == nullptr || deviceInterfaceData->cbSize != sizeof (SP_DEVICE_INTERFACE_DATA)
         || deviceInterfaceData->Reserved >= s->ports.size())
        return fail (ERROR_INVALID_PARAMETER);

    const auto index = static_cast<size_t> (deviceInterfaceData->Reserved);
    // The shown device node, not openPath.
    const auto path = s->ports[index].devicePath.toStdString();
    // The offset of DevicePath plus the string and its NUL: "/dev/ttyUSB0" needs the offset plus
    // 13.
    const auto needed = static_cast<DWORD> (offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);

    // Filled before the buffer checks, so a first call with no detail buffer learns the size it
    // needs.
    if (requiredSize != nullptr)
        *requiredSize = needed;

    if (detail != nullptr && detail->cbSize != sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return fail (ERROR_INVALID_PARAMETER);

    // A null detail buffer gives ERROR_INSUFFICIENT_BUFFER, which is the usual size-query result.
    if (detail == nullptr || detailSize < needed)
        return fail (ERROR_INSUFFICIENT_BUFFER);

    std::memcpy (detail->DevicePath, path.c_str(), path.size() + 1);

    if (deviceInfoData != nullptr)
    {
        if (deviceInfoData->cbSize != sizeof (SP_DEVINFO_DATA))
            return fail (ERROR_INVALID_PARAMETER);

        deviceInfoData->ClassGuid = comPortInterfaceClass();
        deviceInfoData->DevInst = static_cast<DWORD> (index + 1);
        deviceInfoData->Reserved = index;
    }

    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA (HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                        DWORD* propertyRegDataType, BYTE* buffer, DWORD bufferSize,
                                        DWORD* requiredSize)
{
    auto* s = lookUp<DeviceSet> (set, Object::Kind::deviceSet);

    if (s == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    if (deviceInfoData == nullptr || deviceInfoData->cbSize != sizeof (SP_DEVINFO_DATA)
         || deviceInfoData->Reserved >= s->ports.size())
        return fail (ERROR_INVALID_PARAMETER);

    // The friendly name is the only property supported.
    if (property != SPDRP_FRIENDLYNAME)
        return fail (ERROR_INVALID_DATA);

    // For ttyUSB0 with no USB product string, this gives "USB Serial Device - /dev/ttyUSB0
    // (COM10)".
    const auto name = s->ports[static_cast<size_t> (deviceInfoData->Reserved)].getFriendlyName().toStdString();
    const auto needed = static_cast<DWORD> (name.size() + 1);

    if (propertyRegDataType != nullptr)
        *propertyRegDataType = 1;   // a string

    if (requiredSize != nullptr)
        *requiredSize = needed;

    if (buffer == nullptr || bufferSize < needed)
        return fail (ERROR_INSUFFICIENT_BUFFER);

    std::memcpy (buffer, name.c_str(), needed);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList (HDEVINFO set)
{
    // The kind check keeps port and event handles from being closed through this call.
    if (lookUp<DeviceSet> (set, Object::Kind::deviceSet) == nullptr)
        return fail (ERROR_INVALID_HANDLE);

    return CloseHandle (set);
}

} // namespace SerialApi

#endif
