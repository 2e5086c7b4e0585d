#include "AppProcess.h"

juce::String runCommand (const juce::StringArray& arguments, int timeoutMs)
{
    juce::ChildProcess child;

    if (! child.start (arguments, juce::ChildProcess::wantStdOut))
        return {};

    auto output = child.readAllProcessOutput();

    if (! child.waitForProcessToFinish (timeoutMs))
        child.kill();

    return output;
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
