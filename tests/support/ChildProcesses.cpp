/*
 * Runs test code in forked children that act as another user, inside namespaces or a user
 * namespace, or hold something until released. A child reports through a close-on-exec pipe with
 * text that starts with '+' for success or '!' followed by the problem. The parent reads that text
 * with readUntilClosed against a Deadline and reaps the child with waitForChild or
 * waitForChildStatus, which kill it at the deadline. runAsUser and runInUserNamespace share
 * runInChild and differ only in the step that sets up the child before the function runs.
 * HeldChild keeps its child waiting until its hold pipe closes.
 */
#include "ChildProcesses.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // These are the ids that getUnprivilegedUser gives a suite running as root.
    constexpr uid_t nobodyUser = 65534;
    constexpr gid_t nogroupGroup = 65534;
}

//==============================================================================
void writeToPipe (int descriptor, const std::string& text)
{
    size_t done = 0;

    // The loop resumes after partial writes and after EINTR. Any other error, or a write of
    // nothing, gives up and leaves the text only partly written.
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

// The list is taken by value, but each text pointer still writes into the caller's string.
bool readUntilClosed (std::vector<PipeReading> pipes, const Deadline& deadline)
{
    std::vector<pollfd> requests;

    for (auto& pipe : pipes)
        requests.push_back ({ pipe.descriptor, POLLIN, 0 });

    // A pipe whose writers are gone is left out of the poll as a negative descriptor.
    auto isOpen = [] (const pollfd& request) { return request.fd >= 0; };

    // The loop ends only once every pipe has reached end-of-file or a read error.
    while (std::any_of (requests.begin(), requests.end(), isOpen))
    {
        if (deadline.hasPassed())
            return false;

        // poll waits forever on a negative time-out and not at all on zero, so the wait is at
        // least 1 ms and the deadline check above stops the loop.
        if (::poll (requests.data(), (nfds_t) requests.size(), juce::jmax (1, deadline.msLeft())) < 0 && errno != EINTR)
            return false;

        for (size_t i = 0; i < requests.size(); ++i)
        {
            // When a writer is gone, poll reports POLLHUP in revents, and the read below then
            // returns 0 and drops the pipe.
            if (! isOpen (requests[i]) || requests[i].revents == 0)
                continue;

            char buffer[4096];
            const auto numRead = ::read (requests[i].fd, buffer, sizeof (buffer));

            // A read interrupted by EINTR keeps the pipe for another try; end-of-file or any other
            // error drops it.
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
    const auto status = waitForChildStatus (child, deadline, killed);
    // For example, a child that called _exit(3) gives 3, and one ended by SIGKILL gives -1.
    return status != -1 && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

int waitForChildStatus (pid_t child, const Deadline& deadline, bool& killed)
{
    killed = false;

    for (;;)
    {
        int status = 0;
        // WNOHANG keeps this call from blocking, so the loop can check the deadline about every
        // millisecond.
        const auto ended = ::waitpid (child, &status, WNOHANG);

        if (ended == child)
            return status;

        if (ended < 0 && errno != EINTR)
            return -1;

        if (deadline.hasPassed())
        {
            killed = true;
            ::kill (child, SIGKILL);

            // After SIGKILL, a blocking waitpid reaps the child so it does not stay a zombie.
            while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}

            return -1;
        }

        juce::Thread::sleep (1);
    }
}

//==============================================================================
bool writeWholeFile (const char* path, const std::string& text)
{
    const auto file = ::open (path, O_WRONLY | O_CLOEXEC);

    if (file < 0)
        return false;

    // A single write is made, and a shorter write counts as failure.
    const bool written = ::write (file, text.data(), text.size()) == (ssize_t) text.size();
    // errno is saved across close so that callers can still report it through describeError.
    const auto error = errno;
    ::close (file);
    errno = error;
    return written;
}

//==============================================================================
bool isRunningAsRoot()
{
    return ::geteuid() == 0;
}

bool actAsUser (TestUser user)
{
    // setgroups and setgid must come while the process is still root, since after setuid it can no
    // longer change its groups. The last checks confirm that the effective ids took.
    return ::setgroups (1, &user.gid) == 0 && ::setgid (user.gid) == 0 && ::setuid (user.uid) == 0
             && ::geteuid() == user.uid && ::getegid() == user.gid;
}

TestUser getUnprivilegedUser()
{
    if (isRunningAsRoot())
        return { nobodyUser, nogroupGroup };

    // A suite not running as root stays as its own user.
    return { ::geteuid(), ::getegid() };
}

namespace
{
    /** Runs the function in a forked child, once enter() has made the child what it is
        to be (a user, in a namespace): enter() returns what went wrong, or nothing.
    */
    ChildOutcome runInChild (const std::function<std::string()>& enter, const std::function<std::string()>& function,
                             int timeoutMs)
    {
        ChildOutcome outcome;
        int output[2];

        if (::pipe2 (output, O_CLOEXEC) != 0)
        {
            outcome.output = std::string ("no pipe: ") + std::strerror (errno);
            return outcome;
        }

        // The Deadline starts before the fork, so it covers the enter step as well as the
        // function.
        const Deadline deadline (timeoutMs);
        const auto child = ::fork();

        if (child == 0)
        {
            ::close (output[0]);

            // On failure the child writes '!' and the problem, then exits 1; otherwise it writes
            // '+' and the function's text, then exits 0. _exit skips the exit handlers and static
            // destructors of the copied parent state.
            if (const auto problem = enter(); ! problem.empty())
            {
                writeToPipe (output[1], "!" + problem);
                ::_exit (1);
            }

            writeToPipe (output[1], "+" + function());
            ::_exit (0);
        }

        ::close (output[1]);

        // The write end is closed before the fork result is checked, so both paths keep only the
        // read end.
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
        // When the reads ended in time, the child gets the time left plus 5000 ms to exit;
        // otherwise the spent deadline makes waitForChild kill it at once.
        waitForChild (child, closed ? Deadline (juce::jmax (0, deadline.msLeft()) + 5000) : deadline, killed);

        if (! closed || killed)
        {
            outcome.output = "the child process did not finish in time";
            return outcome;
        }

        // For "!cannot enter a namespace: ...", output keeps the text after '!' and finished stays
        // false.
        if (text.empty() || text[0] != '+')
        {
            outcome.output = text.empty() ? "the child process gave nothing back" : text.substr (1);
            return outcome;
        }

        outcome.finished = true;
        outcome.output = text.substr (1);
        return outcome;
    }

    std::string describeError (const std::string& what)
    {
        // Call this before anything that could change errno.
        return what + ": " + std::strerror (errno);
    }
}

std::string enterNamespaces (const std::vector<int>& namespaces)
{
    // A mount namespace is only entered with file-system state of the thread's own;
    // a sanitizer's helper thread in the child would otherwise share it.
    if (! namespaces.empty() && ::unshare (CLONE_FS) != 0)
        return describeError ("cannot unshare the file-system state");

    // The 0 passed to setns accepts whatever kind of namespace the descriptor refers to.
    for (auto space : namespaces)
        if (::setns (space, 0) != 0)
            return describeError ("cannot enter a namespace");

    return {};
}

ChildOutcome runAsUnprivilegedUser (const std::function<std::string()>& function, int timeoutMs,
                                    const std::vector<int>& namespacesToEnter)
{
    return runAsUser (getUnprivilegedUser(), function, timeoutMs, namespacesToEnter);
}

ChildOutcome runAsUser (TestUser user, const std::function<std::string()>& function, int timeoutMs,
                        const std::vector<int>& namespacesToEnter)
{
    // Whether to drop rights is decided in the parent, before the fork.
    const bool drop = isRunningAsRoot();

    // The namespaces are entered first, while the child still has root's rights, and the user is
    // dropped to only afterwards.
    auto enter = [&]() -> std::string
    {
        if (auto problem = enterNamespaces (namespacesToEnter); ! problem.empty())
            return problem;

        if (drop && ! actAsUser (user))
            return describeError ("cannot act as user " + std::to_string (user.uid));

        return {};
    };

    return runInChild (enter, function, timeoutMs);
}

TestUser getUserInNamespace()
{
    // This id is not the overflow id 65534, so files mapped to the user can be told apart from
    // owners the namespace does not map.
    return { 65533, 65533 };
}

std::string describe (UserNamespaceLayout layout)
{
    switch (layout)
    {
        case UserNamespaceLayout::userAlone:          return "in a user namespace that maps the user alone";
        case UserNamespaceLayout::userAsOverflowId:   return "in a user namespace that maps the user alone as 65534";
        case UserNamespaceLayout::subordinateIds:     return "in a user namespace of subordinate ids, as a rootless container";
    }

    return {};
}

namespace
{
    std::string describeMap (juce::uint64 inside, juce::uint64 outside, juce::uint64 count)
    {
        // The result is one line of an id map; for example, describeMap(0, 1000, 1) gives "0 1000
        // 1\n".
        return std::to_string (inside) + " " + std::to_string (outside) + " " + std::to_string (count) + "\n";
    }

    /** Forks a helper that stays root and, once the caller has made its user namespace
        and said so through the pipe, writes that namespace's maps of user and group ids
        (each in one write, as the system takes a map only whole), then tells how that
        went. The helper's process id, or -1.
    */
    pid_t startMapWriter (TestUser user, int& toWriter, int& fromWriter)
    {
        int request[2], answer[2];

        if (::pipe2 (request, O_CLOEXEC) != 0)
            return -1;

        if (::pipe2 (answer, O_CLOEXEC) != 0)
        {
            ::close (request[0]);
            ::close (request[1]);
            return -1;
        }

        // The caller's process id is taken before the fork because the helper writes the caller's
        // maps, not its own.
        const auto parent = ::getpid();
        const auto writer = ::fork();

        if (writer == 0)
        {
            ::close (request[1]);
            ::close (answer[0]);
            char ready = 0;

            // The helper blocks until the caller writes '+'. If the pipe closes with nothing read,
            // ready stays 0 and the helper exits with 1.
            while (::read (request[0], &ready, 1) < 0 && errno == EINTR) {}

            if (ready != '+')
                ::_exit (1);

            // For user 65533, this gives "0 65533 1\n1 100000 65536\n". Id 0 inside is the user,
            // and ids 1 to 65536 inside are 100000 to 165535 outside.
            const auto map = describeMap (0, user.uid, 1) + describeMap (1, 100000, 65536);
            const auto groupMap = describeMap (0, user.gid, 1) + describeMap (1, 100000, 65536);
            const auto folder = "/proc/" + std::to_string (parent);

            if (! writeWholeFile ((folder + "/uid_map").c_str(), map) || ! writeWholeFile ((folder + "/gid_map").c_str(), groupMap))
                writeToPipe (answer[1], describeError ("cannot write the maps of subordinate ids"));
            else
                writeToPipe (answer[1], "+");

            ::_exit (0);
        }

        ::close (request[0]);
        ::close (answer[1]);

        if (writer < 0)
        {
            ::close (request[1]);
            ::close (answer[0]);
            return -1;
        }

        // The caller owns both returned ends and must close them.
        toWriter = request[1];
        fromWriter = answer[0];
        return writer;
    }
}

std::string enterUserNamespace (TestUser user, UserNamespaceLayout layout)
{
    int toWriter = -1, fromWriter = -1;
    pid_t writer = -1;

    // The helper is forked before this process drops root, because only a process that is still
    // root can write these maps.
    if (layout == UserNamespaceLayout::subordinateIds && (writer = startMapWriter (user, toWriter, fromWriter)) < 0)
        return describeError ("cannot start the writer of the maps");

    auto unshareAndMap = [&]() -> std::string
    {
        // The user is taken on before unshare, so the new namespace belongs to that user.
        if (! actAsUser (user))
            return describeError ("cannot act as user " + std::to_string (user.uid));

        // A process that changed its user is no longer dumpable, which leaves its /proc
        // files to root; a program started as the user is.
        if (::prctl (PR_SET_DUMPABLE, 1) != 0)
            return describeError ("cannot make the process dumpable");

        // Only a process of one thread may: under ThreadSanitizer, a child has two.
        if (::unshare (CLONE_NEWUSER) != 0)
            return describeError (errno == EINVAL ? "a process of more than one thread cannot make a user namespace"
                                                  : "cannot make a user namespace");

        if (layout == UserNamespaceLayout::subordinateIds)
        {
            // The helper is told only after unshare, so it writes the maps of the new namespace.
            writeToPipe (toWriter, "+");
            std::string answer;
            // The helper's exit closes its end of the pipe, which ends this read.
            readUntilClosed ({ { fromWriter, &answer } }, Deadline (30000));

            if (answer != "+")
                return answer.empty() ? "the writer of the maps gave no answer" : answer;

            // Root inside, with root's group alone, as the container's processes start.
            const gid_t rootGroup = 0;

            if (::setresgid (0, 0, 0) != 0 || ::setgroups (1, &rootGroup) != 0 || ::setresuid (0, 0, 0) != 0)
                return describeError ("cannot act as root inside the namespace");

            return {};
        }

        // As an ordinary user maps a namespace of their own: themselves alone, and with
        // no say over their supplementary groups.
        const auto inside = layout == UserNamespaceLayout::userAsOverflowId ? 65534 : user.uid;
        const auto insideGroup = layout == UserNamespaceLayout::userAsOverflowId ? 65534 : user.gid;

        // For a process without privileges, the kernel accepts gid_map only after setgroups has
        // been set to "deny", so that write must come between the two maps.
        if (! writeWholeFile ("/proc/self/uid_map", describeMap (inside, user.uid, 1))
             || ! writeWholeFile ("/proc/self/setgroups", "deny")
             || ! writeWholeFile ("/proc/self/gid_map", describeMap (insideGroup, user.gid, 1)))
            return describeError ("cannot map the user namespace");

        return {};
    };

    // This part runs first, so that the helper is reaped below whatever the outcome.
    const auto problem = unshareAndMap();

    // Closing toWriter lets a helper that never got '+' read end-of-file and exit.
    if (writer > 0)
    {
        ::close (toWriter);
        ::close (fromWriter);
        bool killed = false;
        waitForChild (writer, Deadline (30000), killed);
    }

    return problem;
}

ChildOutcome runInUserNamespace (TestUser user, UserNamespaceLayout layout, const std::function<std::string()>& function,
                                 int timeoutMs)
{
    return runInChild ([user, layout] { return enterUserNamespace (user, layout); }, function, timeoutMs);
}

std::string getUserNamespaceProblem (UserNamespaceLayout layout)
{
    if (! isRunningAsRoot())
        return "only root may act as another user in a user namespace";

    // A trial run with an empty function reports the failure text, or nothing when the layout
    // works.
    const auto outcome = runInUserNamespace (getUserInNamespace(), layout, [] { return std::string(); });
    return outcome.finished ? std::string() : outcome.output;
}

//==============================================================================
HeldChild::HeldChild (const std::function<bool (std::string& answer)>& prepare)
{
    // The ready pipe carries the child's answer, and the hold pipe keeps the child waiting.
    int ready[2], hold[2];

    if (::pipe2 (ready, O_CLOEXEC) != 0)
    {
        answer = std::string ("no pipe: ") + std::strerror (errno);
        return;
    }

    if (::pipe2 (hold, O_CLOEXEC) != 0)
    {
        answer = std::string ("no pipe: ") + std::strerror (errno);
        ::close (ready[0]);
        ::close (ready[1]);
        return;
    }

    child = ::fork();

    if (child == 0)
    {
        ::close (ready[0]);
        ::close (hold[1]);

        std::string text;
        const bool prepared = prepare (text);
        // The child closes its ready end at once, so the parent's read ends while the child keeps
        // holding.
        writeToPipe (ready[1], (prepared ? "+" : "!") + text);
        ::close (ready[1]);

        if (! prepared)
            ::_exit (1);

        // Holds on until the other end goes.
        char c;

        // This read returns once the parent closes holdPipe or ends.
        while (::read (hold[0], &c, 1) < 0 && errno == EINTR) {}

        ::_exit (0);
    }

    ::close (ready[1]);
    ::close (hold[0]);

    if (child < 0)
    {
        answer = std::string ("no child process: ") + std::strerror (errno);
        ::close (ready[0]);
        ::close (hold[1]);
        return;
    }

    // holdPipe stays open; closing it is what lets the child end.
    holdPipe = hold[1];

    std::string text;
    const bool closed = readUntilClosed ({ { ready[0], &text } }, Deadline (30000));
    ::close (ready[0]);

    // If the read timed out, holding is false but the child may still be alive; release() later
    // ends it.
    holding = closed && ! text.empty() && text[0] == '+';
    answer = text.empty() ? "the child process gave nothing back" : text.substr (1);
}

void HeldChild::release()
{
    if (holdPipe >= 0)
        ::close (holdPipe);

    // Resetting holdPipe and child makes a second release, as the destructor makes, do nothing.
    holdPipe = -1;

    if (child > 0)
    {
        bool killed = false;
        // waitForChild kills a child that has not ended within 30 s.
        waitForChild (child, Deadline (30000), killed);
    }

    child = -1;
    holding = false;
}

int HeldChild::stop (int signal)
{
    if (child <= 0)
        return -1;

    ::kill (child, signal);

    bool killed = false;
    const auto status = waitForChildStatus (child, Deadline(), killed);
    // child is cleared before release(), so release does not wait again for a child already reaped
    // and only closes the hold pipe.
    child = -1;
    release();
    return status;
}
