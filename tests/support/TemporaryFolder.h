#pragma once

#include <juce_core/juce_core.h>

#include <string>

//==============================================================================
/**
    A new, empty folder in the system's temporary directory, made for one test
    and deleted with everything in it when this object goes.

    The folder is created in one step under a name nobody else holds (mkdtemp),
    so tests that run at the same moment, in this process or in others, never
    share one.
*/
class TemporaryFolder
{
public:
    /** The folder's name starts with the prefix and ends in six random characters. */
    explicit TemporaryFolder (const juce::String& prefix = "pavoline-test");

    /** Deletes the folder and everything in it, also where a test took rights away. */
    ~TemporaryFolder();

    const juce::File& getFolder() const noexcept    { return folder; }
    std::string getPath() const                     { return folder.getFullPathName().toStdString(); }

    /** Lets every user into the folder (mkdtemp makes it private), for tests that act
        as another user in it. */
    void openToEveryone() const;

    /** The names of everything in the folder, sorted: shows a stray temporary file. */
    juce::StringArray getFileNames() const;

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

/** Sets and clears inode flags (such as FS_APPEND_FL) of a file or folder; 0 or the
    error. Only root may change the append-only and immutable flags.
*/
int changeInodeFlags (const std::string& path, int flagsToSet, int flagsToClear);
