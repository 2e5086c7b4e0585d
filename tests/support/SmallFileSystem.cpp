/*
 * Mounts a small file system for a test inside a child process's private mount namespace, so that
 * it can fill up or act as a given file system type without reaching the rest of the machine. Each
 * constructor describes the mount in a Mount and passes it to start, which works out every path
 * and ID mapping in the parent and then runs the mounting steps in a HeldChild. The child's answer
 * carries either the failure text or whether a user namespace was needed. Other processes reach
 * the mount through the child's /proc root, or join its namespaces with the descriptors from
 * openNamespaces.
 */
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
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    bool writeTextFile (const char* path, const std::string& text)
    {
        // There is no O_CREAT, so the file must already exist, as the /proc files written here do.
        const auto descriptor = ::open (path, O_WRONLY | O_CLOEXEC);

        if (descriptor < 0)
            return false;

        const auto written = ::write (descriptor, text.data(), text.size());
        ::close (descriptor);
        // A single write that is short counts as a failure.
        return written == (ssize_t) text.size();
    }
}

//==============================================================================
SmallFileSystem::SmallFileSystem (size_t numBytes)
    : SmallFileSystem ("size=" + std::to_string (numBytes))
{
}

/** What the child mounts: a tmpfs with its options, an image file through a loop
    device, or an overlay whose layers lie on a tmpfs. */
struct SmallFileSystem::Mount
{
    // The options are used for the plain tmpfs and for the tmpfs under an overlay's layers. The
    // bind names are relative to the mount point, and image is a descriptor of the image file that
    // the child inherits.
    std::string options, bindSource, bindTarget;
    std::string imageType;    // empty for a tmpfs
    int image = -1;
    bool overlay = false;
};

SmallFileSystem::SmallFileSystem (const std::string& mountOptions, const std::string& bindSource, const std::string& bindTarget)
{
    // mode=0777 makes the root folder of the tmpfs writable by every user.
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

    workFolder = std::make_unique<TemporaryFolder>();
    const auto path = workFolder->getPath() + "/" + image.type + ".img";
    // O_EXCL inside a fresh temporary folder ensures the image is a new file. ftruncate then gives
    // it the requested size without writing any data.
    const auto descriptor = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (descriptor < 0 || ::ftruncate (descriptor, (off_t) image.numBytes) != 0)
    {
        problem = "cannot make an image file: " + std::string (std::strerror (errno));

        if (descriptor >= 0)
            ::close (descriptor);

        return;
    }

    // The options given with the image go between -q and the image path.
    juce::StringArray command { tool.getFullPathName(), "-q" };

    for (auto& option : image.options)
        command.add (option);

    command.add (path);
    const auto made = runCommandWithResult (command);

    // start is called only after mkfs has succeeded; otherwise no child exists and problem holds
    // mkfs's own account of the failure.
    if (made.succeeded())
        start ({ {}, {}, {}, image.type, descriptor });
    else
        problem = made.describe().toStdString();

    ::close (descriptor);
}

SmallFileSystem::SmallFileSystem (const Overlay& overlay)
{
    workFolder = std::make_unique<TemporaryFolder>();
    // The work folder is where the child mounts the tmpfs that holds the overlay's lower, upper
    // and work layers.
    start ({ overlay.tmpfsOptions + ",mode=0777", {}, {}, {}, -1, true });
}

void SmallFileSystem::start (const Mount& mount)
{
    // Everything the child needs is made before the fork.
    const auto uidMap = "0 " + std::to_string (::geteuid()) + " 1\n";
    // Root inside the new user namespace maps to this process's effective IDs. For example, euid
    // 1000 gives "0 1000 1".
    const auto gidMap = "0 " + std::to_string (::getegid()) + " 1\n";
    const auto target = mountPoint.getPath();
    const bool root = isRunningAsRoot();
    const bool bind = ! mount.bindSource.empty() && ! mount.bindTarget.empty();
    const auto sourcePath = target + "/" + mount.bindSource;
    const auto targetPath = target + "/" + mount.bindTarget;
    const auto layers = workFolder != nullptr ? workFolder->getPath() : std::string();
    const std::string lower = layers + "/lower", upper = layers + "/upper", work = layers + "/work";
    const auto overlayOptions = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    // The buffer lives out here so that the child does not need to allocate it.
    char loopDevice[64] {};

    holder = std::make_unique<HeldChild> ([&] (std::string& answer)
    {
        auto fail = [&] (const char* what)
        {
            answer = std::string (what) + ": " + std::strerror (errno);
            return false;
        };

        // Root may make a mount namespace of its own; anyone else (and root where
        // that is not allowed) gets one inside a user namespace, where it acts as root.
        bool userNamespace = false;

        // Root first tries a plain mount namespace and uses a user namespace only when that is
        // refused.
        if (! (root && ::unshare (CLONE_NEWNS) == 0))
        {
            userNamespace = true;

            if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return fail ("no mount namespace");

            // setgroups must be denied before gid_map can be written by a process without
            // privilege in its parent namespace.
            if (! writeTextFile ("/proc/self/setgroups", "deny")
                 || ! writeTextFile ("/proc/self/uid_map", uidMap)
                 || ! writeTextFile ("/proc/self/gid_map", gidMap))
                return fail ("no user mapping");
        }

        // Nothing mounted here may reach the rest of the machine.
        if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail ("cannot make the mounts private");

        if (mount.overlay)
        {
            // The layers folder is covered by the size-limited tmpfs, so the overlay's upper layer
            // fills up at the tmpfs's limit.
            if (::mount ("pavoline-test", layers.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mount.options.c_str()) != 0)
                return fail ("cannot mount a tmpfs");

            for (auto* folder : { lower.c_str(), upper.c_str(), work.c_str() })
                if (::mkdir (folder, 0755) != 0)
                    return fail ("cannot make the overlay's folders");

            // Setting trusted.* extended attributes needs real root, so inside a user namespace
            // the overlay keeps its attributes in user.* ones instead.
            const auto options = overlayOptions + (userNamespace ? ",userxattr" : "");

            if (::mount ("pavoline-test", target.c_str(), "overlay", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
                return fail ("cannot mount an overlay");
        }
        else if (mount.imageType.empty())
        {
            if (::mount ("pavoline-test", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mount.options.c_str()) != 0)
                return fail ("cannot mount a tmpfs");
        }
        else
        {
            // The loop device lets go of the image by itself once the file system is
            // unmounted, which happens when this namespace ends with the child.
            const auto control = ::open ("/dev/loop-control", O_RDWR | O_CLOEXEC);

            if (control < 0)
                return fail ("no loop devices");

            int loop = -1;

            // At most 101 tries are made, and only EBUSY leads to another try.
            for (int attempt = 0; loop < 0; ++attempt)
            {
                const auto number = ::ioctl (control, LOOP_CTL_GET_FREE);

                if (number < 0)
                    return fail ("no free loop device");

                std::snprintf (loopDevice, sizeof (loopDevice), "/dev/loop%d", number);
                loop = ::open (loopDevice, O_RDWR | O_CLOEXEC);

                if (loop < 0)
                    return fail ("cannot open a loop device");

                loop_config config {};
                // LO_FLAGS_AUTOCLEAR detaches the image when the last user of the device goes, so
                // closing loop after the mount leaves the mount holding it.
                config.fd = (juce::uint32) mount.image;
                config.info.lo_flags = LO_FLAGS_AUTOCLEAR;

                if (::ioctl (loop, LOOP_CONFIGURE, &config) != 0)
                {
                    // Another process took the same device first.
                    if (errno != EBUSY || attempt == 100)
                        return fail ("cannot set up a loop device");

                    ::close (loop);
                    loop = -1;
                }
            }

            if (::mount (loopDevice, target.c_str(), mount.imageType.c_str(), MS_NOSUID | MS_NODEV, nullptr) != 0)
                return fail ("cannot mount the image");

            ::close (loop);
            ::close (control);
        }

        if (bind)
        {
            for (auto* path : { sourcePath.c_str(), targetPath.c_str() })
            {
                // Both files are created fresh in the new file system; a name that already exists
                // there fails the setup.
                const auto made = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

                if (made < 0)
                    return fail ("cannot make the files to bind");

                ::close (made);
            }

            // After the bind, the target name shows the source file's contents.
            if (::mount (sourcePath.c_str(), targetPath.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return fail ("cannot bind-mount a file");
        }

        // The parent reads this answer to learn which kind of namespace holds the mount.
        answer = userNamespace ? "user" : "";
        return true;
    });

    inUserNamespace = holder->isHolding() && holder->getAnswer() == "user";
}

SmallFileSystem::~SmallFileSystem()
{
    // The file system goes with the child's namespace.
    holder.reset();
}

std::string SmallFileSystem::getFolder() const
{
    // The child's /proc root shows its own mount namespace. For example, pid 4321 and mount point
    // /tmp/m give /proc/4321/root/tmp/m, and without a child the pid is -1.
    return "/proc/" + std::to_string (holder != nullptr ? holder->getProcessId() : -1) + "/root" + mountPoint.getPath();
}

std::vector<int> SmallFileSystem::openNamespaces() const
{
    std::vector<int> descriptors;

    auto openNamespace = [&] (const char* name)
    {
        // The caller owns the descriptors it gets back, and a namespace that cannot be opened is
        // left out.
        const auto descriptor = ::open (("/proc/" + std::to_string (holder->getProcessId()) + "/ns/" + name).c_str(), O_RDONLY | O_CLOEXEC);

        if (descriptor >= 0)
            descriptors.push_back (descriptor);
    };

    if (isAvailable())
    {
        // The user namespace comes first, because joining it is what grants the right to join the
        // mount namespace that it owns.
        if (inUserNamespace)
            openNamespace ("user");

        openNamespace ("mnt");
    }

    return descriptors;
}
