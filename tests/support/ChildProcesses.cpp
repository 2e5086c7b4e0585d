#include "ChildProcesses.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr uid_t nobodyUser = 65534;
    constexpr gid_t nogroupGroup = 65534;

    void writeAll (int descriptor, const std::string& text)
    {
        size_t done = 0;

        while (done < text.size())
        {
            const auto written = ::write (descriptor, text.data() + done, text.size() - done);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return;

            done += (size_t) written;
        }
    }

    /** Reads until the other end is closed; false when the deadline passed first. */
    bool readUntilClosed (int descriptor, juce::uint32 deadline, std::string& text)
    {
        for (;;)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline)
                return false;

            pollfd request { descriptor, POLLIN, 0 };
            const auto ready = ::poll (&request, 1, (int) (deadline - now));

            if (ready < 0 && errno != EINTR)
                return false;

            if (ready <= 0)
                continue;

            char buffer[4096];
            const auto numRead = ::read (descriptor, buffer, sizeof (buffer));

            if (numRead < 0 && errno == EINTR)
                continue;

            if (numRead <= 0)
                return numRead == 0;

            text.append (buffer, (size_t) numRead);
        }
    }

    /** Waits for the child to end until the deadline, then kills it. False when it had to be killed. */
    bool reap (pid_t child, juce::uint32 deadline)
    {
        for (;;)
        {
            int status = 0;
            const auto ended = ::waitpid (child, &status, WNOHANG);

            if (ended == child || (ended < 0 && errno != EINTR))
                return true;

            if (juce::Time::getMillisecondCounter() >= deadline)
                break;

            juce::Thread::sleep (5);
        }

        ::kill (child, SIGKILL);

        while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}

        return false;
    }

    bool writeTextFile (const char* path, const std::string& text)
    {
        const auto descriptor = ::open (path, O_WRONLY | O_CLOEXEC);

        if (descriptor < 0)
            return false;

        const auto written = ::write (descriptor, text.data(), text.size());
        ::close (descriptor);
        return written == (ssize_t) text.size();
    }

}

//==============================================================================
bool isRunningAsRoot()
{
    return ::geteuid() == 0;
}

TestUser getUnprivilegedUser()
{
    if (isRunningAsRoot())
        return { nobodyUser, nogroupGroup };

    return { ::geteuid(), ::getegid() };
}

ChildOutcome runAsUnprivilegedUser (const std::function<std::string()>& function, int timeoutMs,
                                    const std::vector<int>& namespacesToEnter)
{
    ChildOutcome outcome;
    int output[2];

    if (::pipe2 (output, O_CLOEXEC) != 0)
    {
        outcome.output = std::string ("no pipe: ") + std::strerror (errno);
        return outcome;
    }

    const auto user = getUnprivilegedUser();
    const bool drop = isRunningAsRoot();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    const auto child = ::fork();

    if (child == 0)
    {
        ::close (output[0]);

        // A mount namespace is only entered with file-system state of the thread's own;
        // a sanitizer's helper thread in the child would otherwise share it.
        if (! namespacesToEnter.empty() && ::unshare (CLONE_FS) != 0)
        {
            writeAll (output[1], std::string ("!cannot unshare the file-system state: ") + std::strerror (errno));
            ::_exit (1);
        }

        for (auto space : namespacesToEnter)
        {
            if (::setns (space, 0) != 0)
            {
                writeAll (output[1], std::string ("!cannot enter a namespace: ") + std::strerror (errno));
                ::_exit (1);
            }
        }

        if (drop && (::setgroups (1, &user.gid) != 0 || ::setgid (user.gid) != 0 || ::setuid (user.uid) != 0
                      || ::geteuid() != user.uid || ::getegid() != user.gid))
        {
            writeAll (output[1], std::string ("!cannot act as user ") + std::to_string (user.uid) + ": " + std::strerror (errno));
            ::_exit (1);
        }

        writeAll (output[1], "+" + function());
        ::_exit (0);
    }

    ::close (output[1]);

    if (child < 0)
    {
        outcome.output = std::string ("no child process: ") + std::strerror (errno);
        ::close (output[0]);
        return outcome;
    }

    std::string text;
    const bool closed = readUntilClosed (output[0], deadline, text);
    ::close (output[0]);
    const bool ended = reap (child, closed ? deadline + 5000 : deadline);

    if (! closed || ! ended)
    {
        outcome.output = "the child process did not finish in time";
        return outcome;
    }

    if (text.empty() || text[0] != '+')
    {
        outcome.output = text.empty() ? "the child process gave nothing back" : text.substr (1);
        return outcome;
    }

    outcome.finished = true;
    outcome.output = text.substr (1);
    return outcome;
}

//==============================================================================
SmallFileSystem::SmallFileSystem (size_t numBytes)
    : SmallFileSystem ("size=" + std::to_string (numBytes))
{
}

SmallFileSystem::SmallFileSystem (const std::string& mountOptions, const std::string& bindSource, const std::string& bindTarget)
{
    int ready[2], hold[2];

    if (::pipe2 (ready, O_CLOEXEC) != 0)
    {
        problem = std::string ("no pipe: ") + std::strerror (errno);
        return;
    }

    if (::pipe2 (hold, O_CLOEXEC) != 0)
    {
        problem = std::string ("no pipe: ") + std::strerror (errno);
        ::close (ready[0]);
        ::close (ready[1]);
        return;
    }

    // Everything the child needs is made before the fork.
    const auto options = mountOptions + ",mode=0777";
    const auto uidMap = "0 " + std::to_string (::geteuid()) + " 1\n";
    const auto gidMap = "0 " + std::to_string (::getegid()) + " 1\n";
    const auto target = mountPoint.getPath();
    const bool root = isRunningAsRoot();
    const bool bind = ! bindSource.empty() && ! bindTarget.empty();
    const auto sourcePath = target + "/" + bindSource;
    const auto targetPath = target + "/" + bindTarget;

    child = ::fork();

    if (child == 0)
    {
        ::close (ready[0]);
        ::close (hold[1]);

        auto fail = [&] (const char* what)
        {
            writeAll (ready[1], std::string ("!") + what + ": " + std::strerror (errno));
            ::_exit (1);
        };

        // Root may make a mount namespace of its own; anyone else (and root where
        // that is not allowed) gets one inside a user namespace, where it acts as root.
        bool userNamespace = false;

        if (! (root && ::unshare (CLONE_NEWNS) == 0))
        {
            userNamespace = true;

            if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
                fail ("no mount namespace");

            if (! writeTextFile ("/proc/self/setgroups", "deny")
                 || ! writeTextFile ("/proc/self/uid_map", uidMap)
                 || ! writeTextFile ("/proc/self/gid_map", gidMap))
                fail ("no user mapping");
        }

        // Nothing mounted here may reach the rest of the machine.
        if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail ("cannot make the mounts private");

        if (::mount ("pavoline-test", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            fail ("cannot mount a tmpfs");

        if (bind)
        {
            for (auto* path : { sourcePath.c_str(), targetPath.c_str() })
            {
                const auto made = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

                if (made < 0)
                    fail ("cannot make the files to bind");

                ::close (made);
            }

            if (::mount (sourcePath.c_str(), targetPath.c_str(), nullptr, MS_BIND, nullptr) != 0)
                fail ("cannot bind-mount a file");
        }

        writeAll (ready[1], userNamespace ? "+user" : "+");
        ::close (ready[1]);

        // Stay until the other end goes.
        char c;

        while (::read (hold[0], &c, 1) != 0 && errno == EINTR) {}

        ::_exit (0);
    }

    ::close (ready[1]);
    ::close (hold[0]);

    if (child < 0)
    {
        problem = std::string ("no child process: ") + std::strerror (errno);
        ::close (ready[0]);
        ::close (hold[1]);
        return;
    }

    holdPipe = hold[1];

    std::string text;
    const bool closed = readUntilClosed (ready[0], juce::Time::getMillisecondCounter() + 30000, text);
    ::close (ready[0]);

    available = closed && (text == "+" || text == "+user");
    inUserNamespace = text == "+user";

    if (! available)
        problem = text.empty() ? "the child process gave nothing back" : text.substr (1);
}

SmallFileSystem::~SmallFileSystem()
{
    if (holdPipe >= 0)
        ::close (holdPipe);

    if (child > 0)
        reap (child, juce::Time::getMillisecondCounter() + 30000);
}

std::string SmallFileSystem::getFolder() const
{
    return "/proc/" + std::to_string (child) + "/root" + mountPoint.getPath();
}

std::vector<int> SmallFileSystem::openNamespaces() const
{
    std::vector<int> descriptors;

    if (available)
    {
        for (auto* name : { "user", "mnt" })
        {
            if (std::strcmp (name, "user") == 0 && ! inUserNamespace)
                continue;

            const auto descriptor = ::open (("/proc/" + std::to_string (child) + "/ns/" + name).c_str(), O_RDONLY | O_CLOEXEC);

            if (descriptor >= 0)
                descriptors.push_back (descriptor);
        }
    }

    return descriptors;
}
