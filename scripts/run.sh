#!/usr/bin/env bash
# Builds Pavoline and starts it. Without a display it starts the program on a
# virtual X server, saves a screenshot of its window, prints the screenshot's
# path and keeps the program running until interrupted (Ctrl+C).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset default
cmake --build --preset default -j "$(nproc)" --target Pavoline

app=$(pwd)/build/default/Pavoline_artefacts/RelWithDebInfo/Pavoline

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$app"
fi

shot=${PAVOLINE_SCREENSHOT:-$(pwd)/build/pavoline-screenshot.png}

exec scripts/with-display.sh bash -c '
    app=$1; shot=$2
    "$app" &
    pid=$!
    trap "kill $pid 2>/dev/null; wait $pid 2>/dev/null" INT TERM EXIT
    window=$(timeout 20 xdotool search --sync --name "^Pavoline$" | head -n1)
    if [ -z "$window" ]; then
        echo "The Pavoline window did not appear." >&2
        exit 1
    fi
    sleep 1
    import -window "$window" "$shot"
    echo "Pavoline is running on a virtual display ($DISPLAY)."
    echo "Screenshot of its window: $shot"
    echo "Press Ctrl+C to stop it."
    wait $pid
' run-pavoline "$app" "$shot"
