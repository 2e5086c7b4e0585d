#pragma once

#include "ChildProcesses.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

//==============================================================================
/**
    Acts as another program at chosen moments of work done in a child process: the
    function runs in a forked child whose system calls this process traces, and each
    step's action runs here while the child is held at the call that the step picks,
    for example right after the child's flock returns or right before its first
    pwrite64 runs.

    It can also stand in for a file system that cannot do something: a refusal makes
    each call that it picks fail with its error, without running, as such a file system
    answers (for example renameat2 with RENAME_EXCHANGE and EINVAL, as on exFAT).

    Only the child's own thread is traced: the calls of threads it starts are not
    seen. Once the last step has run, the child is let go and runs on at full speed,
    unless there are refusals to make: then it is traced until it ends.
*/
class SystemCallGate
{
public:
    /** One system call of the child, at its entry or at its exit. */
    struct Call
    {
        long number = -1;                               // SYS_openat and so on
        std::array<juce::uint64, 6> arguments {};
        bool atExit = false;                            // false: about to run; true: has run
        juce::int64 returnValue = 0;                    // at exit: the result, or -errno
        pid_t process = -1;
        std::vector<std::string> paths;                 // its path arguments in their order (a symlink's target
                                                        // first), read at entry; "" for a null pointer

        /** True where one of its paths ends in this name after a '/' (or is the name):
            "a", "x/a" and "/x/a" name "/tmp/x/a", while "a" does not name "/tmp/x/ba". */
        bool names (const std::string& name) const;
    };

    /** One act of the other program: it runs once, at the first call that the
        predicate picks after the step before it has run, while the child is held there.
        An action may kill the child (Call::process).
    */
    struct Step
    {
        std::function<bool (const Call&)> picks;
        std::function<void (const Call&)> action;
    };

    /** Calls that fail without running: each call that the predicate picks at its
        entry, for as long as the child runs, gives the error instead. A step's action
        at such a call runs before it is refused; at its exit, the call shows the error.
    */
    struct Refusal
    {
        std::function<bool (const Call&)> picks;
        int error;
    };

    explicit SystemCallGate (std::vector<Step> stepsToTake, std::vector<Refusal> refusalsToMake = {});

    /** Runs the function in a forked child under trace, acting as the given user where
        one is given (a child of root drops its rights once the trace has started), also
        inside a user namespace of its own of the given layout (see
        runInUserNamespace()). Given the descriptors of namespaces, the child enters
        them first, as runAsUnprivilegedUser() does. The child runs only plain code: no
        message loop, no thread and no test assertion.

        Returns what the function returned; "killed" where the child ended on a signal;
        or a text starting with "!" where something went wrong: no fork, no trace (see
        isAvailable()), no time left (the child is killed then).
    */
    std::string run (const std::function<std::string()>& function, std::optional<TestUser> user = {},
                     int timeoutMs = 30000, std::optional<UserNamespaceLayout> userNamespace = {},
                     const std::vector<int>& namespacesToEnter = {});

    /** How many steps have run so far: all of them, once the row did what it meant to. */
    size_t getNumStepsTaken() const noexcept        { return numStepsTaken; }

    /** False where this process may not trace a child of its own (a seccomp filter,
        a tracer of its own, an old kernel); a row may skip then. */
    static bool isAvailable();

    /** False where calls cannot be refused here (only x86-64 is taught how); a row
        that needs refusals may skip then. */
    static bool canRefuseCalls();

    /** Picks a call of the number about to run, or one that has run; with a name,
        only one that names it (see Call::names). */
    static std::function<bool (const Call&)> atEntryOf (long number, std::string name = {});
    static std::function<bool (const Call&)> atExitOf (long number, std::string name = {});

private:
    struct Tracing;
    void follow (Tracing&);

    std::vector<Step> steps;
    std::vector<Refusal> refusals;
    size_t numStepsTaken = 0;

    JUCE_DECLARE_NON_COPYABLE (SystemCallGate)
};
