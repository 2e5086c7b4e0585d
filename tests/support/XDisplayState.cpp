#include "XDisplayState.h"

#include <memory>

// After the framework's headers: Xlib's macros (None, Bool, Status...) would clash with them.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace
{
    struct DisplayCloser
    {
        void operator() (Display* d) const      { XCloseDisplay (d); }
    };

    using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

    DisplayConnection openDisplay()
    {
        return DisplayConnection (XOpenDisplay (nullptr));
    }

    ::Window getWindowOf (const juce::ComponentPeer& peer)
    {
        return (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    }

    juce::String hex (unsigned long id)
    {
        return "0x" + juce::String::toHexString ((juce::int64) id);
    }

    juce::String describeGrab (int status)
    {
        switch (status)
        {
            case GrabSuccess:       return "free";
            case AlreadyGrabbed:    return "HELD BY ANOTHER CLIENT";
            case GrabFrozen:        return "FROZEN BY ANOTHER CLIENT'S GRAB";
            case GrabNotViewable:   return "not checked (root not viewable)";
            case GrabInvalidTime:   return "not checked (invalid time)";
            default:                return "unknown (" + juce::String (status) + ")";
        }
    }

    juce::String describeMapState (int state)
    {
        switch (state)
        {
            case IsViewable:    return "viewable";
            case IsUnviewable:  return "MAPPED BUT UNVIEWABLE (a parent is unmapped)";
            case IsUnmapped:    return "UNMAPPED";
            default:            return "in map state " + juce::String (state);
        }
    }

    /** Whether a window manager has taken charge of the window: it then sets WM_STATE. */
    bool hasWindowManagerState (Display* display, ::Window window)
    {
        const auto wmState = XInternAtom (display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        const auto found = XGetWindowProperty (display, window, wmState, 0, 2, False, wmState, &type, &format,
                                               &numItems, &bytesAfter, &data) == Success
                             && type == wmState && numItems > 0;

        if (data != nullptr)
            XFree (data);

        return found;
    }

    ::Window getParent (Display* display, ::Window window)
    {
        ::Window root = 0, parent = 0, * children = nullptr;
        unsigned int numChildren = 0;

        if (! XQueryTree (display, window, &root, &parent, &children, &numChildren))
            return 0;

        if (children != nullptr)
            XFree (children);

        return parent;
    }

    juce::String describePointer (Display* display, ::Window root, ::Window peerWindow)
    {
        ::Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;

        if (! XQueryPointer (display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
            return "X server: the pointer is on another screen";

        // The deepest window under the pointer is the one that gets its events.
        auto deepest = root;

        for (auto next = child; next != 0;)
        {
            deepest = next;

            if (! XQueryPointer (display, deepest, &rootReturn, &next, &rootX, &rootY, &winX, &winY, &mask))
                break;
        }

        juce::String text;
        text << "X server: pointer at (" << rootX << ", " << rootY << ") over window " << hex (deepest);

        if (deepest == peerWindow)  text << " (the component's window)";
        else if (deepest == root)   text << " (the root: no window there)";
        else                        text << " (NOT the component's window)";

        const auto buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
        text << ", buttons " << (buttons == 0 ? juce::String ("up") : "HELD (state " + hex (mask) + ")");
        return text;
    }

    juce::String describeGrabsAndFocus (Display* display, ::Window root, ::Window peerWindow)
    {
        // Another client's active grab takes the pointer's or the keys' events from every
        // other window; trying to take one ourselves is the only way to find out.
        const auto pointerGrab = XGrabPointer (display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                               0, 0, CurrentTime);

        if (pointerGrab == GrabSuccess)
            XUngrabPointer (display, CurrentTime);

        const auto keyboardGrab = XGrabKeyboard (display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);

        if (keyboardGrab == GrabSuccess)
            XUngrabKeyboard (display, CurrentTime);

        XSync (display, False);

        ::Window focus = 0;
        int revertTo = 0;
        XGetInputFocus (display, &focus, &revertTo);

        return "X server: pointer grab " + describeGrab (pointerGrab) + ", keyboard grab " + describeGrab (keyboardGrab)
                 + ", input focus on " + hex (focus) + (focus == peerWindow ? " (the component's window)" : "");
    }

    /** A window's map state, its place on the screen in the server's pixels, and what holds it. */
    struct ServerWindow
    {
        int mapState = IsUnmapped;
        juce::Rectangle<int> screenBounds;
        ::Window parent = 0;
    };

    bool readWindow (Display* display, ::Window root, ::Window window, ServerWindow& state)
    {
        XWindowAttributes attributes {};

        if (window == 0 || ! XGetWindowAttributes (display, window, &attributes))
            return false;

        int screenX = 0, screenY = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, root, 0, 0, &screenX, &screenY, &child);

        state.mapState = attributes.map_state;
        state.screenBounds = { screenX, screenY, attributes.width, attributes.height };
        state.parent = getParent (display, window);
        return true;
    }

    juce::String describeWindow (Display* display, ::Window root, ::Window window)
    {
        ServerWindow state;

        if (! readWindow (display, root, window, state))
            return "X server: window " + hex (window) + " does not exist";

        juce::String text;
        text << "X server: window " << hex (window) << " " << describeMapState (state.mapState)
             << " at " << state.screenBounds.toString()
             << " on the screen, in " << (state.parent == root ? juce::String ("the root (no frame)") : "frame " + hex (state.parent))
             << ", " << (hasWindowManagerState (display, window) ? "managed by the window manager"
                                                                 : "NOT MANAGED BY THE WINDOW MANAGER (no WM_STATE)");
        return text;
    }
}

namespace XDisplayState
{
    Window getWindow (const juce::ComponentPeer& peer)
    {
        Window state;
        const auto display = openDisplay();

        if (display == nullptr)
            return state;

        const auto root = DefaultRootWindow (display.get());
        ServerWindow server;

        if (! readWindow (display.get(), root, getWindowOf (peer), server))
            return state;

        state.exists = true;
        state.viewable = server.mapState == IsViewable;
        state.framed = server.parent != root;
        state.screenBounds = juce::Desktop::getInstance().getDisplays().physicalToLogical (server.screenBounds);
        return state;
    }

    void wakeUp (const juce::ComponentPeer& peer)
    {
        const auto display = openDisplay();
        const auto window = getWindowOf (peer);

        if (display == nullptr || window == 0)
            return;

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display.get(), "_PAVOLINE_TEST_WAKE_UP", False);
        event.xclient.format = 32;

        XSendEvent (display.get(), window, False, NoEventMask, &event);
        XSync (display.get(), False);
    }

    juce::StringArray describe (const juce::ComponentPeer* peer)
    {
        juce::StringArray lines;
        const auto display = openDisplay();

        if (display == nullptr)
        {
            lines.add ("X server: no connection to display \"" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) + "\"");
            return lines;
        }

        const auto root = DefaultRootWindow (display.get());
        const auto window = peer != nullptr ? getWindowOf (*peer) : ::Window (0);

        lines.add (describePointer (display.get(), root, window));
        lines.add (describeGrabsAndFocus (display.get(), root, window));
        lines.add (window != 0 ? describeWindow (display.get(), root, window)
                               : juce::String ("X server: the component has no window"));
        return lines;
    }
}
