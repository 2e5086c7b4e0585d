#pragma once

#include "Watchdog.h"

#include <memory>
#include <string>

//==============================================================================
/**
    A named pipe (mkfifo) that no one writes to: opening it for reading the
    ordinary way waits for a writer for good. Once the time is up, a watchdog
    keeps opening and closing its write end, so that a reader stuck in open()
    or read() comes back with an empty file and the test fails instead of hanging.
*/
class NamedPipe
{
public:
    NamedPipe (const std::string& pathToCreate, int timeoutMs);
    ~NamedPipe();

    bool isValid() const noexcept                   { return valid; }
    const std::string& getPath() const noexcept     { return path; }

    /** True when the reader had to be rescued: it waited until the time was up. */
    bool wasRescued() const noexcept                { return watchdog != nullptr && watchdog->hasFired(); }

private:
    std::string path;
    bool valid = false;
    std::unique_ptr<Watchdog> watchdog;
};

//==============================================================================
/**
    A pseudo-terminal whose terminal end (/dev/pts/N) no one writes to: reading it
    waits for input for good. Once the time is up, a watchdog hangs it up by
    closing the other end, so that a stuck reader comes back.
*/
class PseudoTerminal
{
public:
    explicit PseudoTerminal (int timeoutMs);
    ~PseudoTerminal();

    bool isValid() const noexcept                   { return ! path.empty(); }
    const std::string& getPath() const noexcept     { return path; }
    bool wasRescued() const noexcept                { return watchdog != nullptr && watchdog->hasFired(); }

private:
    std::atomic<int> controller { -1 };
    std::string path;
    std::unique_ptr<Watchdog> watchdog;
};
