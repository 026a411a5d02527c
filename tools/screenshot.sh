#!/usr/bin/env bash
# Takes a screenshot of the program as a person sees it on a desktop: on a private X server of
# 1366 x 768 under a window manager (openbox), driven by keyboard as a person could.
#
#   tools/screenshot.sh [OUTPUT.png] [SCALE] [SCENE]
#
#   OUTPUT  default docs/screenshot.png (which is the window scene at scale 1)
#   SCALE   QT_SCALE_FACTOR, default 1
#   SCENE   window: the sample archive open, its third row selected, cropped to the window
#                   (the default)
#           dialog: the whole screen with the Open dialog up
#           report: the whole screen with the failure report for a typed name of a missing file
set -euo pipefail
if [ -z "${QUELLBRAND_PRIVATE_X:-}" ]; then
    output=$(realpath -m "${1:-$(dirname "$0")/../docs/screenshot.png}")
    exec "$(dirname "$0")/on_private_x.sh" --wm "$0" "$output" "${@:2}"
fi
output=$1
scale=${2:-1}
scene=${3:-window}
cd "$(dirname "$0")/.."
program=${QUELLBRAND:-build/app/quellbrand}
[ -x "$program" ] || { echo "build the program first (make build)"; exit 1; }
case $scene in window | dialog | report) ;; *) echo "unknown scene: $scene"; exit 2 ;; esac

work=$(mktemp -d)
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$program" >"$work/app.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
window=$(xdotool search --sync --onlyvisible --name '^Quellbrand$' | head -n 1)
sleep 0.5
# The list has the focus first; Tab goes to Open. By keyboard, since at a large scale the buttons
# lie below the bottom of the screen.
xdotool key Tab space
sleep 1
case $scene in
report)
    xdotool type --delay 2 "$PWD/samples/no-such-archive.CDF"
    xdotool key Return
    sleep 1
    ;;
window)
    xdotool type --delay 2 "$PWD/samples/sample.CDF"
    xdotool key Return
    sleep 1
    # The load disabled the buttons, which passed the focus on to the list: down to the third row.
    xdotool key Down Down Down
    sleep 0.5
    ;;
esac

mkdir -p "$(dirname "$output")"
import -window root -depth 8 "$work/screen.png"
if [ "$scene" = window ]; then
    info=$(xwininfo -id "$window")
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    convert "$work/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$output"
    echo "wrote $output (${w}x${h})"
else
    cp "$work/screen.png" "$output"
    echo "wrote $output (the whole screen)"
fi
