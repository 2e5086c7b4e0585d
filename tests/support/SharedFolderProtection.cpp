#include "SharedFolderProtection.h"
#include "ChildProcesses.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    const char* const recordFolder = "/run/pavoline-tests";
    const char* const recordPath = "/run/pavoline-tests/shared-folder-protection";
    const char* const lockPath = "/run/pavoline-tests/shared-folder-protection.lock";

    const char* const linksPath = "/proc/sys/fs/protected_symlinks";
    const char* const regularFilesPath = "/proc/sys/fs/protected_regular";

    std::string readFirstLine (const char* path)
    {
        std::ifstream in (path);
        std::string line;
        std::getline (in, line);
        return line;
    }

    bool writeValue (const char* path, const std::string& value)
    {
        std::ofstream out (path);
        out << value << "\n";
        out.close();
        return ! out.fail() && readFirstLine (path) == value;
    }

    /** Tells this start of the machine from any other. */
    std::string getBootId()
    {
        return readFirstLine ("/proc/sys/kernel/random/boot_id");
    }

    //==============================================================================
    /** What the signal handler puts back, in plain memory that it may read. */
    struct SignalRestore
    {
        struct Value
        {
            const char* path;
            char text[16];
        };

        Value values[2] {};
        int numValues = 0;
        pid_t owner = -1;
    };

    SignalRestore signalRestore;
    volatile sig_atomic_t signalRestoreReady = 0;
    const int restoredSignals[] = { SIGINT, SIGTERM };
    struct sigaction previousActions[std::size (restoredSignals)];

    void restoreOnSignal (int signal)
    {
        // Only the process that changed the settings: a forked child inherits this.
        if (signalRestoreReady != 0 && ::getpid() == signalRestore.owner)
        {
            for (int i = 0; i < signalRestore.numValues; ++i)
            {
                const auto& value = signalRestore.values[i];
                const auto setting = ::open (value.path, O_WRONLY | O_CLOEXEC);

                if (setting >= 0)
                {
                    [[maybe_unused]] const auto written = ::write (setting, value.text, std::strlen (value.text));
                    ::close (setting);
                }
            }

            ::unlink (recordPath);
        }

        // The handler was reset on entry: the process now ends on the signal as it would
        // have without it, once this returns.
        ::raise (signal);
    }

    //==============================================================================
    /** Puts back the levels that a record of this start of the machine holds, and
        removes it; the caller holds the lock.
    */
    void restoreRecord()
    {
        std::ifstream in (recordPath);

        if (! in)
            return;

        std::string word, bootId;
        in >> word >> bootId;

        if (word == "boot" && bootId == getBootId())
            for (std::string path, value; in >> path >> value;)
                for (auto* setting : { linksPath, regularFilesPath })
                    if (path == setting)
                        writeValue (setting, value);

        ::unlink (recordPath);
    }

    /** Writes the record in one step: it shows whole, or not at all. */
    bool writeRecord (const std::vector<std::pair<const char*, std::string>>& oldValues)
    {
        const auto temporaryPath = std::string (recordPath) + ".new";

        {
            std::ofstream out (temporaryPath, std::ios::trunc);
            out << "boot " << getBootId() << "\n";

            for (auto& [path, value] : oldValues)
                out << path << " " << value << "\n";

            out.close();

            if (out.fail())
                return false;
        }

        const auto file = ::open (temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = file >= 0 && ::fsync (file) == 0;

        if (file >= 0)
            ::close (file);

        if (! synced || ::rename (temporaryPath.c_str(), recordPath) != 0)
            return false;

        const auto folder = ::open (recordFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }

        return true;
    }

    /** The lock on the record, held: a descriptor, or -1 where it could not be had by
        the deadline (0: at once, or not at all).
    */
    int lockRecord (int waitMs)
    {
        const auto lock = ::open (lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);

        if (lock < 0)
            return -1;

        const Deadline deadline (waitMs);

        for (;;)
        {
            if (::flock (lock, LOCK_EX | LOCK_NB) == 0)
                return lock;

            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasPassed())
            {
                ::close (lock);
                return -1;
            }

            juce::Thread::sleep (50);
        }
    }
}

//==============================================================================
SharedFolderProtection::SharedFolderProtection (int linkLevel, int regularFileLevel)
{
    if (! isRunningAsRoot())
    {
        problem = "only root may set how the system protects shared folders";
        return;
    }

    if (::mkdir (recordFolder, 0700) != 0 && errno != EEXIST)
    {
        problem = std::string ("cannot make ") + recordFolder + ", where the old levels are kept: " + std::strerror (errno);
        return;
    }

    // Another test process that changes them too runs for a few seconds at most.
    if ((lock = lockRecord (120000)) < 0)
    {
        problem = std::string ("cannot lock ") + lockPath + ": " + std::strerror (errno);
        return;
    }

    restoreRecord();

    std::vector<std::pair<const char*, std::string>> toSet, oldValues;

    for (auto [path, level] : { std::pair { linksPath, linkLevel }, std::pair { regularFilesPath, regularFileLevel } })
    {
        const auto oldValue = readFirstLine (path);

        if (oldValue.empty() || oldValue.size() >= sizeof (SignalRestore::Value::text) - 1)
        {
            problem = std::string ("cannot read ") + path;
            return;
        }

        if (oldValue != std::to_string (level))
        {
            toSet.emplace_back (path, std::to_string (level));
            oldValues.emplace_back (path, oldValue);
        }
    }

    if (toSet.empty())
        return;

    if (! writeRecord (oldValues))
    {
        problem = std::string ("cannot keep the old levels in ") + recordPath + ": " + std::strerror (errno);
        return;
    }

    signalRestore = {};
    signalRestore.owner = ::getpid();

    for (auto& [path, value] : oldValues)
    {
        auto& restored = signalRestore.values[signalRestore.numValues++];
        restored.path = path;
        std::snprintf (restored.text, sizeof (restored.text), "%s\n", value.c_str());
    }

    signalRestoreReady = 1;

    struct sigaction action {};
    action.sa_handler = restoreOnSignal;
    action.sa_flags = (int) SA_RESETHAND;
    sigemptyset (&action.sa_mask);

    for (size_t i = 0; i < std::size (restoredSignals); ++i)
        ::sigaction (restoredSignals[i], &action, &previousActions[i]);

    for (size_t i = 0; i < toSet.size(); ++i)
    {
        changed.push_back ({ oldValues[i].first, oldValues[i].second });

        if (! writeValue (toSet[i].first, toSet[i].second))
        {
            problem = std::string ("cannot set ") + toSet[i].first + ": " + std::strerror (errno);
            return;
        }
    }
}

SharedFolderProtection::~SharedFolderProtection()
{
    for (auto& setting : changed)
        if (readFirstLine (setting.path) != setting.oldValue)
            writeValue (setting.path, setting.oldValue);

    if (signalRestoreReady != 0)
    {
        ::unlink (recordPath);
        signalRestoreReady = 0;

        for (size_t i = 0; i < std::size (restoredSignals); ++i)
            ::sigaction (restoredSignals[i], &previousActions[i], nullptr);
    }

    if (lock >= 0)
        ::close (lock);
}

void SharedFolderProtection::restoreLeftByAStoppedRun()
{
    if (::access (recordPath, F_OK) != 0 || ! isRunningAsRoot())
        return;

    // A record whose lock is held belongs to a process that is still running.
    const auto heldLock = lockRecord (0);

    if (heldLock < 0)
        return;

    restoreRecord();
    ::close (heldLock);
}
