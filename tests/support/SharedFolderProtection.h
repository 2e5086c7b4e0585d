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
    - before the first change, each level found and the level set instead are
      written to a record in /run/pavoline-tests, which the object holds locked
      while it lives;
    - on SIGINT, SIGTERM, SIGHUP and SIGQUIT the old levels come back and the record
      goes, before the process ends on the signal as it would have; a signal that the
      process ignored when the object came (as under nohup) stays ignored;
    - a run that was killed outright leaves the record, unlocked: the next test
      process (see restoreLeftByAStoppedRun) or the next object puts the levels
      back and removes it, unless the machine has started again since, which put
      them back itself.

    Whichever of these puts a level back does so only where it still is the level
    that the run set: a level that someone has changed since, by hand, say, is
    theirs and stays as it is. A record of an earlier version, which kept only the
    levels found, is removed without a change; what it held is written to stderr.

    The places (the record's folder and the two settings) are the machine's unless
    given: a test can give files of its own, which need no root.

    Only one object at a time may live in a process; objects in other processes
    wait for each other.
*/
class SharedFolderProtection
{
public:
    /** Where the two settings are, and the folder of the record that keeps their old
        levels: the machine's, or files of a test's own that stand in for them.
    */
    struct Places
    {
        std::string recordFolder;
        std::string linksSetting;
        std::string regularFilesSetting;
    };

    /** /run/pavoline-tests, /proc/sys/fs/protected_symlinks and
        /proc/sys/fs/protected_regular: only root may change these.
    */
    static Places getMachinePlaces();

    SharedFolderProtection (int linkLevel, int regularFileLevel);
    SharedFolderProtection (const Places& places, int linkLevel, int regularFileLevel);
    ~SharedFolderProtection();

    /** Why the levels could not be set, or nothing where they are. */
    const std::string& getProblem() const noexcept  { return problem; }

    /** Gives back the levels that a stopped run left changed, where its record is
        here and no living process holds it, and nobody has changed them since;
        quick where there is none.
    */
    static void restoreLeftByAStoppedRun (const Places& places = getMachinePlaces());

private:
    struct Setting
    {
        std::string path, foundValue, setValue;
    };

    std::string recordPath;
    std::vector<Setting> changed;
    std::string problem;
    int lock = -1;

    JUCE_DECLARE_NON_COPYABLE (SharedFolderProtection)
};
