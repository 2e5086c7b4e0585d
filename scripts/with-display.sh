#!/usr/bin/env bash
# Runs a command with a private virtual X server and a small window manager,
# so that windows get real decorations and can be closed as a user closes them.
# Usage: with-display.sh COMMAND [ARGS...]
set -euo pipefail

workdir=$(mktemp -d)
cleanup()
{
    [ -n "${probe_pid:-}" ] && kill "$probe_pid" 2>/dev/null || true
    # A test may have stopped the window manager (see tests/support/WindowManagerPause.h).
    [ -n "${wm_pid:-}" ] && { kill -CONT "$wm_pid"; kill "$wm_pid"; } 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

exec 3>"$workdir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!

# A busy machine can take a while to start the server; waiting costs nothing once it is up.
for _ in $(seq 1 600); do
    [ -s "$workdir/display" ] && break
    sleep 0.05
done

if [ ! -s "$workdir/display" ]; then
    echo "with-display: Xvfb did not start" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
fi

export DISPLAY=":$(head -n1 "$workdir/display")"
unset WAYLAND_DISPLAY

openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
wm_pid=$!

# Wait until the window manager owns the screen: without it windows cannot be closed
# as a user closes them.
wm_ready=
for _ in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        wm_ready=1
        break
    fi
    sleep 0.05
done

if [ -z "$wm_ready" ]; then
    echo "with-display: the window manager did not start" >&2
    cat "$workdir/openbox.log" >&2
    exit 1
fi

# Owning the screen is not yet handling it. Openbox says it is there before its start-up
# is over, and a request that reaches it in between (a window being moved or mapped) can
# be read and put aside, to be handled only when the next event wakes it up. A program
# that shows its window in that moment finds it unmapped, without a frame and out of the
# pointer's reach for as long as nothing else happens on the display. So show a window
# of our own and wait until the window manager lists it, changing a root property on
# every round to wake it up: once it lists a window, its event loop is running. The
# window is closed again before the command starts.
xev -name pavoline-display-check -geometry 20x20+0+0 >/dev/null 2>&1 &
probe_pid=$!

has_clients()
{
    xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "# 0x"
}

wm_ready=
for round in $(seq 1 600); do
    if has_clients; then
        wm_ready=1
        break
    fi
    xprop -root -f _PAVOLINE_WAKE_UP 32c -set _PAVOLINE_WAKE_UP "$round" 2>/dev/null || true
    sleep 0.05
done

kill "$probe_pid" 2>/dev/null || true
wait "$probe_pid" 2>/dev/null || true
probe_pid=
xprop -root -remove _PAVOLINE_WAKE_UP 2>/dev/null || true

if [ -z "$wm_ready" ]; then
    echo "with-display: the window manager never took charge of a window" >&2
    cat "$workdir/openbox.log" >&2
    exit 1
fi

for _ in $(seq 1 600); do
    has_clients || break
    sleep 0.05
done

# The window manager is this display's own: a test may stop it for a moment to show how
# the program copes with a window manager that a busy machine holds up.
export PAVOLINE_WINDOW_MANAGER_PID=$wm_pid

set +e
"$@"
status=$?
set -e
exit $status
