#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    What the X server itself knows, asked through a connection of the test's own, so
    that nothing waits for the framework's event handling or depends on what it has
    seen so far. The framework's idea of a window can lag behind the server's, or
    miss a change altogether; these say which of the two is out of step.
*/
namespace XDisplayState
{
    /** A window of this process as the server has it. */
    struct Window
    {
        bool viewable = false;                  // mapped, and every parent mapped too
        juce::Rectangle<int> screenBounds;      // in the framework's screen coordinates
    };

    Window getWindow (const juce::ComponentPeer& peer);

    /** Sends the peer's window an event that the framework ignores, so that its connection
        has something to read. The framework handles X events only when there are bytes to
        read on its connection; an event that arrived while one of its own requests waited
        for a reply outside that handler (a timer's, say) is taken in with the reply and
        waits until something else arrives. Until then the framework can keep a position
        that the window manager has long changed.
    */
    void wakeUp (const juce::ComponentPeer& peer);

    /** Lines that describe the peer's window: its map state, where it is on the screen and
        whether a window manager has taken charge of it; the size hints it gives the window
        manager (WM_NORMAL_HINTS: which are set, the position and size in them, the limits);
        and the frame that holds it: the window manager's window, its map state, where it
        is and the border the window manager reports. The peer may be null. Only reads, so
        a test can go on afterwards.
    */
    juce::StringArray describeWindow (const juce::ComponentPeer* peer);

    /** Lines that describe the pointer (where the server has it, the window under it and
        the buttons held), whether another client holds a pointer or keyboard grab, the
        input focus, and the peer's window as describeWindow() does. The peer may be null.

        Checking for a grab briefly takes one and lets it go again, which sends crossing
        and focus events: use it to explain a failure, not while a test still runs.
    */
    juce::StringArray describe (const juce::ComponentPeer* peer);
}
