#pragma once

#include <juce_core/juce_core.h>

#include "Watchdog.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

//==============================================================================
/**
    Stops the display's window manager right after it has taken the first window shown
    meanwhile into a frame, and lets it go on again when resume() is called or this object
    goes. On a test's own display, the window is the test's.

    That is where a window manager that a busy machine holds up can stand: it has
    reparented the window into a new frame and let go of the server, but not yet moved
    the frame into its place, so the window is at the frame's first corner for a while.
    Meanwhile the window gets an event that the framework ignores every 2 ms, so that the
    framework handles at once what the window manager has sent so far.

    Only a window manager that scripts/with-display.sh started for this process is ever
    stopped (it names its process in PAVOLINE_WINDOW_MANAGER_PID); on any other display
    isAvailable() is false and nothing is watched. A window manager that gets the frame
    into place before it can be stopped leaves nothing to see, as on an idle machine.

    A window manager stopped while it still holds the server would hold up every other
    client of the display, the test among them, which then could never resume it: it is
    let go of by itself once it has stood still for far longer than any test waits.
*/
class WindowManagerPause
{
public:
    /** Starts watching the display for the first window to be framed. */
    WindowManagerPause();
    ~WindowManagerPause();

    bool isAvailable() const noexcept       { return windowManager > 0 && watcher.joinable(); }

    /** Whether the window manager has been stopped and not yet resumed. */
    bool isStopped() const;

    /** Whether the window manager has been stopped, resumed since or not. */
    bool hasBeenStopped() const;

    /** Lets the window manager go on; from now on it is no longer stopped. */
    void resume();

private:
    void watch (void* display);

    pid_t windowManager = 0;
    std::thread watcher;
    std::atomic<bool> shouldExit { false };
    mutable std::mutex lock;
    bool stopped = false, resumed = false;
    std::unique_ptr<Watchdog> letGo;   // made while it is stopped

    JUCE_DECLARE_NON_COPYABLE (WindowManagerPause)
};
