#pragma once

#include <juce_graphics/juce_graphics.h>

#include "TestTiming.h"

//==============================================================================
/** Runs a command and returns what it printed, or an empty text after the time-out. */
juce::String runCommand (const juce::StringArray& arguments, int timeoutMs = longWaitMs());

//==============================================================================
/**
    The built Pavoline program, started as a child process on the current
    (virtual) display, with the X tools to find, inspect and close its window.
*/
class AppProcess
{
public:
    /** Starts the program with the given working directory. */
    explicit AppProcess (const juce::File& workingDirectory);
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
