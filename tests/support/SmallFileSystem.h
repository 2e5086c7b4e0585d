#pragma once

#include "ChildProcesses.h"
#include "TemporaryFolder.h"

#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

//==============================================================================
/**
    A small file system that fills up: a tmpfs of the given size, mounted in the
    private mount namespace of a child process (as root, or in a user namespace of
    its own otherwise), so that nothing else on the machine sees it. This process
    reaches it through the child's root, /proc/<child>/root, so the code under test
    runs here, writes to a real file system and meets a real ENOSPC.

    The child lives as long as this object.
*/
class SmallFileSystem
{
public:
    explicit SmallFileSystem (size_t numBytes);

    /** A tmpfs with the given mount options (for example "size=1m,nr_inodes=8").
        Given two names, the child makes both files, empty, at the top of the file
        system and bind-mounts the first onto the second, as a container gets a file
        of the host's.
    */
    explicit SmallFileSystem (const std::string& mountOptions,
                              const std::string& bindSource = {},
                              const std::string& bindTarget = {});

    /** A file system of the given type (for example "btrfs" or "xfs"), made by its
        mkfs tool in an image file of the given size and mounted from a loop device.
        Only root may set up a loop device; elsewhere, or where the tool is missing,
        the file system is not available.
    */
    struct Image
    {
        std::string type;
        size_t numBytes;
        std::vector<std::string> options = {};   // for the mkfs tool
    };

    explicit SmallFileSystem (const Image& image);

    /** An overlay, as every container's root is: its lower, upper and work folders lie
        on a tmpfs with the given mount options, and it takes new files into the upper one.
    */
    struct Overlay
    {
        std::string tmpfsOptions;
    };

    explicit SmallFileSystem (const Overlay& overlay);
    ~SmallFileSystem();

    /** False when this machine lets no process make a mount namespace; getProblem() says why. */
    bool isAvailable() const noexcept               { return holder != nullptr && holder->isHolding(); }
    const std::string& getProblem() const noexcept  { return holder != nullptr ? holder->getAnswer() : problem; }

    /** The file system's top folder, as this process reaches it. */
    std::string getFolder() const;

    /** The file system's top folder, as a process inside the namespace sees it. */
    std::string getFolderInside() const             { return mountPoint.getPath(); }

    /** Opens the namespaces that a process must enter to see the file system as the
        child does (its user namespace, where it has one, then its mount namespace),
        for runAsUnprivilegedUser. The caller closes the descriptors; none where the
        file system is not available.
    */
    std::vector<int> openNamespaces() const;

private:
    struct Mount;
    void start (const Mount&);

    TemporaryFolder mountPoint;
    std::unique_ptr<TemporaryFolder> workFolder;   // for an image file, or the layers of an overlay
    std::unique_ptr<HeldChild> holder;             // the child, in whose namespace the file system is mounted
    bool inUserNamespace = false;
    std::string problem;                           // what went wrong before there was a child

    JUCE_DECLARE_NON_COPYABLE (SmallFileSystem)
};
