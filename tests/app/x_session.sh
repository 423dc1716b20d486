#!/bin/sh
# Runs a command on a virtual X display of its own (Xvfb), with openbox as the window manager
# when asked, on a screen of the given size (1280x1024 by default):
#   x_session.sh [--openbox] [--screen WxH] command [args...]
# Exits 77, which CTest counts as skipped, when no X server can be started here.
set -u
wm=""
screen=1280x1024
if [ "${1:-}" = --openbox ]; then wm=openbox; shift; fi
if [ "${1:-}" = --screen ]; then screen=$2; shift 2; fi

if [ "${1:-}" = --inside ]; then
    shift
    : >"$SYLKE_X_STARTED"
    wm_pid=""
    if [ -n "$wm" ]; then
        openbox --sm-disable >/dev/null 2>&1 &
        wm_pid=$!
        # The window manager is up once it has claimed the root window.
        tries=0
        until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
            tries=$((tries + 1))
            [ $tries -gt 100 ] && { echo "openbox did not start"; kill "$wm_pid"; exit 1; }
            sleep 0.05
        done
    fi
    QT_QPA_PLATFORM=xcb "$@"
    status=$?
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    exit $status
fi

for tool in xvfb-run Xvfb xdotool xprop ${wm}; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed, so no X session can be run (scripts/install-deps.sh installs it)"
        exit 77
    fi
done
started=$(mktemp -u)  # made by the session once the display is up
trap 'rm -f "$started"' EXIT
SYLKE_X_STARTED="$started" xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" \
    sh "$0" ${wm:+--openbox} --inside "$@"
status=$?
if [ ! -e "$started" ]; then
    echo "SKIPPED: no X server could be started here (Xvfb failed)"
    exit 77
fi
exit $status
