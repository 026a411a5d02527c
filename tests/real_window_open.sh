#!/usr/bin/env bash
# The window as a desktop starts it for a file: "quellbrand ARCHIVE" on a private X server
# under a window manager, with Qt's xcb platform. An archive handed over is listed at once
# (the caption counts its entries, the rows are drawn); a path that names no file shows the
# window and the failure report over it, as Open would. --help, --version and an unknown
# option are answered with no display at all.
#
#   real_window_open.sh QUELLBRAND CLOSE_WINDOW SAMPLE.CDF ENTRIES
set -u
if [ -z "${QUELLBRAND_PRIVATE_X:-}" ]; then
    # Before any X server: the answers that need none.
    program=$1
    failures=0
    for row in "--help:0" "--version:0" "--no-such-option:2"; do
        status=0
        env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "${row%:*}" >/dev/null 2>&1 || status=$?
        if [ "$status" = "${row#*:}" ]; then echo "ok: quellbrand ${row%:*} without a display ends with $status"
        else echo "FAIL: quellbrand ${row%:*} without a display ends with $status, expected ${row#*:}"; failures=1; fi
    done
    [ "$failures" -eq 0 ] || exit 1
    exec "$(dirname "$0")/../tools/on_private_x.sh" --wm "$0" "$@"
fi
program=$1 closer=$2 sample=$3 entries=$4
for tool in xdotool xwininfo import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/window_script.sh"

# Starts the program with the path and waits for count windows named title; sets windows.
start() { # path, title, count
    QT_QPA_PLATFORM=xcb "$program" "$1" >"$work/app.log" 2>&1 &
    app=$!
    windows=""
    shown() {
        windows=$(xdotool search --onlyvisible --name "$1" 2>/dev/null)
        [ "$(wc -w <<<"$windows")" -ge "$2" ]
    }
    wait_until shown "$2" "$3"
    sleep 0.5 # placed
}
stop() {
    for window in $windows; do "$closer" "$window" 2>/dev/null; done
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    app=""
}

# An archive: listed at once. The name column's text is light on the list's black ground.
cp "$sample" "$work/handed over.CDF"
start "$work/handed over.CDF" "^Quellbrand \[$entries files\]$" 1
check "the windows titled 'Quellbrand [$entries files]'" 1 "$(wc -w <<<"$windows")"
if [ -n "$windows" ]; then
    window=$(head -n 1 <<<"$windows")
    eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ {print "x=" $4} /Absolute upper-left Y:/ {print "y=" $4}')"
    # The first row, under the header: its name column holds light pixels once drawn.
    light=0
    first_row_lit() {
        import -window root -depth 8 "$work/listed.png"
        light=$(convert "$work/listed.png" -crop "90x14+$((x + 20))+$((y + 34))" -colorspace Gray \
            -threshold 50% -format "%[fx:mean>0.02?1:0]" info:)
        [ "$light" = 1 ]
    }
    wait_until first_row_lit
    check "text drawn in the first row" 1 "$light"
fi
stop

# No such file: the window as Open leaves it, under the failure report.
start "$work/missing.CDF" '^Quellbrand$' 2
check "the windows titled 'Quellbrand' (the window and the report)" 2 "$(wc -w <<<"$windows")"
stop

[ "$failures" -eq 0 ] || { cat "$work/app.log"; exit 1; }
echo "the window opens what it is handed, as Open does"
