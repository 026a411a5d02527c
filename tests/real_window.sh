#!/usr/bin/env bash
# Starts the program on a private X server under a window manager (openbox), with Qt's xcb
# platform, and checks from outside, with X tools, what a user would see: the title, the window
# class, the icon, the client size, the background colour beside the controls, the frame centred
# on the screen, and that the window goes away soon after it is asked to close. At scale 2 the
# window is taller than the 768-pixel screen: its frame must still start on the screen.
#
#   real_window.sh QUELLBRAND CLOSE_WINDOW
set -u
if [ -z "${QUELLBRAND_PRIVATE_X:-}" ]; then
    exec "$(dirname "$0")/../tools/on_private_x.sh" --wm --screen 1366x768 "$0" "$@"
fi
program=$1
closer=$2
for tool in xdotool xwininfo xprop import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

. "$(dirname "$0")/window_script.sh"
read -r screen_w screen_h < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')


# Starts the program at a scale and sets window, x, y, width, height (the client area) and
# left, right, top, bottom (the frame around it).
start() {
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$1 "$program" >"$work/app.log" 2>&1 &
    app=$!
    window=""
    shown() {
        window=$(xdotool search --onlyvisible --name '^Quellbrand$' 2>/dev/null | head -n 1)
        [ -n "$window" ]
    }
    framed() { xprop -id "$window" _NET_FRAME_EXTENTS | grep -q =; }
    wait_until shown || { echo "FAIL: no window appeared"; cat "$work/app.log"; exit 1; }
    wait_until framed
    sleep 0.5 # placed and drawn
    local info
    info=$(xwininfo -id "$window")
    width=$(awk '/Width:/ {print $2}' <<<"$info")
    height=$(awk '/Height:/ {print $2}' <<<"$info")
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    IFS=', ' read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //')
}

# Asks the window to close, as the close box does, and checks that the program ends cleanly.
close() {
    "$closer" "$window"
    local gone=no
    ended() { ! kill -0 "$app" 2>/dev/null; }
    wait_until ended && gone=yes
    check "the program gone within a minute of closing" "yes" "$gone"
    if [ "$gone" = yes ]; then
        wait "$app"
        check "the exit status" "0" "$?"
        app=""
    fi
}

start 1
check "the title" "Quellbrand" "$(xdotool getwindowname "$window")"
check "the window class" 'WM_CLASS(STRING) = "quellbrand", "Quellbrand"' "$(xprop -id "$window" WM_CLASS)"
icons=$(xprop -id "$window" _NET_WM_ICON | head -c 200)
check "an icon given" "yes" "$([[ $icons == *"Icon ("* ]] && echo yes || echo no)"
check "the client size" "341x409" "${width}x${height}"
frame_w=$((left + width + right))
frame_h=$((top + height + bottom))
# Centred to the pixel, whichever way the odd pixel falls.
check "the frame's left edge" "$(((screen_w - frame_w) / 2))" "$((x - left))"
check "the frame's top edge" "$(((screen_h - frame_h) / 2))" "$((y - top))"
import -window root -depth 8 "$work/screen.png"
# Points of the window that no control covers: the margins beside and below the group boxes.
for point in "3,3" "336,160" "4,405" "170,405" "337,405"; do
    px=$((x + ${point%,*}))
    py=$((y + ${point#*,}))
    colour=$(convert "$work/screen.png" -format "%[pixel:p{$px,$py}]" info:)
    check "the background at $point" "srgb(19,68,22)" "$colour"
done
close

# Twice the size: taller than the screen, so the frame starts at its top, the title bar on it.
start 2
check "the client size at scale 2" "682x818" "${width}x${height}"
check "the frame's top edge at scale 2" "0" "$((y - top))"
check "the frame's left edge at scale 2" "$(((screen_w - left - width - right) / 2))" "$((x - left))"
close

[ "$failures" -eq 0 ] || { cat "$work/app.log"; exit 1; }
echo "the real window looks as laid out and stands on the screen"
