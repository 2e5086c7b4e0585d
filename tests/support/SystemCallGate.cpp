/*
 * Runs a function in a forked child under ptrace, stopping it at each system call's entry and exit
 * so that steps can act while it is held and refusals can make calls fail. In run(), the child
 * asks to be traced, stops itself with SIGSTOP, enters namespaces, takes on the user, runs the
 * function and writes "+" and its answer, or "!" and a problem, into a pipe. Meanwhile follow()
 * waits on the child's stops, turns each into a Call whose path arguments are read from the
 * child's memory, runs the next Step whose predicate picks it, and skips a refused call at entry
 * and sets its error at exit. Once every step has run and no refusals are set, the child is
 * detached, and a watchdog kills it at the deadline.
 */
#include "SystemCallGate.h"
#include "Watchdog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <cstddef>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** The stop of a traced child at a system call's entry or exit, with
        PTRACE_O_TRACESYSGOOD set. */
    constexpr int systemCallStop = SIGTRAP | 0x80;

    /** Which arguments of a call name files, in their order; -1 for none. */
    std::array<int, 2> getPathArguments (long number)
    {
        // Maps a call number to the indices of its path arguments. The *at calls return index 1
        // because argument 0 is a directory descriptor. The #ifdefs cover numbers that only some
        // architectures define.
        switch (number)
        {
           #ifdef SYS_open
            case SYS_open:
           #endif
           #ifdef SYS_creat
            case SYS_creat:
           #endif
           #ifdef SYS_stat
            case SYS_stat:
           #endif
           #ifdef SYS_lstat
            case SYS_lstat:
           #endif
           #ifdef SYS_access
            case SYS_access:
           #endif
           #ifdef SYS_readlink
            case SYS_readlink:
           #endif
           #ifdef SYS_unlink
            case SYS_unlink:
           #endif
           #ifdef SYS_rmdir
            case SYS_rmdir:
           #endif
           #ifdef SYS_mkdir
            case SYS_mkdir:
           #endif
           #ifdef SYS_mknod
            case SYS_mknod:
           #endif
           #ifdef SYS_chmod
            case SYS_chmod:
           #endif
           #ifdef SYS_chown
            case SYS_chown:
           #endif
           #ifdef SYS_lchown
            case SYS_lchown:
           #endif
           #ifdef SYS_utime
            case SYS_utime:
           #endif
           #ifdef SYS_utimes
            case SYS_utimes:
           #endif
            case SYS_truncate:
            case SYS_statfs:
            case SYS_chdir:
            case SYS_execve:
            case SYS_getxattr:
            case SYS_lgetxattr:
            case SYS_setxattr:
            case SYS_lsetxattr:
            case SYS_listxattr:
            case SYS_llistxattr:
            case SYS_removexattr:
            case SYS_lremovexattr:
                return { 0, -1 };

           #ifdef SYS_rename
            case SYS_rename:
           #endif
           #ifdef SYS_link
            case SYS_link:
           #endif
           #ifdef SYS_symlink
            case SYS_symlink:
           #endif
                // For symlink, argument 0 is the link's target, so the target comes first in
                // Call::paths.
                return { 0, 1 };

            case SYS_symlinkat:
                // symlinkat takes (target, newdirfd, linkpath), so its paths are arguments 0 and
                // 2.
                return { 0, 2 };

            case SYS_openat:
           #ifdef SYS_openat2
            case SYS_openat2:
           #endif
           #ifdef SYS_newfstatat
            case SYS_newfstatat:
           #endif
           #ifdef SYS_statx
            case SYS_statx:
           #endif
            case SYS_faccessat:
           #ifdef SYS_faccessat2
            case SYS_faccessat2:
           #endif
            case SYS_readlinkat:
            case SYS_unlinkat:
            case SYS_mkdirat:
            case SYS_mknodat:
            case SYS_fchmodat:
           #ifdef SYS_fchmodat2
            case SYS_fchmodat2:
           #endif
            case SYS_fchownat:
            case SYS_utimensat:
           #ifdef SYS_futimesat
            case SYS_futimesat:
           #endif
            case SYS_execveat:
           #ifdef SYS_setxattrat
            case SYS_setxattrat:
            case SYS_getxattrat:
            case SYS_listxattrat:
            case SYS_removexattrat:
           #endif
                return { 1, -1 };

           #ifdef SYS_renameat
            case SYS_renameat:
           #endif
            case SYS_renameat2:
            case SYS_linkat:
                // renameat, renameat2 and linkat take (olddirfd, oldpath, newdirfd, newpath), so
                // their paths are arguments 1 and 3.
                return { 1, 3 };

            default:
                // Unlisted calls read no paths, so Call::names never matches them and a predicate
                // given a name never picks them.
                return { -1, -1 };
        }
    }

    /** Reads from the child's memory, through the tracer's own request where the
        quicker way is closed; the number of bytes read. */
    size_t readMemory (pid_t process, juce::uint64 address, char* buffer, size_t numBytes)
    {
        // process_vm_readv reads the whole range in one request. Where it reads nothing, the loop
        // below falls back to PTRACE_PEEKDATA, one aligned word at a time.
        iovec local { buffer, numBytes };
        iovec remote { reinterpret_cast<void*> (address), numBytes };
        const auto numRead = ::process_vm_readv (process, &local, 1, &remote, 1, 0);

        if (numRead > 0)
            return (size_t) numRead;

        // Aligned words never reach over the end of a page.
        constexpr auto wordSize = sizeof (long);
        size_t done = 0;

        while (done < numBytes)
        {
            const auto at = address + done;
            // With 8-byte words and an address of 0x1003, the word at 0x1000 is read, offset is 3,
            // and up to 5 bytes are copied; the next pass starts aligned at 0x1008.
            const auto wordStart = at - at % wordSize;

            // PEEKDATA returns the word itself, so a word of -1 is a valid result; only errno,
            // cleared first, tells a failure apart.
            errno = 0;
            const auto word = ::ptrace (PTRACE_PEEKDATA, process, reinterpret_cast<void*> (wordStart), nullptr);

            if (errno != 0)
                break;

            const auto offset = (size_t) (at - wordStart);
            const auto count = std::min (wordSize - offset, numBytes - done);
            std::memcpy (buffer + done, reinterpret_cast<const char*> (&word) + offset, count);
            done += count;
        }

        // Returns the bytes read before the first word that failed, so a partial read still gives
        // the readable part.
        return done;
    }

    /** A string of the child's, up to PATH_MAX bytes; empty for a null pointer. */
    std::string readString (pid_t process, juce::uint64 address)
    {
        std::string text;

        if (address == 0)
            return text;

        static const auto pageSize = (size_t) ::sysconf (_SC_PAGESIZE);
        char buffer[PATH_MAX];

        // A string longer than PATH_MAX is cut at PATH_MAX bytes, with no terminator found.
        while (text.size() < PATH_MAX)
        {
            // A piece at a time that stays within a page: the string may end just before
            // a page that is not mapped.
            const auto at = address + text.size();
            // With 4096-byte pages, an address ending in 0xff0 gives wanted = min(16, PATH_MAX -
            // read so far), which stops the piece at the page's end.
            const auto wanted = std::min (pageSize - (size_t) (at % pageSize), PATH_MAX - text.size());
            const auto numRead = readMemory (process, at, buffer, wanted);

            // A read of nothing ends the string where it stands, with no terminator.
            if (numRead == 0)
                break;

            if (const auto* end = static_cast<const char*> (std::memchr (buffer, 0, numRead)))
            {
                text.append (buffer, (size_t) (end - buffer));
                break;
            }

            text.append (buffer, numRead);
        }

        return text;
    }

    // Skips the -1 slots. A null pointer passed by the child gives an empty path, which keeps each
    // path at its argument's place.
    std::vector<std::string> readPaths (pid_t process, const SystemCallGate::Call& call)
    {
        std::vector<std::string> paths;

        for (auto argument : getPathArguments (call.number))
            if (argument >= 0)
                paths.push_back (readString (process, call.arguments[(size_t) argument]));

        return paths;
    }

    // The signal travels in ptrace's data argument; 0 delivers none.
    long continueChild (__ptrace_request request, pid_t child, int signal = 0)
    {
        return ::ptrace (request, child, nullptr, reinterpret_cast<void*> ((intptr_t) signal));
    }

    // The "!" prefix marks a problem as run() reports one. errno must still hold the failing
    // call's error when this is called.
    std::string describeError (const char* what)
    {
        return std::string ("!") + what + ": " + std::strerror (errno);
    }

    //==============================================================================
   #if defined (__x86_64__)
    constexpr bool canRefuse = true;

    /** At a call's entry: the kernel skips a call whose number is -1. */
    bool skipCall (pid_t process)
    {
        // On x86-64, orig_rax holds the call number at entry. With -1 there, the kernel runs
        // nothing and the exit stop shows -ENOSYS, which setReturnValue then replaces.
        return ::ptrace (PTRACE_POKEUSER, process, reinterpret_cast<void*> (offsetof (user_regs_struct, orig_rax)),
                         reinterpret_cast<void*> ((intptr_t) -1)) == 0;
    }

    /** At a call's exit: the value that the call gives back. */
    bool setReturnValue (pid_t process, juce::int64 value)
    {
        // At exit, rax holds the result as the child will see it: a negative value becomes -1 with
        // that errno.
        return ::ptrace (PTRACE_POKEUSER, process, reinterpret_cast<void*> (offsetof (user_regs_struct, rax)),
                         reinterpret_cast<void*> ((intptr_t) value)) == 0;
    }
   #else
    // Both functions fail here with ENOSYS, so follow() reports a problem at the first refusal;
    // canRefuseCalls() lets a row skip before that.
    constexpr bool canRefuse = false;
    bool skipCall (pid_t)                       { errno = ENOSYS; return false; }
    bool setReturnValue (pid_t, juce::int64)    { errno = ENOSYS; return false; }
   #endif
}

//==============================================================================
bool SystemCallGate::Call::names (const std::string& name) const
{
    // For example, with path "/tmp/x/a", name "x/a" ends the path and path[4] is '/', so it
    // matches. Name "a" against "/tmp/x/ba" matches the suffix, but 'b' comes before it, so it
    // does not. A name starting with '/' needs only the suffix, and an empty name never matches.
    return std::any_of (paths.begin(), paths.end(), [&name] (const std::string& path)
    {
        if (name.empty() || path.size() < name.size() || path.compare (path.size() - name.size(), name.size(), name) != 0)
            return false;

        return path.size() == name.size() || name[0] == '/' || path[path.size() - name.size() - 1] == '/';
    });
}

//==============================================================================
SystemCallGate::SystemCallGate (std::vector<Step> stepsToTake, std::vector<Refusal> refusalsToMake)
    : steps (std::move (stepsToTake)), refusals (std::move (refusalsToMake))
{
}

// The predicate holds copies of number and name. An empty name picks every call of the number.
std::function<bool (const SystemCallGate::Call&)> SystemCallGate::atEntryOf (long number, std::string name)
{
    return [number, name] (const Call& call)
    {
        return ! call.atExit && call.number == number && (name.empty() || call.names (name));
    };
}

std::function<bool (const SystemCallGate::Call&)> SystemCallGate::atExitOf (long number, std::string name)
{
    return [number, name] (const Call& call)
    {
        return call.atExit && call.number == number && (name.empty() || call.names (name));
    };
}

bool SystemCallGate::isAvailable()
{
    // The probe runs once per process. getppid is traced at its exit, and the child's answer must
    // equal this process's pid, with the single step run, before tracing counts as working.
    static const bool available = []
    {
        SystemCallGate gate ({ { atExitOf (SYS_getppid), [] (const Call&) {} } });
        const auto result = gate.run ([] { return std::to_string (::getppid()); });
        return result == std::to_string (::getpid()) && gate.getNumStepsTaken() == 1;
    }();

    return available;
}

bool SystemCallGate::canRefuseCalls()
{
    // canRefuse is false off x86-64, where skipCall and setReturnValue cannot work.
    return canRefuse && isAvailable();
}

//==============================================================================
/** Where the tracing of a child stands. */
struct SystemCallGate::Tracing
{
    pid_t child = -1;
    bool ended = false;        // the child has ended (and is reaped): status tells how
    bool letGo = false;        // the last step has run, and the child runs on untraced
    // The last wait status. Once ended is set, run() reads from it whether the child was killed by
    // a signal.
    int status = 0;
    std::string problem;       // set where the tracing cannot go on
};

void SystemCallGate::follow (Tracing& tracing)
{
    const auto child = tracing.child;
    bool started = false;      // has stopped at its own SIGSTOP, and its calls are traced
    int refusedWith = 0;       // the error that the call now running gives, where it is refused
    // The call is kept between stops, so an exit stop reuses the number, arguments and paths set
    // at its entry.
    Call call;
    call.process = child;

    // Where the child has been killed, a request fails (ESRCH) and the next wait
    // tells of its end.
    auto goOn = [&] (int signal)
    {
        // Tracing goes on call by call while a step is left or any refusal is set. Otherwise the
        // child is detached, and letGo ends the loop. If the detach fails, letGo stays false and
        // the next wait reports the end.
        if (numStepsTaken < steps.size() || ! refusals.empty())
            continueChild (PTRACE_SYSCALL, child, signal);
        else if (continueChild (PTRACE_DETACH, child, signal) == 0)
            tracing.letGo = true;
    };

    while (! tracing.ended && ! tracing.letGo)
    {
        if (::waitpid (child, &tracing.status, 0) < 0)
        {
            if (errno == EINTR)
                continue;

            tracing.problem = describeError ("cannot wait for the child process");
            return;
        }

        // The child has ended and been reaped; its status is kept for run().
        if (WIFEXITED (tracing.status) || WIFSIGNALED (tracing.status))
        {
            tracing.ended = true;
            return;
        }

        if (! WIFSTOPPED (tracing.status))
            continue;

        const auto signal = WSTOPSIG (tracing.status);

        // Until the child's own SIGSTOP, which it raises after PTRACE_TRACEME, other stops are
        // passed on with their signal.
        if (! started)
        {
            if (signal != SIGSTOP)
            {
                continueChild (PTRACE_CONT, child, signal);
                continue;
            }

            // TRACESYSGOOD sets bit 0x80 on call stops so that they differ from a real SIGTRAP.
            // EXITKILL kills the child if this tracer ends. TRACEEXEC turns an exec into an event
            // stop instead of a stray SIGTRAP.
            if (::ptrace (PTRACE_SETOPTIONS, child, nullptr,
                          reinterpret_cast<void*> ((intptr_t) (PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC))) != 0)
            {
                tracing.problem = describeError ("cannot trace the child process");
                return;
            }

            started = true;
            goOn (0);
            continue;
        }

        // The event sits in bits 16 and up of the status; an exec stop carries no signal to pass
        // on.
        if (signal == SIGTRAP && (tracing.status >> 16) == PTRACE_EVENT_EXEC)
        {
            goOn (0);
            continue;
        }

        if (signal != systemCallStop)
        {
            // A group stop has no signal to pass on; a signal about to be delivered does.
            siginfo_t information {};
            goOn (::ptrace (PTRACE_GETSIGINFO, child, nullptr, &information) == 0 ? signal : 0);
            continue;
        }

        __ptrace_syscall_info information {};

        // The size goes in the address argument. The request returns how many bytes the kernel had
        // to give, so a result of 0 or -1 means nothing was read.
        if (::ptrace (PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*> (sizeof (information)), &information) <= 0)
        {
            tracing.problem = describeError ("cannot read the child's system call");
            return;
        }

        if (information.op == PTRACE_SYSCALL_INFO_ENTRY)
        {
            call.number = (long) information.entry.nr;
            std::copy (std::begin (information.entry.args), std::end (information.entry.args), call.arguments.begin());
            call.atExit = false;
            call.returnValue = 0;
            call.paths = readPaths (child, call);
            // Each entry starts with no refusal, so one refusal never carries over to the next
            // call.
            refusedWith = 0;
        }
        else if (information.op == PTRACE_SYSCALL_INFO_EXIT)
        {
            // The exit tells only the result; the rest is the entry's, just before.
            call.atExit = true;
            // A skipped call returns -ENOSYS here, which is replaced below when the call was
            // refused.
            call.returnValue = (juce::int64) information.exit.rval;

            if (refusedWith != 0)
            {
                // For example, a refusal with EINVAL writes -22, and the child's call returns -1
                // with errno EINVAL.
                if (! setReturnValue (child, -refusedWith))
                {
                    tracing.problem = describeError ("cannot set the result of the child's system call");
                    return;
                }

                call.returnValue = -refusedWith;
            }
        }
        else
        {
            // A stop that is neither entry nor exit is resumed without being shown to any step.
            goOn (0);
            continue;
        }

        // Only the next step in order is tested, so steps run in sequence, each at most once. The
        // action runs while the child is stopped: before the call runs at entry, after it has run
        // at exit.
        if (numStepsTaken < steps.size() && steps[numStepsTaken].picks (call))
        {
            steps[numStepsTaken].action (call);
            ++numStepsTaken;
        }

        // Refusals are tested only at entry and after the step's action, and the first one that
        // picks the call wins.
        if (! call.atExit)
        {
            for (auto& refusal : refusals)
            {
                if (refusal.picks (call))
                {
                    if (! skipCall (child))
                    {
                        tracing.problem = describeError ("cannot refuse the child's system call");
                        return;
                    }

                    refusedWith = refusal.error;
                    break;
                }
            }
        }

        // If that step was the last and no refusals are set, the child is detached right at this
        // stop.
        goOn (0);
    }
}

std::string SystemCallGate::run (const std::function<std::string()>& function, std::optional<TestUser> user, int timeoutMs,
                                 std::optional<UserNamespaceLayout> userNamespace, const std::vector<int>& namespacesToEnter)
{
    // Resetting the count lets the same gate run again.
    numStepsTaken = 0;
    const Deadline deadline (timeoutMs);
    int output[2];

    if (::pipe2 (output, O_CLOEXEC) != 0)
        return describeError ("no pipe");

    // The answer is read once the child has ended or been let go: until then it must
    // fit into the pipe, or the child would wait for the reader until the deadline.
    ::fcntl (output[1], F_SETPIPE_SZ, 1 << 20);

    // The deadline covers tracing, reading the answer and waiting for a child that was let go.
    const auto child = ::fork();

    if (child == 0)
    {
        ::close (output[0]);

        // This makes the parent the tracer. A failure goes through the pipe, and _exit leaves the
        // copied process without running its exit handlers.
        if (::ptrace (PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        {
            writeToPipe (output[1], describeError ("cannot trace the child process"));
            ::_exit (1);
        }

        // Waits here for the tracer to set its options.
        ::raise (SIGSTOP);

        if (const auto problem = enterNamespaces (namespacesToEnter); ! problem.empty())
        {
            writeToPipe (output[1], "!" + problem);
            ::_exit (1);
        }

        // As root the child always takes on the user; otherwise it does so only where its
        // effective ids differ from the user's.
        const bool drop = user.has_value() && (isRunningAsRoot() || ::geteuid() != user->uid || ::getegid() != user->gid);

        // With a layout, entering the user namespace takes the place of actAsUser.
        if (user.has_value() && userNamespace.has_value())
        {
            if (const auto problem = enterUserNamespace (*user, *userNamespace); ! problem.empty())
            {
                writeToPipe (output[1], "!" + problem);
                ::_exit (1);
            }
        }
        else if (drop && ! actAsUser (*user))
        {
            writeToPipe (output[1], describeError (("cannot act as user " + std::to_string (user->uid)).c_str()));
            ::_exit (1);
        }

        // The "+" marks an answer, so an answer that itself starts with "!" is not taken for a
        // problem; run() strips it.
        writeToPipe (output[1], "+" + function());
        ::_exit (0);
    }

    ::close (output[1]);

    // The fork failed.
    if (child < 0)
    {
        const auto problem = describeError ("no child process");
        ::close (output[0]);
        return problem;
    }

    // Kills the child at the deadline, through a descriptor of the process: unlike its
    // number, that cannot reach another process once the child has been reaped.
    const auto processDescriptor = (int) ::syscall (SYS_pidfd_open, child, 0);
    Tracing tracing;
    tracing.child = child;

    {
        // The watchdog gets the time left, never less than 0. It kills through the descriptor
        // where one opened, or else by process number.
        Watchdog watchdog (juce::jmax (0, deadline.msLeft()), [child, processDescriptor] (const std::atomic<bool>&)
        {
            if (processDescriptor >= 0)
                ::syscall (SYS_pidfd_send_signal, processDescriptor, SIGKILL, nullptr, 0);
            else
                ::kill (child, SIGKILL);
        });

        // Returns once the child has ended, has been let go, or tracing cannot go on.
        follow (tracing);

        // After a problem, the child is still traced and held. It is killed and reaped here, and
        // ended keeps it from being waited on again below.
        if (! tracing.problem.empty() && ! tracing.ended)
        {
            ::kill (child, SIGKILL);
            while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}
            tracing.ended = true;
        }

        watchdog.stop();

        // A fired watchdog replaces any other problem, since the kill it sent caused that problem.
        if (watchdog.hasFired())
            tracing.problem = "!the child process did not finish in time";
    }

    if (processDescriptor >= 0)
        ::close (processDescriptor);

    std::string text;
    // The pipe is read only where tracing went well. Its write end is closed here, so end of file
    // comes once the child, or any copy of the descriptor it passed on, has closed it.
    const bool closed = tracing.problem.empty() && readUntilClosed ({ { output[0], &text } }, deadline);
    ::close (output[0]);

    if (! tracing.ended)
    {
        // Let go after the last step: it runs on untraced until it ends.
        bool killed = false;
        // A closed pipe means the answer is written, so the child gets 5 seconds past the deadline
        // to exit; otherwise only the deadline.
        const auto exitStatus = waitForChild (child, closed ? Deadline (juce::jmax (0, deadline.msLeft()) + 5000) : deadline, killed);

        if (! closed || killed)
            return "!the child process did not finish in time";

        // A negative status from waitForChild is reported as the child ending on a signal.
        if (exitStatus < 0)
            return "killed";
    }
    else
    {
        // For a reaped child, a tracing problem comes first, then an unfinished pipe, then a death
        // by signal.
        if (! tracing.problem.empty())
            return tracing.problem;

        if (! closed)
            return "!the child process did not finish in time";

        if (WIFSIGNALED (tracing.status))
            return "killed";
    }

    // The child ended without writing an answer.
    if (text.empty())
        return "!the child process gave nothing back";

    // A "!" problem written by the child is returned as it stands.
    return text[0] == '+' ? text.substr (1) : text;
}
