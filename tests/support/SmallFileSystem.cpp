#include "SmallFileSystem.h"
#include "AppProcess.h"
#include "ChildProcesses.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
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

    juce::StringArray command { tool.getFullPathName(), "-q" };

    for (auto& option : image.options)
        command.add (option);

    command.add (path);
    const auto made = runCommandWithResult (command);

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
            writeToPipe (ready[1], std::string ("!") + what + ": " + std::strerror (errno));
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

        writeToPipe (ready[1], userNamespace ? "+user" : "+");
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
