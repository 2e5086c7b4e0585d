#include "AppProcess.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    /** A pipe whose ends are closed in any program this process starts, unless handed
        to it on purpose, so that one command never holds another's output open. */
    struct Pipe
    {
        Pipe()                  { if (::pipe2 (ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1; }
        ~Pipe()                 { closeEnd (0); closeEnd (1); }

        bool isOpen() const     { return ends[0] >= 0; }
        void closeEnd (int i)   { if (ends[i] >= 0) ::close (ends[i]); ends[i] = -1; }

        int ends[2] { -1, -1 };
    };

    /** Reads both pipes until the command has closed them or the deadline has passed. */
    bool readUntilClosed (Pipe& out, Pipe& err, juce::MemoryOutputStream& outText,
                          juce::MemoryOutputStream& errText, const Deadline& deadline)
    {
        while (out.ends[0] >= 0 || err.ends[0] >= 0)
        {
            if (deadline.hasPassed())
                return false;

            pollfd requests[] = { { out.ends[0], POLLIN, 0 }, { err.ends[0], POLLIN, 0 } };

            if (::poll (requests, 2, juce::jmax (1, deadline.msLeft())) < 0 && errno != EINTR)
                return false;

            for (int i = 0; i < 2; ++i)
            {
                if (requests[i].fd < 0 || requests[i].revents == 0)
                    continue;

                auto& pipe = i == 0 ? out : err;
                char buffer[1024];
                const auto numRead = ::read (pipe.ends[0], buffer, sizeof (buffer));

                if (numRead > 0)
                    (i == 0 ? outText : errText).write (buffer, (size_t) numRead);
                else if (numRead == 0 || errno != EINTR)
                    pipe.closeEnd (0);
            }
        }

        return true;
    }

    /** Waits for the child to end until the deadline; its exit status, or -1. */
    int waitForExit (pid_t child, const Deadline& deadline, bool& timedOut)
    {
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
                timedOut = true;
                ::kill (child, SIGKILL);
                ::waitpid (child, &status, 0);
                return -1;
            }

            juce::Thread::sleep (1);
        }
    }
}

juce::String CommandResult::describe() const
{
    juce::String text = "\"" + arguments.joinIntoString (" ") + "\" ";

    if (! started)                 text << "could not be started";
    else if (timedOut)             text << "was killed at the time-out";
    else if (exitCode < 0)         text << "ended on a signal";
    else                           text << "exited with " << exitCode;

    if (errors.trim().isNotEmpty())
        text << ": " << errors.trim();

    return text;
}

CommandResult runCommandWithResult (const juce::StringArray& arguments, int timeoutMs)
{
    CommandResult result;
    result.arguments = arguments;

    Pipe out, err;
    posix_spawn_file_actions_t actions;

    if (arguments.isEmpty() || ! out.isOpen() || ! err.isOpen()
         || ::posix_spawn_file_actions_init (&actions) != 0)
        return result;

    ::posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2 (&actions, out.ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, err.ends[1], STDERR_FILENO);

    std::vector<std::string> strings;
    std::vector<char*> argv;

    for (auto& argument : arguments)
        strings.push_back (argument.toStdString());

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    pid_t child = 0;
    result.started = ::posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy (&actions);

    if (! result.started)
        return result;

    out.closeEnd (1);
    err.closeEnd (1);

    const Deadline deadline (timeoutMs);
    juce::MemoryOutputStream outText, errText;

    // A command that hangs is killed, whether it still holds its output open or not.
    result.timedOut = ! readUntilClosed (out, err, outText, errText, deadline);
    result.exitCode = waitForExit (child, deadline, result.timedOut);
    result.output = outText.toString();
    result.errors = errText.toString();
    return result;
}

juce::String runCommand (const juce::StringArray& arguments, int timeoutMs)
{
    auto result = runCommandWithResult (arguments, timeoutMs);
    return result.timedOut ? juce::String() : result.output;
}

//==============================================================================
AppProcess::AppProcess (const juce::File& workingDirectory)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingDirectory.setAsCurrentWorkingDirectory();
    process.start (juce::StringArray { PAVOLINE_APP_PATH }, 0);
    previous.setAsCurrentWorkingDirectory();
}

AppProcess::~AppProcess()
{
    if (process.isRunning())
        process.kill();
}

juce::String AppProcess::waitForWindow (int timeoutMs)
{
    const Deadline deadline (timeoutMs);

    while (! deadline.hasPassed() && process.isRunning())
    {
        auto found = runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^Pavoline$" }, 2000).trim();

        if (found.isNotEmpty())
        {
            windowId = juce::StringArray::fromLines (found)[0];
            return windowId;
        }

        juce::Thread::sleep (50);
    }

    return {};
}

juce::Rectangle<int> AppProcess::getWindowGeometry()
{
    // xdotool prints the shell form: WINDOW=..., X=..., Y=..., WIDTH=..., HEIGHT=...
    auto text = runCommand ({ "xdotool", "getwindowgeometry", "--shell", windowId });
    juce::StringPairArray values;

    for (auto& line : juce::StringArray::fromLines (text))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return { values["X"].getIntValue(), values["Y"].getIntValue(),
             values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
}

void AppProcess::closeWindowAsUser()
{
    runCommand ({ "wmctrl", "-i", "-c", windowId });
}

bool AppProcess::waitForExit (int timeoutMs)  { return process.waitForProcessToFinish (timeoutMs); }

bool AppProcess::closeAndWaitForExit (int timeoutMs)
{
    const Deadline deadline (timeoutMs);

    for (;;)
    {
        closeWindowAsUser();

        if (deadline.hasPassed())
            return ! isRunning();

        if (waitForExit (juce::jmin (deadline.msLeft(), scaledMs (3000))))
            return true;
    }
}

bool AppProcess::isRunning() const            { return process.isRunning(); }
juce::uint32 AppProcess::getExitCode()        { return process.getExitCode(); }
