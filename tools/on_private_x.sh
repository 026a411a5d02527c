#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) of its own, optionally under a window manager, and
# ends both after it; the command's exit status is this script's. The real-window check, the
# screenshots and the benchmark all start X this one way.
#
#   tools/on_private_x.sh [--wm] [--screen WIDTHxHEIGHT] COMMAND [ARG...]
#
#   --wm       openbox manages the windows, as on a desktop
#   --screen   the screen's size; default 1366x768, a common laptop screen
#
# Xvfb picks a free display itself (-displayfd), so runs side by side never race for one. The
# command finds DISPLAY set and QUELLBRAND_PRIVATE_X=1. Exits 77, CTest's "skipped", when Xvfb,
# or openbox for --wm, is not installed.
set -euo pipefail
wm=no
screen=1366x768
while [ $# -gt 0 ]; do
    case $1 in
    --wm) wm=yes; shift ;;
    --screen) screen=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--wm] [--screen WIDTHxHEIGHT] COMMAND [ARG...]" >&2; exit 2; }
tools=(Xvfb xprop)
[ "$wm" = no ] || tools+=(openbox)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    stop_x
    rm -rf "$work"
}
trap cleanup EXIT

stop_x() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}

# Starts Xvfb and, with --wm, openbox; 1 when either did not come up.
start_x() {
    rm -f "$work/display"
    # Xvfb writes its display number once it takes connections.
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=("$!")
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        kill -0 "${pids[0]}" 2>/dev/null || return 1
        sleep 0.05
    done
    [ -s "$work/display" ] || return 1
    export DISPLAY=":$(head -n 1 "$work/display")"
    [ "$wm" = yes ] || return 0
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=("$!")
    # A window manager announces itself on the root window once it manages windows.
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.05
    done
    return 1
}

# On a loaded machine a server now and then dies while it starts; try it again a few times.
started=no
for _ in 1 2 3; do
    if start_x; then
        started=yes
        break
    fi
    stop_x
done
if [ "$started" = no ]; then
    echo "the private X server did not start" >&2
    cat "$work/xvfb.log" "$work/openbox.log" 2>/dev/null >&2
    exit 1
fi
export QUELLBRAND_PRIVATE_X=1

set +e
"$@"
status=$?
set -e
exit "$status"
