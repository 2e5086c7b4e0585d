#pragma once

#include "TestTiming.h"

#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

//==============================================================================
/** The user and group that tests of file permissions act as: nobody and nogroup
    (65534) when the suite runs as root, who may write anything, and the suite's
    own user and group otherwise.
*/
struct TestUser
{
    uid_t uid;
    gid_t gid;
};

TestUser getUnprivilegedUser();
bool isRunningAsRoot();

/** Makes the calling process (a forked child) act as the user, with that user's group
    alone; false with errno set where it cannot.
*/
bool actAsUser (TestUser user);

//==============================================================================
/** A pipe to read from, and the text its bytes are added to. */
struct PipeReading
{
    int descriptor;
    std::string* text;
};

/** Writes the whole text to the descriptor (a pipe), as far as it takes it. */
void writeToPipe (int descriptor, const std::string& text);

/** Writes the text to an existing file in one write, as the system takes a map of ids
    or a setting only whole; false with errno set where it took less, or nothing.
*/
bool writeWholeFile (const char* path, const std::string& text);

/** Reads the pipes, all at once, until every writer has closed them; false when the
    deadline passed first. The caller closes the descriptors.
*/
bool readUntilClosed (std::vector<PipeReading> pipes, const Deadline& deadline);

/** Waits for a child process to end; one still running at the deadline is killed.
    Returns its exit status, or -1 where it ended on a signal, was killed (then
    killed is true) or cannot be waited for.
*/
int waitForChild (pid_t child, const Deadline& deadline, bool& killed);

/** As waitForChild(), but returns the status as waitpid() gives it, which tells the
    signal a child ended on (WIFSIGNALED, WTERMSIG); -1 where it was killed or cannot
    be waited for.
*/
int waitForChildStatus (pid_t child, const Deadline& deadline, bool& killed);

/** What a function run in a child process gave back. */
struct ChildOutcome
{
    bool finished = false;     // false: the child could not start, drop its rights or finish in time
    std::string output;        // what the function returned, or what went wrong
};

/** Makes the calling process (a forked child of one thread, or of a sanitizer's two)
    enter the namespaces, in that order; returns what went wrong, or nothing.
*/
std::string enterNamespaces (const std::vector<int>& namespaces);

/** Runs the function in a forked child process that acts as getUnprivilegedUser()
    (a suite running as root drops to that user first) and returns the text the
    function returned. The child runs only plain code: no message loop, no window,
    no thread and no test assertion; it ends with _exit. A child that has not
    finished within the time-out is killed.

    Given the descriptors of namespaces, the child enters them in that order before
    it drops its rights, and sees the files as the processes there see them.
*/
ChildOutcome runAsUnprivilegedUser (const std::function<std::string()>& function, int timeoutMs = 30000,
                                    const std::vector<int>& namespacesToEnter = {});

/** The same, as the user given: a suite running as root acts as that user, and one
    running as anyone else stays who it is.
*/
ChildOutcome runAsUser (TestUser user, const std::function<std::string()>& function, int timeoutMs = 30000,
                        const std::vector<int>& namespacesToEnter = {});

/** The user that tests in a user namespace act as: not nobody, whose id (65534) is
    the one that such a namespace shows for every owner it does not map.
*/
TestUser getUserInNamespace();

/** How a user namespace maps ids, as the programs that make one map them. In each,
    every owner that it does not map shows as the overflow id (65534).
*/
enum class UserNamespaceLayout
{
    userAlone,          // the user as themselves, and nobody else (unshare -U --map-current-user)
    userAsOverflowId,   // the user as 65534, and nobody else (unshare -U --map-user=65534 --map-group=65534)
    subordinateIds      // the user as root, and 65536 subordinate ids as 1 to 65536, as in a rootless
                        // container: 0 <user> 1 and 1 100000 65536, written by root for the user's namespace
};

/** A few words that say how the namespace maps ids, for the names of test rows. */
std::string describe (UserNamespaceLayout layout);

/** Runs the function as runAsUnprivilegedUser() does, but as the user, inside a user
    namespace of the child's own that maps ids as the layout says. Needs root, to act
    as the user and to write a map of subordinate ids.
*/
ChildOutcome runInUserNamespace (TestUser user, UserNamespaceLayout layout, const std::function<std::string()>& function,
                                 int timeoutMs = 30000);

/** Makes the calling process (a forked child of root's, of one thread) act as the user
    inside a user namespace of its own, as runInUserNamespace() does; returns what went
    wrong, or nothing. For a map of subordinate ids it forks a helper that stays root
    just long enough to write the maps, as a setuid helper does for a rootless container.
*/
std::string enterUserNamespace (TestUser user, UserNamespaceLayout layout);

/** Why this process cannot run a child in a user namespace of that layout, or nothing
    where it can.
*/
std::string getUserNamespaceProblem (UserNamespaceLayout layout);

//==============================================================================
/** A child process that makes something ready (a mount, a lock) and holds it until
    it is released, or until this object goes.

    The child runs prepare(), which returns true once it holds what it made, or false
    with the reason in answer; the constructor waits for that answer. The child runs
    only plain code, as in runAsUnprivilegedUser, and ends with _exit once released.
*/
class HeldChild
{
public:
    explicit HeldChild (const std::function<bool (std::string& answer)>& prepare);
    ~HeldChild()                                    { release(); }

    /** True when prepare() succeeded; getAnswer() then holds what it gave back, and
        otherwise what went wrong. */
    bool isHolding() const noexcept                 { return holding; }
    const std::string& getAnswer() const noexcept   { return answer; }

    pid_t getProcessId() const noexcept             { return child; }

    /** Lets the child end, and waits for it. */
    void release();

    /** Sends the child the signal while it holds, and waits for it to end; returns its
        status as waitForChildStatus() does.
    */
    int stop (int signal);

private:
    pid_t child = -1;
    int holdPipe = -1;
    bool holding = false;
    std::string answer;

    HeldChild (const HeldChild&) = delete;
    HeldChild& operator= (const HeldChild&) = delete;
};
