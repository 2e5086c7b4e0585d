#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

//==============================================================================
/**
    Sets the system's protections for shared folders, fs.protected_symlinks and
    fs.protected_regular, to the given levels for as long as it lives, where this
    process may (as root); the old levels come back when it goes.

    These settings are the whole machine's, so a test run that stops while they are
    changed must not leave them changed:
    - before the first change, the levels found are written to a record in
      /run/pavoline-tests, which the object holds locked while it lives;
    - on SIGINT and SIGTERM the old levels come back and the record goes, before the
      process ends on the signal as it would have;
    - a run that was killed outright leaves the record, unlocked: the next test
      process (see restoreLeftByAStoppedRun) or the next object puts the levels
      back and removes it, unless the machine has started again since, which put
      them back itself.

    Only one object at a time may live in a process; objects in other processes
    wait for each other.
*/
class SharedFolderProtection
{
public:
    SharedFolderProtection (int linkLevel, int regularFileLevel);
    ~SharedFolderProtection();

    /** Why the levels could not be set, or nothing where they are. */
    const std::string& getProblem() const noexcept  { return problem; }

    /** Gives back the levels that a stopped run left changed, where its record is
        here and no living process holds it; quick where there is none.
    */
    static void restoreLeftByAStoppedRun();

private:
    struct Setting
    {
        const char* path;
        std::string oldValue;
    };

    std::vector<Setting> changed;
    std::string problem;
    int lock = -1;

    JUCE_DECLARE_NON_COPYABLE (SharedFolderProtection)
};
