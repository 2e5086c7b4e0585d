#!/usr/bin/env bash
# Runs a command with a private virtual X server and a small window manager,
# so that windows get real decorations and can be closed as a user closes them.
# Usage: with-display.sh COMMAND [ARGS...]
set -euo pipefail

workdir=$(mktemp -d)
cleanup()
{
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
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

set +e
"$@"
status=$?
set -e
exit $status
