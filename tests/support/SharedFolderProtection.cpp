#include "SharedFolderProtection.h"
#include "ChildProcesses.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using Places = SharedFolderProtection::Places;

    std::string getRecordPath (const Places& places)
    {
        return places.recordFolder + "/shared-folder-protection";
    }

    std::string getLockPath (const Places& places)
    {
        return getRecordPath (places) + ".lock";
    }

    /** Where the places are the machine's, only root may change them. */
    bool isMachines (const Places& places)
    {
        const auto machine = SharedFolderProtection::getMachinePlaces();

        return places.recordFolder == machine.recordFolder
            || places.linksSetting == machine.linksSetting
            || places.regularFilesSetting == machine.regularFilesSetting;
    }

    std::string readFirstLine (const std::string& path)
    {
        std::ifstream in (path);
        std::string line;
        std::getline (in, line);
        return line;
    }

    bool writeValue (const std::string& path, const std::string& value)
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
    /** A setting that a run changes, as its record names it. */
    struct Change
    {
        const char* name;
        std::string path, foundValue, setValue;
    };

    const char* const linksName = "links";
    const char* const regularFilesName = "regular-files";

    //==============================================================================
    /** What the signal handler puts back, in plain memory that it may read. */
    struct SignalRestore
    {
        struct Value
        {
            char path[PATH_MAX];
            char foundText[16];     // as it is written back, with its newline
            char setText[16];
        };

        Value values[2] {};
        int numValues = 0;
        char recordPath[PATH_MAX] {};
        pid_t owner = -1;
    };

    /** Copies the text, with its terminating zero, where it fits. */
    template <size_t size>
    bool copyInto (char (&target)[size], const std::string& text)
    {
        if (text.size() >= size)
            return false;

        std::memcpy (target, text.c_str(), text.size() + 1);
        return true;
    }

    SignalRestore signalRestore;
    volatile sig_atomic_t signalRestoreReady = 0;

    // The signals that end a process, by default, that a person or the system sends to
    // stop it; SIGKILL cannot be caught.
    const int restoredSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
    struct sigaction previousActions[std::size (restoredSignals)];
    bool handled[std::size (restoredSignals)] {};

    /** Whether the file's first line is the value, read with open, read and close
        alone, as a signal handler may.
    */
    bool holdsValue (const char* path, const char* value)
    {
        const auto file = ::open (path, O_RDONLY | O_CLOEXEC);

        if (file < 0)
            return false;

        char text[64];
        size_t size = 0;

        while (size < sizeof (text))
        {
            const auto got = ::read (file, text + size, sizeof (text) - size);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            size += (size_t) got;
        }

        ::close (file);

        size_t i = 0;

        for (; value[i] != 0; ++i)
            if (i >= size || text[i] != value[i])
                return false;

        return i == size || text[i] == '\n';
    }

    void restoreOnSignal (int signal)
    {
        const auto savedErrno = errno;

        // Only the process that changed the settings: a forked child inherits this.
        if (signalRestoreReady != 0 && ::getpid() == signalRestore.owner)
        {
            for (int i = 0; i < signalRestore.numValues; ++i)
            {
                const auto& value = signalRestore.values[i];

                // A level that someone has changed since is theirs.
                if (! holdsValue (value.path, value.setText))
                    continue;

                const auto setting = ::open (value.path, O_WRONLY | O_TRUNC | O_CLOEXEC);

                if (setting >= 0)
                {
                    size_t length = 0;

                    while (value.foundText[length] != 0)
                        ++length;

                    [[maybe_unused]] const auto written = ::write (setting, value.foundText, length);
                    ::close (setting);
                }
            }

            ::unlink (signalRestore.recordPath);
        }

        errno = savedErrno;

        // The handler was reset on entry: the process now ends on the signal as it would
        // have without it, once this returns.
        ::raise (signal);
    }

    //==============================================================================
    /** Puts back the levels that a record of this start of the machine holds, where
        they are still the ones its run set, and removes it; the caller holds the lock.
    */
    void restoreRecord (const Places& places)
    {
        const auto recordPath = getRecordPath (places);
        std::ifstream in (recordPath);

        if (! in)
            return;

        std::string firstLine, word, bootId;
        std::getline (in, firstLine);
        std::istringstream (firstLine) >> word >> bootId;

        if (word == "boot" && bootId == getBootId())
        {
            for (std::string line; std::getline (in, line);)
            {
                std::string name, foundValue, setValue;
                std::istringstream (line) >> name >> foundValue >> setValue;

                const auto* path = name == linksName        ? &places.linksSetting
                                 : name == regularFilesName ? &places.regularFilesSetting
                                                            : nullptr;

                // An earlier version kept only the level found, and nobody can tell now
                // whether the level is still the one its run set, or someone's since.
                if (path == nullptr || setValue.empty())
                {
                    if (! line.empty())
                        std::cerr << "A test run that stopped earlier did not note the level it set; the level found "
                                     "then is left to the administrator: " << line << std::endl;

                    continue;
                }

                if (readFirstLine (*path) == setValue)
                    writeValue (*path, foundValue);
            }
        }

        ::unlink (recordPath.c_str());
    }

    /** Writes the record in one step: it shows whole, or not at all. */
    bool writeRecord (const Places& places, const std::vector<Change>& changes)
    {
        const auto recordPath = getRecordPath (places);
        const auto temporaryPath = recordPath + ".new";

        {
            std::ofstream out (temporaryPath, std::ios::trunc);
            out << "boot " << getBootId() << "\n";

            for (auto& change : changes)
                out << change.name << " " << change.foundValue << " " << change.setValue << "\n";

            out.close();

            if (out.fail())
                return false;
        }

        const auto file = ::open (temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = file >= 0 && ::fsync (file) == 0;

        if (file >= 0)
            ::close (file);

        if (! synced || ::rename (temporaryPath.c_str(), recordPath.c_str()) != 0)
            return false;

        const auto folder = ::open (places.recordFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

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
    int lockRecord (const Places& places, int waitMs)
    {
        const auto lock = ::open (getLockPath (places).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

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
SharedFolderProtection::Places SharedFolderProtection::getMachinePlaces()
{
    return { "/run/pavoline-tests", "/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular" };
}

SharedFolderProtection::SharedFolderProtection (int linkLevel, int regularFileLevel)
    : SharedFolderProtection (getMachinePlaces(), linkLevel, regularFileLevel)
{
}

SharedFolderProtection::SharedFolderProtection (const Places& places, int linkLevel, int regularFileLevel)
    : recordPath (getRecordPath (places))
{
    if (isMachines (places) && ! isRunningAsRoot())
    {
        problem = "only root may set how the system protects shared folders";
        return;
    }

    if (::mkdir (places.recordFolder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        problem = "cannot make " + places.recordFolder + ", where the old levels are kept: " + std::strerror (errno);
        return;
    }

    // Another test process that changes them too runs for a few seconds at most.
    if ((lock = lockRecord (places, 120000)) < 0)
    {
        problem = "cannot lock " + getLockPath (places) + ": " + std::strerror (errno);
        return;
    }

    restoreRecord (places);

    if (recordPath.size() >= sizeof (SignalRestore::recordPath))
    {
        problem = "the path is too long: " + recordPath;
        return;
    }

    std::vector<Change> changes;

    for (auto [name, path, level] : { std::tuple { linksName, &places.linksSetting, linkLevel },
                                      std::tuple { regularFilesName, &places.regularFilesSetting, regularFileLevel } })
    {
        const auto foundValue = readFirstLine (*path);

        if (foundValue.empty() || foundValue.size() >= sizeof (SignalRestore::Value::foundText) - 1)
        {
            problem = "cannot read " + *path;
            return;
        }

        if (path->size() >= sizeof (SignalRestore::Value::path))
        {
            problem = "the path is too long: " + *path;
            return;
        }

        if (foundValue != std::to_string (level))
            changes.push_back ({ name, *path, foundValue, std::to_string (level) });
    }

    if (changes.empty())
        return;

    if (! writeRecord (places, changes))
    {
        problem = "cannot keep the old levels in " + recordPath + ": " + std::strerror (errno);
        return;
    }

    signalRestore = {};
    signalRestore.owner = ::getpid();
    copyInto (signalRestore.recordPath, recordPath);

    for (auto& change : changes)
    {
        auto& restored = signalRestore.values[signalRestore.numValues++];
        copyInto (restored.path, change.path);
        std::snprintf (restored.foundText, sizeof (restored.foundText), "%s\n", change.foundValue.c_str());
        copyInto (restored.setText, change.setValue);
    }

    signalRestoreReady = 1;

    struct sigaction action {};
    action.sa_handler = restoreOnSignal;
    action.sa_flags = (int) SA_RESETHAND;
    sigemptyset (&action.sa_mask);

    // One restore at a time: the others wait until the process ends on the first.
    for (auto signal : restoredSignals)
        sigaddset (&action.sa_mask, signal);

    for (size_t i = 0; i < std::size (restoredSignals); ++i)
    {
        // A run that ignores a signal, such as one started with nohup, goes on
        // ignoring it, and keeps its levels.
        handled[i] = ::sigaction (restoredSignals[i], nullptr, &previousActions[i]) == 0
                       && previousActions[i].sa_handler != SIG_IGN
                       && ::sigaction (restoredSignals[i], &action, nullptr) == 0;
    }

    for (auto& change : changes)
    {
        changed.push_back ({ change.path, change.foundValue, change.setValue });

        if (! writeValue (change.path, change.setValue))
        {
            problem = "cannot set " + change.path + ": " + std::strerror (errno);
            return;
        }
    }
}

SharedFolderProtection::~SharedFolderProtection()
{
    // A level that someone has changed since is theirs.
    for (auto& setting : changed)
        if (readFirstLine (setting.path) == setting.setValue)
            writeValue (setting.path, setting.foundValue);

    if (signalRestoreReady != 0)
    {
        ::unlink (recordPath.c_str());
        signalRestoreReady = 0;

        for (size_t i = 0; i < std::size (restoredSignals); ++i)
            if (std::exchange (handled[i], false))
                ::sigaction (restoredSignals[i], &previousActions[i], nullptr);
    }

    if (lock >= 0)
        ::close (lock);
}

void SharedFolderProtection::restoreLeftByAStoppedRun (const Places& places)
{
    if (::access (getRecordPath (places).c_str(), F_OK) != 0 || (isMachines (places) && ! isRunningAsRoot()))
        return;

    // A record whose lock is held belongs to a process that is still running.
    const auto heldLock = lockRecord (places, 0);

    if (heldLock < 0)
        return;

    restoreRecord (places);
    ::close (heldLock);
}
