/*
 * Makes an idmapped bind mount that only a held child process can see. The constructor starts a
 * HeldChild that takes a private mount namespace and clones the folder's mount. The clone gets an
 * id map from a user namespace that a grandchild makes in makeUserNamespace, and is then moved
 * onto a temporary folder. Other processes reach the mount by opening the holder's mount namespace
 * through /proc, as runAsUser does.
 */
#include "IdmappedMount.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** A user namespace with the maps given, held by a descriptor: the namespace of a
        grandchild that makes it and ends once its maps are written. -1 with errno set
        where it cannot be made.
    */
    int makeUserNamespace (const std::string& uidMap, const std::string& gidMap)
    {
        // made carries the grandchild's one-byte result of unshare; done keeps the grandchild
        // alive until the parent has written its maps and opened its namespace through /proc.
        int made[2], done[2];

        if (::pipe2 (made, O_CLOEXEC) != 0)
            return -1;

        if (::pipe2 (done, O_CLOEXEC) != 0)
        {
            ::close (made[0]);
            ::close (made[1]);
            return -1;
        }

        const auto maker = ::fork();

        if (maker == 0)
        {
            ::close (made[0]);
            ::close (done[1]);
            const char answer = ::unshare (CLONE_NEWUSER) == 0 ? '+' : '!';

            while (::write (made[1], &answer, 1) < 0 && errno == EINTR) {}

            char c;

            // Waits until the parent closes done[1], which reads as end of file.
            while (::read (done[0], &c, 1) < 0 && errno == EINTR) {}

            ::_exit (0);
        }

        ::close (made[1]);
        ::close (done[0]);
        char answer = 0;
        int userNamespace = -1;

        if (maker > 0)
        {
            while (::read (made[0], &answer, 1) < 0 && errno == EINTR) {}

            // The namespace is opened only after both maps are written, so the descriptor refers
            // to a mapped namespace.
            const auto folder = "/proc/" + std::to_string (maker);

            if (answer != '+')
                errno = EINVAL;   // a process of more than one thread, as under ThreadSanitizer
            else if (writeWholeFile ((folder + "/uid_map").c_str(), uidMap) && writeWholeFile ((folder + "/gid_map").c_str(), gidMap))
                userNamespace = ::open ((folder + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC);
        }

        // Saved because the closes and waitpid may change errno; the caller sees the error from
        // unshare, the map writes or the open.
        const auto error = errno;
        ::close (made[0]);
        ::close (done[1]);

        // Closing done[1] lets the grandchild exit, so this wait ends.
        if (maker > 0)
            while (::waitpid (maker, nullptr, 0) < 0 && errno == EINTR) {}

        errno = error;
        return userNamespace;
    }
}

//==============================================================================
IdmappedMount::IdmappedMount (const std::string& folder, TestUser mapped)
{
    if (! isRunningAsRoot())
    {
        problem = "only root may make an idmapped mount";
        return;
    }

    // Everything the child needs is made before the fork.
    mountPoint.openToEveryone();
    const auto target = mountPoint.getPath();
    // Each line maps one id onto itself with a count of 1: uid 1000 gives "1000 1000 1", leaving
    // all other ids unmapped.
    const auto uidMap = std::to_string (mapped.uid) + " " + std::to_string (mapped.uid) + " 1\n";
    const auto gidMap = std::to_string (mapped.gid) + " " + std::to_string (mapped.gid) + " 1\n";

    holder = std::make_unique<HeldChild> ([&] (std::string& answer)
    {
        auto fail = [&] (const char* what)
        {
            answer = std::string (what) + ": " + std::strerror (errno);
            return false;
        };

        // In its own mount namespace, the child's mount lives and dies with the child.
        if (::unshare (CLONE_NEWNS) != 0)
            return fail ("no mount namespace");

        // Nothing mounted here may reach the rest of the machine.
        if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail ("cannot make the mounts private");

        // OPEN_TREE_CLONE gives a detached copy of the folder's mount that can be idmapped before
        // it is attached.
        const auto tree = (int) ::syscall (SYS_open_tree, AT_FDCWD, folder.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);

        if (tree < 0)
            return fail ("cannot copy the folder's mount");

        const auto userNamespace = makeUserNamespace (uidMap, gidMap);

        if (userNamespace < 0)
            return fail (errno == EINVAL ? "no user namespace for the map (a process of more than one thread cannot make one)"
                                         : "no user namespace for the map");

        mount_attr attributes {};
        attributes.attr_set = MOUNT_ATTR_IDMAP;
        attributes.userns_fd = (juce::uint64) userNamespace;

        if (::syscall (SYS_mount_setattr, tree, "", AT_EMPTY_PATH, &attributes, sizeof (attributes)) != 0)
            return fail ("this kernel or file system makes no idmapped mounts");

        if (::syscall (SYS_move_mount, tree, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
            return fail ("cannot mount the folder");

        ::close (tree);
        ::close (userNamespace);
        return true;
    });
}

IdmappedMount::~IdmappedMount()
{
    // The mount goes with the child's namespace.
    holder.reset();
}

int IdmappedMount::openMountNamespace() const
{
    if (! isAvailable())
        return -1;

    return ::open (("/proc/" + std::to_string (holder->getProcessId()) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
}

ChildOutcome IdmappedMount::runAsUser (TestUser user, const std::function<std::string()>& function, int timeoutMs) const
{
    const auto mountNamespace = openMountNamespace();

    if (mountNamespace < 0)
        return { false, isAvailable() ? std::string ("cannot open the mount namespace: ") + std::strerror (errno) : getProblem() };

    const auto outcome = ::runAsUser (user, function, timeoutMs, { mountNamespace });
    ::close (mountNamespace);
    return outcome;
}
