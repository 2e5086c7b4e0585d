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

for _ in $(seq 1 100); do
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

# Wait until the window manager owns the screen.
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
done

set +e
"$@"
status=$?
set -e
exit $status
