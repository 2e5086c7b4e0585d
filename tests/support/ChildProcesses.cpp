#include "ChildProcesses.h"
#include "AppProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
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
bool readUntilClosed (std::vector<PipeReading> pipes, const Deadline& deadline)
{
    std::vector<pollfd> requests;

    for (auto& pipe : pipes)
        requests.push_back ({ pipe.descriptor, POLLIN, 0 });

    // A pipe whose writers are gone is left out of the poll as a negative descriptor.
    auto isOpen = [] (const pollfd& request) { return request.fd >= 0; };

    while (std::any_of (requests.begin(), requests.end(), isOpen))
    {
        if (deadline.hasPassed())
            return false;

        if (::poll (requests.data(), (nfds_t) requests.size(), juce::jmax (1, deadline.msLeft())) < 0 && errno != EINTR)
            return false;

        for (size_t i = 0; i < requests.size(); ++i)
        {
            if (! isOpen (requests[i]) || requests[i].revents == 0)
                continue;

            char buffer[4096];
            const auto numRead = ::read (requests[i].fd, buffer, sizeof (buffer));

            if (numRead > 0)
                pipes[i].text->append (buffer, (size_t) numRead);
            else if (numRead == 0 || errno != EINTR)
                requests[i].fd = -1;
        }
    }

    return true;
}

int waitForChild (pid_t child, const Deadline& deadline, bool& killed)
{
    killed = false;

    for (;;)
    {
        int status = 0;
        const auto ended = ::waitpid (child, &status, WNOHANG);

        if (ended == child)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        if (ended < 0 && errno != EINTR)
            return -1;

        if (deadline.hasPassed())
        {
            killed = true;
            ::kill (child, SIGKILL);

            while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}

            return -1;
        }

        juce::Thread::sleep (1);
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
    const Deadline deadline (timeoutMs);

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
    const bool closed = readUntilClosed ({ { output[0], &text } }, deadline);
    ::close (output[0]);

    bool killed = false;
    waitForChild (child, closed ? Deadline (juce::jmax (0, deadline.msLeft()) + 5000) : deadline, killed);

    if (! closed || killed)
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

/** What the child mounts: a tmpfs with its options, or an image file through a loop device. */
struct SmallFileSystem::Mount
{
    std::string options, bindSource, bindTarget;
    std::string imageType;    // empty for a tmpfs
    int image = -1;
};

SmallFileSystem::SmallFileSystem (const std::string& mountOptions, const std::string& bindSource, const std::string& bindTarget)
{
    start ({ mountOptions + ",mode=0777", bindSource, bindTarget, {}, -1 });
}

SmallFileSystem::SmallFileSystem (const Image& image)
{
    if (! isRunningAsRoot())
    {
        problem = "only root may set up a loop device";
        return;
    }

    const auto tool = juce::File ("/usr/sbin/mkfs." + image.type);

    if (! tool.existsAsFile())
    {
        problem = tool.getFullPathName().toStdString() + " is not installed";
        return;
    }

    imageFolder = std::make_unique<TemporaryFolder>();
    const auto path = imageFolder->getPath() + "/" + image.type + ".img";
    const auto descriptor = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (descriptor < 0 || ::ftruncate (descriptor, (off_t) image.numBytes) != 0)
    {
        problem = "cannot make an image file: " + std::string (std::strerror (errno));

        if (descriptor >= 0)
            ::close (descriptor);

        return;
    }

    const auto made = runCommandWithResult ({ tool.getFullPathName(), "-q", juce::String (path) });

    if (made.succeeded())
        start ({ {}, {}, {}, image.type, descriptor });
    else
        problem = made.describe().toStdString();

    ::close (descriptor);
}

void SmallFileSystem::start (const Mount& mount)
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
    const auto uidMap = "0 " + std::to_string (::geteuid()) + " 1\n";
    const auto gidMap = "0 " + std::to_string (::getegid()) + " 1\n";
    const auto target = mountPoint.getPath();
    const bool root = isRunningAsRoot();
    const bool bind = ! mount.bindSource.empty() && ! mount.bindTarget.empty();
    const auto sourcePath = target + "/" + mount.bindSource;
    const auto targetPath = target + "/" + mount.bindTarget;
    char loopDevice[64] {};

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

        if (mount.imageType.empty())
        {
            if (::mount ("pavoline-test", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mount.options.c_str()) != 0)
                fail ("cannot mount a tmpfs");
        }
        else
        {
            // The loop device lets go of the image by itself once the file system is
            // unmounted, which happens when this namespace ends with the child.
            const auto control = ::open ("/dev/loop-control", O_RDWR | O_CLOEXEC);

            if (control < 0)
                fail ("no loop devices");

            int loop = -1;

            for (int attempt = 0; loop < 0; ++attempt)
            {
                const auto number = ::ioctl (control, LOOP_CTL_GET_FREE);

                if (number < 0)
                    fail ("no free loop device");

                std::snprintf (loopDevice, sizeof (loopDevice), "/dev/loop%d", number);
                loop = ::open (loopDevice, O_RDWR | O_CLOEXEC);

                if (loop < 0)
                    fail ("cannot open a loop device");

                loop_config config {};
                config.fd = (juce::uint32) mount.image;
                config.info.lo_flags = LO_FLAGS_AUTOCLEAR;

                if (::ioctl (loop, LOOP_CONFIGURE, &config) != 0)
                {
                    // Another process took the same device first.
                    if (errno != EBUSY || attempt == 100)
                        fail ("cannot set up a loop device");

                    ::close (loop);
                    loop = -1;
                }
            }

            if (::mount (loopDevice, target.c_str(), mount.imageType.c_str(), MS_NOSUID | MS_NODEV, nullptr) != 0)
                fail ("cannot mount the image");

            ::close (loop);
            ::close (control);
        }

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
    const bool closed = readUntilClosed ({ { ready[0], &text } }, Deadline (30000));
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
    {
        bool killed = false;
        waitForChild (child, Deadline (30000), killed);
    }
}

std::string SmallFileSystem::getFolder() const
{
    return "/proc/" + std::to_string (child) + "/root" + mountPoint.getPath();
}

std::vector<int> SmallFileSystem::openNamespaces() const
{
    std::vector<int> descriptors;

    auto openNamespace = [&] (const char* name)
    {
        const auto descriptor = ::open (("/proc/" + std::to_string (child) + "/ns/" + name).c_str(), O_RDONLY | O_CLOEXEC);

        if (descriptor >= 0)
            descriptors.push_back (descriptor);
    };

    if (available)
    {
        if (inUserNamespace)
            openNamespace ("user");

        openNamespace ("mnt");
    }

    return descriptors;
}
