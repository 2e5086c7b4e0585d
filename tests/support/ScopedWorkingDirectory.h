#pragma once

#include "TemporaryFolder.h"

//==============================================================================
/**
    A fresh temporary folder made the current working directory for as long as this
    object lives; the previous working directory comes back and the folder is deleted
    when it goes. The program reads and writes its settings file in the working
    directory, so every test that builds the main panel runs in one of these.
*/
class ScopedWorkingDirectory
{
public:
    ScopedWorkingDirectory()
        : previous (juce::File::getCurrentWorkingDirectory())
    {
        temporary.getFolder().setAsCurrentWorkingDirectory();
    }

    ~ScopedWorkingDirectory()
    {
        previous.setAsCurrentWorkingDirectory();
    }

    const juce::File& getFolder() const noexcept    { return temporary.getFolder(); }

    /** The names of everything in the folder, sorted: shows a stray temporary file. */
    juce::StringArray getFileNames() const          { return temporary.getFileNames(); }

private:
    TemporaryFolder temporary;
    juce::File previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedWorkingDirectory)
};
