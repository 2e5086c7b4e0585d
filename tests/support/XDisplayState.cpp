/*
 * Answers questions about this process's windows by asking the X server directly, over a
 * connection that each public function opens and closes on return. Small helpers each read one
 * thing (attributes, parent, a property, the pointer, grabs, size hints) and turn it into a line
 * of text. describeWindowOn joins the window, size-hint and frame lines, and describe puts the
 * pointer and grab lines before them. getWindow returns the same attributes as a struct in the
 * framework's coordinates, and wakeUp only sends one client message.
 */
#include "XDisplayState.h"

#include <memory>
#include <utility>

// After the framework's headers: Xlib's macros (None, Bool, Status...) would clash with them.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace
{
    // Deleter for the connection handle: a failed XOpenDisplay gives null, for which unique_ptr
    // never calls it, so XCloseDisplay only ever sees an open connection.
    struct DisplayCloser
    {
        void operator() (Display* d) const      { XCloseDisplay (d); }
    };

    using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

    DisplayConnection openDisplay()
    {
        // A null name connects to the display named by the DISPLAY variable; the result is null
        // when that fails, which every caller checks first.
        return DisplayConnection (XOpenDisplay (nullptr));
    }

    ::Window getWindowOf (const juce::ComponentPeer& peer)
    {
        // The peer's native handle carries the X window id as a pointer-sized value; it is turned
        // back into the integer id here.
        return (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    }

    juce::String hex (unsigned long id)
    {
        return "0x" + juce::String::toHexString ((juce::int64) id);
    }

    juce::String describeGrab (int status)
    {
        // Only GrabSuccess means the probe got the grab, so nobody else held it; the two
        // capitalised cases are the ones that explain lost input.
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
        // Interned with only_if_exists False, so the atom is created if the server lacks it; the
        // request then names it as the required type as well.
        const auto wmState = XInternAtom (display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        // Asks for at most two 32-bit items; a property of another type, or none at all, fails the
        // type or count test, so only a set WM_STATE counts.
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

        // 0 stands for an unknown parent; callers treat it as the end of a climb toward the root.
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

        // False when the pointer is on another screen than this root's; the coordinates are then
        // not used.
        if (! XQueryPointer (display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
            return "X server: the pointer is on another screen";

        // The deepest window under the pointer is the one that gets its events.
        auto deepest = root;

        // Each query asks the window found so far for its child under the pointer. The loop stops
        // when there is none (0) or a query fails, keeping the last window reached; for example,
        // root, then frame, then window gives deepest = window.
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

        // Only the five button bits count, so modifier bits such as Shift are ignored here, though
        // the HELD text shows the whole mask.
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

        // A grab that succeeded is released at once, so the probe leaves nothing held; a failed
        // one needs no release.
        if (pointerGrab == GrabSuccess)
            XUngrabPointer (display, CurrentTime);

        const auto keyboardGrab = XGrabKeyboard (display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);

        if (keyboardGrab == GrabSuccess)
            XUngrabKeyboard (display, CurrentTime);

        // Waits until the server has handled the ungrab requests before the focus is read.
        XSync (display, False);

        ::Window focus = 0;
        int revertTo = 0;
        XGetInputFocus (display, &focus, &revertTo);

        return "X server: pointer grab " + describeGrab (pointerGrab) + ", keyboard grab " + describeGrab (keyboardGrab)
                 + ", input focus on " + hex (focus) + (focus == peerWindow ? " (the component's window)" : "");
    }

    /** A window's map state and its place on the screen, in the server's pixels. */
    struct ServerWindow
    {
        int mapState = IsUnmapped;
        juce::Rectangle<int> screenBounds;
    };

    bool readWindow (Display* display, ::Window root, ::Window window, ServerWindow& state)
    {
        XWindowAttributes attributes {};

        // A zero id returns false before any request is made; otherwise false when the attribute
        // query fails. Either way the state is left as it was.
        if (window == 0 || ! XGetWindowAttributes (display, window, &attributes))
            return false;

        int screenX = 0, screenY = 0;
        ::Window child = 0;
        // Translating the window's own origin (0, 0) into root coordinates gives its place on the
        // screen, whatever frames lie between.
        XTranslateCoordinates (display, window, root, 0, 0, &screenX, &screenY, &child);

        state.mapState = attributes.map_state;
        state.screenBounds = { screenX, screenY, attributes.width, attributes.height };
        return true;
    }

    juce::String describeSizeHintFlags (long flags)
    {
        static const std::pair<long, const char*> names[] =
        {
            { USPosition, "USPosition" }, { USSize, "USSize" }, { PPosition, "PPosition" }, { PSize, "PSize" },
            { PMinSize, "PMinSize" }, { PMaxSize, "PMaxSize" }, { PResizeInc, "PResizeInc" },
            { PAspect, "PAspect" }, { PBaseSize, "PBaseSize" }, { PWinGravity, "PWinGravity" }
        };

        juce::StringArray set;

        for (const auto& [flag, name] : names)
            if ((flags & flag) != 0)
                set.add (name);

        // For example, flags PPosition|PSize give "PPosition|PSize (0xc)", and flags 0 give "none
        // (0x0)".
        return (set.isEmpty() ? juce::String ("none") : set.joinIntoString ("|")) + " (" + hex ((unsigned long) flags) + ")";
    }

    /** What the window tells the window manager about its place and size. A window manager
        places a window itself when neither position flag is set as it takes the window in. */
    juce::String describeSizeHints (Display* display, ::Window window)
    {
        auto* hints = XAllocSizeHints();

        if (hints == nullptr)
            return "X server: WM_NORMAL_HINTS not read (out of memory)";

        long supplied = 0;
        juce::String text ("X server: WM_NORMAL_HINTS ");

        // Fails when the window has no WM_NORMAL_HINTS property.
        if (! XGetWMNormalHints (display, window, hints, &supplied))
        {
            text << "NOT SET";
        }
        else
        {
            // x, y, width and height are printed whatever the flags say, so they may be values the
            // window never set.
            text << "flags " << describeSizeHintFlags (hints->flags)
                 << ", position (" << hints->x << ", " << hints->y << "), size " << hints->width << " x " << hints->height;

            if ((hints->flags & PMinSize) != 0)     text << ", smallest " << hints->min_width << " x " << hints->min_height;
            if ((hints->flags & PMaxSize) != 0)     text << ", largest " << hints->max_width << " x " << hints->max_height;
            if ((hints->flags & PWinGravity) != 0)  text << ", gravity " << hints->win_gravity;

            if ((hints->flags & (USPosition | PPosition)) == 0)
                text << " (NO POSITION: the window manager chooses one)";
        }

        XFree (hints);
        return text;
    }

    /** The border that the window manager says its frame adds: left, right, top, bottom. */
    juce::String describeFrameExtents (Display* display, ::Window window)
    {
        const auto extents = XInternAtom (display, "_NET_FRAME_EXTENTS", False);
        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        juce::String text ("none reported");

        // Accepted only as exactly four 32-bit cardinals; anything else keeps "none reported".
        if (XGetWindowProperty (display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                &numItems, &bytesAfter, &data) == Success
             && type == XA_CARDINAL && format == 32 && numItems == 4)
        {
            // Xlib returns format-32 property data as an array of long, whatever the size of long,
            // so it is read as long and not as 32-bit ints.
            const auto* values = reinterpret_cast<const long*> (data);
            text = juce::String (values[0]) + ", " + juce::String (values[1]) + ", "
                     + juce::String (values[2]) + ", " + juce::String (values[3]) + " (left, right, top, bottom)";
        }

        if (data != nullptr)
            XFree (data);

        return text;
    }

    /** The window manager's frame: the window's ancestor right below the root. */
    juce::String describeFrame (Display* display, ::Window root, ::Window window)
    {
        const auto parent = getParent (display, window);

        if (parent == 0)
            return "X server: the window's parent is unknown";

        if (parent == root)
            return "X server: NO FRAME: the window is a child of the root";

        auto frame = parent;

        // Climbs one parent at a time while the next one up is neither the root nor unknown. For
        // window, P, F, root: frame becomes P, then F, and stops because F's parent is the root.
        for (auto above = getParent (display, frame); above != root && above != 0; above = getParent (display, frame))
            frame = above;

        ServerWindow state;

        if (! readWindow (display, root, frame, state))
            return "X server: frame " + hex (frame) + " does not exist";

        juce::String text;
        text << "X server: frame " << hex (frame) << " " << describeMapState (state.mapState)
             << " at " << state.screenBounds.toString() << " on the screen";

        // The parent differs from the frame when the window manager nests the window in an inner
        // window of its frame.
        if (parent != frame)
            text << ", holding the window in " << hex (parent);

        // The extents are read from the client window, where the window manager puts
        // _NET_FRAME_EXTENTS, not from the frame.
        text << ", frame extents " << describeFrameExtents (display, window);
        return text;
    }

    /** The window's map state, its place and whether a window manager has taken charge of it,
        its size hints and its frame. */
    juce::StringArray describeWindowOn (Display* display, ::Window root, ::Window window)
    {
        if (window == 0)
            return { "X server: the component has no window" };

        ServerWindow state;

        if (! readWindow (display, root, window, state))
            return { "X server: window " + hex (window) + " does not exist" };

        juce::String text;
        text << "X server: window " << hex (window) << " " << describeMapState (state.mapState)
             << " at " << state.screenBounds.toString() << " on the screen, "
             << (hasWindowManagerState (display, window) ? "managed by the window manager"
                                                         : "NOT MANAGED BY THE WINDOW MANAGER (no WM_STATE)");

        // A missing window gives a single line; otherwise three lines in order: the window, its
        // size hints, its frame.
        return { text, describeSizeHints (display, window), describeFrame (display, root, window) };
    }
}

namespace XDisplayState
{
    Window getWindow (const juce::ComponentPeer& peer)
    {
        // A default Window (not viewable, empty bounds) is returned when there is no connection or
        // the window can't be read.
        Window state;
        const auto display = openDisplay();

        if (display == nullptr)
            return state;

        const auto root = DefaultRootWindow (display.get());
        ServerWindow server;

        if (! readWindow (display.get(), root, getWindowOf (peer), server))
            return state;

        // Viewable is stricter than mapped: it also needs every ancestor to be mapped.
        state.viewable = server.mapState == IsViewable;
        // Server bounds are in physical pixels. For example, on a single display at the origin
        // with scale 2, (200, 100, 800, 600) becomes (100, 50, 400, 300).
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

        // With an empty event mask, the server delivers the event to the client that created the
        // window (the framework's connection), whatever events it selected.
        XSendEvent (display.get(), window, False, NoEventMask, &event);
        // XSync waits until the server has processed the send, so the event is on its way before
        // this connection closes.
        XSync (display.get(), False);
    }

    juce::StringArray describeWindow (const juce::ComponentPeer* peer)
    {
        const auto display = openDisplay();

        if (display == nullptr)
            return { "X server: no connection to display \"" + juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}) + "\"" };

        // A null peer is passed as window 0, which describeWindowOn reports as the component
        // having no window.
        return describeWindowOn (display.get(), DefaultRootWindow (display.get()),
                                 peer != nullptr ? getWindowOf (*peer) : ::Window (0));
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
        lines.addArray (describeWindowOn (display.get(), root, window));
        return lines;
    }
}
