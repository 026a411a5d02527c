#!/usr/bin/env bash
# Takes a screenshot of the window with the sample archive open and a row selected, in a real
# X server (Xvfb), as a user would see it.
#
#   tools/screenshot.sh [OUTPUT.png] [SCALE]     (default docs/screenshot.png, scale 1)
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/screenshot.png}
scale=${2:-1}
program=${QUELLBRAND:-build/app/quellbrand}
[ -x "$program" ] || { echo "build the program first (make build)"; exit 1; }

display=""
for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
work=$(mktemp -d)
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$program" >/dev/null 2>&1 &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Quellbrand$' | head -n 1)
sleep 0.5
info=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
w=$(awk '/Width:/ {print $2}' <<<"$info")
h=$(awk '/Height:/ {print $2}' <<<"$info")
# Without a window manager the keyboard follows the pointer. Click Open (laid out at 67,385);
# the dialog takes a typed path and Return.
xdotool mousemove "$(awk -v x="$x" -v s="$scale" 'BEGIN { print int(x + 67 * s) }')" \
    "$(awk -v y="$y" -v s="$scale" 'BEGIN { print int(y + 385 * s) }')" click 1
sleep 1
xdotool type --delay 2 "$PWD/samples/sample.CDF"
xdotool key Return
sleep 1
# Back over the window, to the list, and down to the third row.
xdotool mousemove "$((x + w / 2))" "$((y + 2))"
xdotool windowfocus "$window" 2>/dev/null || true
sleep 0.2
xdotool key Tab Tab Tab Down Down Down
sleep 0.5

xdotool mousemove 0 0
mkdir -p "$(dirname "$output")"
import -window root -depth 8 "$work/screen.png"
convert "$work/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$output"
echo "wrote $output (${w}x${h})"
