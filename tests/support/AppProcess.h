#pragma once

#include <juce_graphics/juce_graphics.h>

#include "TestTiming.h"

//==============================================================================
/** How a command ended, and what it printed on its way. */
struct CommandResult
{
    juce::StringArray arguments;
    juce::String output, errors;   // what it wrote to its standard output and error
    bool started = false;          // false when it could not be run at all
    bool timedOut = false;         // true when it was killed at the time-out
    int exitCode = -1;             // its exit status, or -1 when it did not exit by itself

    bool succeeded() const noexcept     { return started && ! timedOut && exitCode == 0; }

    /** The command line and how it ended, with anything it wrote to its standard error. */
    juce::String describe() const;
};

/** Runs a command, with nothing on its standard input, and waits until it ends. A
    command still running at the time-out is killed, so a hanging tool costs a test
    at most that long. */
CommandResult runCommandWithResult (const juce::StringArray& arguments, int timeoutMs = longWaitMs());

/** Runs a command and returns what it printed; an empty text when it could not run or
    was killed at the time-out. */
juce::String runCommand (const juce::StringArray& arguments, int timeoutMs = longWaitMs());

//==============================================================================
/**
    The built Pavoline program, started as a child process on the current
    (virtual) display, with the X tools to find, inspect and close its window.
*/
class AppProcess
{
public:
    /** Starts the program with the given working directory; a launcher (a command and
        its arguments, such as prlimit) runs it where one is given.
    */
    explicit AppProcess (const juce::File& workingDirectory, const juce::StringArray& launcher = {});
    ~AppProcess();

    /** Waits until the main window is mapped; returns its X window id, or an empty text. */
    juce::String waitForWindow (int timeoutMs = longWaitMs());

    /** The window's size as the X server reports it. */
    juce::Rectangle<int> getWindowGeometry();

    /** Asks the window manager to close the window, as the title bar's close button does. */
    void closeWindowAsUser();

    bool waitForExit (int timeoutMs = longWaitMs());

    /** Closes the window as a user does and waits for the process to end. A program
        still settling after its start can miss a close, so the close is repeated every
        few seconds until the process has ended or the time-out has passed.
    */
    bool closeAndWaitForExit (int timeoutMs = longWaitMs());
    bool isRunning() const;
    juce::uint32 getExitCode();

    juce::String windowId;

private:
    juce::ChildProcess process;

    JUCE_DECLARE_NON_COPYABLE (AppProcess)
};
