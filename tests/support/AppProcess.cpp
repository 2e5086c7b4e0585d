/*
 * Runs outside commands for tests and drives the built program as a child process.
 * runCommandWithResult starts a command with posix_spawnp, gives it /dev/null as input and pipes
 * for its output and errors, reads both until they close, then waits for it to exit. One Deadline
 * bounds the whole run, and a command still running at the deadline is killed. AppProcess starts
 * the program through juce::ChildProcess, then finds, measures and closes its window through
 * xdotool and wmctrl. waitForWindow must set windowId before getWindowGeometry or
 * closeWindowAsUser can work.
 */
#include "AppProcess.h"

#include "ChildProcesses.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace
{
    /** A pipe whose ends are closed in any program this process starts, unless handed
        to it on purpose, so that one command never holds another's output open. */
    struct Pipe
    {
        // When pipe2 fails, both ends stay -1, so isOpen is false and the destructor closes
        // nothing.
        Pipe()                  { if (::pipe2 (ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1; }
        ~Pipe()                 { closeEnd (0); closeEnd (1); }

        bool isOpen() const     { return ends[0] >= 0; }
        // Resetting the end to -1 allows a second call, as happens when the write ends are closed
        // early and the destructor runs later.
        void closeEnd (int i)   { if (ends[i] >= 0) ::close (ends[i]); ends[i] = -1; }

        int ends[2] { -1, -1 };
    };
}

juce::String CommandResult::describe() const
{
    // For example, the arguments {"ls", "-l"} start the text as "\"ls -l\" ".
    juce::String text = "\"" + arguments.joinIntoString (" ") + "\" ";

    // timedOut is tested before exitCode because a killed command also keeps exitCode at -1.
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

    // An early return leaves started false, which describe() reports as "could not be started".
    if (arguments.isEmpty() || ! out.isOpen() || ! err.isOpen()
         || ::posix_spawn_file_actions_init (&actions) != 0)
        return result;

    ::posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2 (&actions, out.ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, err.ends[1], STDERR_FILENO);

    // The std::string copies own the bytes that argv points into, so they must outlive the spawn.
    // argv ends with the null entry that posix_spawnp requires.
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

    // The parent closes its copies of the write ends so that the reads reach end-of-file once the
    // command is done. With those copies open, the reads would last until the deadline.
    out.closeEnd (1);
    err.closeEnd (1);

    const Deadline deadline (timeoutMs);
    std::string outText, errText;

    // A command that hangs is killed, whether it still holds its output open or not.
    const bool closed = readUntilClosed ({ { out.ends[0], &outText }, { err.ends[0], &errText } }, deadline);
    bool killed = false;
    result.exitCode = waitForChild (child, deadline, killed);
    // If the reads did not finish, the deadline has passed, so waitForChild has already killed the
    // command.
    result.timedOut = ! closed || killed;
    result.output = juce::String::fromUTF8 (outText.data(), (int) outText.size());
    result.errors = juce::String::fromUTF8 (errText.data(), (int) errText.size());
    return result;
}

juce::String runCommand (const juce::StringArray& arguments, int timeoutMs)
{
    auto result = runCommandWithResult (arguments, timeoutMs);
    // A command that failed but ended in time still returns its output.
    return result.timedOut ? juce::String() : result.output;
}

//==============================================================================
AppProcess::AppProcess (const juce::File& workingDirectory, const juce::StringArray& launcher)
{
    auto command = launcher;
    // The program path goes after the launcher, so that the launcher runs it; with the launcher
    // {"prlimit", "--nofile=64"}, the command becomes prlimit --nofile=64 followed by the path.
    command.add (PAVOLINE_APP_PATH);

    // The working directory belongs to the whole process, so it is switched only around the start
    // and then restored. The child keeps the directory it started in.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingDirectory.setAsCurrentWorkingDirectory();
    process.start (command, 0);
    previous.setAsCurrentWorkingDirectory();
}

AppProcess::~AppProcess()
{
    // A program still running when the object goes is killed, so a failed test leaves no window
    // behind.
    if (process.isRunning())
        process.kill();
}

juce::String AppProcess::waitForWindow (int timeoutMs)
{
    const Deadline deadline (timeoutMs);

    while (! deadline.hasPassed() && process.isRunning())
    {
        // Each search is capped at 2 s and matches the exact title among visible windows. Several
        // ids come one per line, and the first is kept.
        auto found = runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^Pavoline$" }, 2000).trim();

        if (found.isNotEmpty())
        {
            windowId = juce::StringArray::fromLines (found)[0];
            return windowId;
        }

        // The search repeats every 50 ms. It stops with an empty text at the deadline, or at once
        // if the process has ended.
        juce::Thread::sleep (50);
    }

    return {};
}

juce::Rectangle<int> AppProcess::getWindowGeometry()
{
    // xdotool prints the shell form: WINDOW=..., X=..., Y=..., WIDTH=..., HEIGHT=...
    auto text = runCommand ({ "xdotool", "getwindowgeometry", "--shell", windowId });
    juce::StringPairArray values;

    // A line such as "WIDTH=640" is stored as key "WIDTH" with value "640". Missing keys read as
    // 0, so a failed query gives an empty rectangle at 0,0.
    for (auto& line : juce::StringArray::fromLines (text))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return { values["X"].getIntValue(), values["Y"].getIntValue(),
             values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
}

void AppProcess::closeWindowAsUser()
{
    // With -i, wmctrl reads windowId as a numeric id rather than a title, and -c asks the window
    // to close.
    runCommand ({ "wmctrl", "-i", "-c", windowId });
}

bool AppProcess::waitForExit (int timeoutMs)  { return process.waitForProcessToFinish (timeoutMs); }

bool AppProcess::closeAndWaitForExit (int timeoutMs)
{
    const Deadline deadline (timeoutMs);

    for (;;)
    {
        closeWindowAsUser();

        // A close is sent before the deadline is checked, so even a spent deadline gets one close.
        if (deadline.hasPassed())
            return ! isRunning();

        // Each wait lasts scaledMs(3000) or the time left, whichever is shorter, before the close
        // is repeated.
        if (waitForExit (juce::jmin (deadline.msLeft(), scaledMs (3000))))
            return true;
    }
}

bool AppProcess::isRunning() const            { return process.isRunning(); }
juce::uint32 AppProcess::getExitCode()        { return process.getExitCode(); }
