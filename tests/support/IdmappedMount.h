#pragma once

#include "ChildProcesses.h"
#include "TemporaryFolder.h"

#include <functional>
#include <memory>
#include <string>

//==============================================================================
/**
    A bind mount of a folder that is idmapped, as the shared folders of containers and
    of systemd-homed are: it maps one user and one group as themselves and leaves out
    every other id, so that through it every other owner (root among them) shows as
    the overflow id, 65534.

    It is made in the private mount namespace of a child process, so that nothing
    else on the machine sees it, and lives as long as this object. Needs root, and a
    kernel and file system that make idmapped mounts.
*/
class IdmappedMount
{
public:
    IdmappedMount (const std::string& folder, TestUser mapped);
    ~IdmappedMount();

    /** False where the mount could not be made; getProblem() says why. */
    bool isAvailable() const noexcept               { return holder != nullptr && holder->isHolding(); }
    const std::string& getProblem() const noexcept  { return holder != nullptr ? holder->getAnswer() : problem; }

    /** Where the folder shows through the mount, inside the child's mount namespace. */
    std::string getFolderInside() const             { return mountPoint.getPath(); }

    /** Opens the mount namespace that holds the mount, for a child to enter; -1 where
        there is none. The caller closes the descriptor.
    */
    int openMountNamespace() const;

    /** Runs the function in a child process that enters the mount namespace and acts
        as the user, as runAsUnprivilegedUser() does.
    */
    ChildOutcome runAsUser (TestUser user, const std::function<std::string()>& function, int timeoutMs = 30000) const;

private:
    TemporaryFolder mountPoint;
    std::unique_ptr<HeldChild> holder;
    std::string problem;

    JUCE_DECLARE_NON_COPYABLE (IdmappedMount)
};
