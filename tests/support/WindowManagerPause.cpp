#include "WindowManagerPause.h"
#include "TestTiming.h"

#include <csignal>
#include <poll.h>
#include <unistd.h>

// After the framework's headers: Xlib's macros (None, Bool, Status...) would clash with them.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace
{
    /** Waits until the process has come to a stop: a signal only asks it to. */
    void waitUntilStopped (pid_t process)
    {
        const auto statFile = juce::File ("/proc/" + juce::String (process) + "/stat");

        for (int attempt = 0; attempt < 10000; ++attempt)
        {
            // The state follows the command name, which is in parentheses.
            const auto stat = statFile.loadFileAsString();
            const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();

            if (state.startsWithChar ('T') || state.startsWithChar ('t'))
                return;

            ::usleep (100);
        }
    }
}

WindowManagerPause::WindowManagerPause()
    : windowManager ((pid_t) juce::SystemStats::getEnvironmentVariable ("PAVOLINE_WINDOW_MANAGER_PID", {}).getIntValue())
{
    if (windowManager <= 0)
        return;

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    // Watching starts before the constructor returns, so no window shown afterwards is missed.
    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XSync (display, False);

    watcher = std::thread ([this, display] { watch (display); });
}

WindowManagerPause::~WindowManagerPause()
{
    shouldExit = true;

    if (watcher.joinable())
        watcher.join();

    resume();
}

bool WindowManagerPause::isStopped() const
{
    const std::scoped_lock guard (lock);
    return stopped && ! resumed;
}

bool WindowManagerPause::hasBeenStopped() const
{
    const std::scoped_lock guard (lock);
    return stopped;
}

void WindowManagerPause::resume()
{
    const std::scoped_lock guard (lock);

    if (stopped && ! resumed)
        ::kill (windowManager, SIGCONT);

    resumed = true;
}

void WindowManagerPause::watch (void* opaqueDisplay)
{
    auto* display = static_cast<Display*> (opaqueDisplay);
    const auto root = DefaultRootWindow (display);
    const auto wakeUpAtom = XInternAtom (display, "_PAVOLINE_TEST_WAKE_UP", False);
    ::Window framed = 0;

    while (! shouldExit && framed == 0)
    {
        if (XPending (display) == 0)
        {
            pollfd connection { ConnectionNumber (display), POLLIN, 0 };
            ::poll (&connection, 1, 20);
            continue;
        }

        XEvent event {};
        XNextEvent (display, &event);

        if (event.type != ReparentNotify || event.xreparent.parent == root)
            continue;

        // The window manager reparents a window into its frame while it holds the server,
        // and sends the request that lets go of the server along with it; a couple of
        // requests later it puts the frame in its place. So it is stopped at once, without
        // a request of ours in between that it could overtake.
        const std::scoped_lock guard (lock);

        if (! resumed && ::kill (windowManager, SIGSTOP) == 0)
        {
            stopped = true;
            letGo = std::make_unique<Watchdog> (scaledMs (15000), [this] (const std::atomic<bool>&) { resume(); });
            waitUntilStopped (windowManager);
        }

        framed = event.xreparent.window;
    }

    // While the window manager stands still, the window keeps getting an event that the
    // framework ignores, so that the framework handles at once what it has already been
    // sent, as it does when other events keep coming.
    while (! shouldExit && isStopped())
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = framed;
        event.xclient.message_type = wakeUpAtom;
        event.xclient.format = 32;

        XSendEvent (display, framed, False, NoEventMask, &event);
        XFlush (display);
        ::usleep (2000);
    }

    XCloseDisplay (display);
}
