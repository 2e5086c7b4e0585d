#pragma once

#include <juce_core/juce_core.h>

namespace FileAccess::detail
{
    /** Takes an exclusive lock on the open file, of both kinds that programs take:
        flock (as flock(1) does) and a record lock over the whole file (as fcntl and
        lockf take), so that two saves, or a save and another program that locks the
        file, never write it at once.

        The record lock belongs to the open file, as flock does, so that a network
        file system that carries out flock as a record lock (NFS) sees one owner and
        no conflict; on an SMB share flock alone is taken.

        Another holder is waited for at most waitMs, counted from waitStart (a
        millisecond counter reading), so that the window is not held up for long.
        Returns 0, EWOULDBLOCK when the lock stayed taken, or another error; a file
        system that has no locks is written without.
    */
    int lockExclusively (int file, juce::uint32 waitStart, int waitMs);

    /** Waits a moment before another try at a file that another program holds (its
        lock, or a lease on it); false, at once, where waitMs have passed since
        waitStart (a millisecond counter reading).
    */
    bool waitForAnotherTry (juce::uint32 waitStart, int waitMs);
}
