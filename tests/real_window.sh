#!/usr/bin/env bash
# Starts the program in a real X server (Xvfb, Qt's xcb platform) and checks from outside, with
# X tools, what a user would see: the title, the client size, the background colour beside the
# controls, and that the window goes away soon after it is asked to close.
#
#   real_window.sh QUELLBRAND CLOSE_WINDOW
set -u
program=$1
closer=$2
for tool in Xvfb xdotool xwininfo import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
display=""
for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

failures=0
check() { # what, expected, actual
    if [ "$2" = "$3" ]; then echo "ok: $1 is $3"; else echo "FAIL: $1 is '$3', expected '$2'"; failures=$((failures + 1)); fi
}

QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Quellbrand$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window appeared"; cat "$work/app.log"; exit 1; }
sleep 0.5 # the first frame

check "the title" "Quellbrand" "$(xdotool getwindowname "$window")"
info=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
check "the client size" "341x409" "${width}x${height}"

import -window root -depth 8 "$work/screen.png"
# Points of the window that no control covers: the margins beside and below the group boxes.
for point in "3,3" "336,160" "4,405" "170,405" "337,405"; do
    px=$((x + ${point%,*}))
    py=$((y + ${point#*,}))
    colour=$(convert "$work/screen.png" -format "%[pixel:p{$px,$py}]" info:)
    check "the background at $point" "srgb(19,68,22)" "$colour"
done

"$closer" "$window"
gone=no
for _ in $(seq 50); do
    kill -0 "$app" 2>/dev/null || { gone=yes; break; }
    sleep 0.1
done
check "the program gone within 5 s of closing" "yes" "$gone"
if [ "$gone" = yes ]; then
    wait "$app"
    check "the exit status" "0" "$?"
    app=""
fi

[ "$failures" -eq 0 ] || { cat "$work/app.log"; exit 1; }
echo "the real window looks as laid out"
