#pragma once

#include <juce_core/juce_core.h>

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
        folder.createDirectory();
        folder.setAsCurrentWorkingDirectory();
    }

    ~ScopedWorkingDirectory()
    {
        previous.setAsCurrentWorkingDirectory();
        folder.deleteRecursively();
    }

    const juce::File& getFolder() const noexcept    { return folder; }

    /** The names of everything in the folder, sorted: shows a stray temporary file. */
    juce::StringArray getFileNames() const
    {
        juce::StringArray names;

        for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

private:
    juce::File folder = juce::File::createTempFile ("pavoline-test");
    juce::File previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedWorkingDirectory)
};
