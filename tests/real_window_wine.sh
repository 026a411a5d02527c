#!/usr/bin/env bash
# The Windows window as a person uses it, under Wine on a private X server with a window
# manager: Open through the real open dialog with the sample's path typed, a row selected with
# the mouse, Extract through the real save dialog (the bytes compared), Replace through the open
# dialog (the archive compared), and the failure report for a missing file; then the window
# again at 144 dpi, the sample handed over on the command line. Screenshots of the window at
# 96 and 144 dpi, the dialog and the report are left in SHOTS.
#
#   real_window_wine.sh WINE_RUN QUELLBRAND.EXE SAMPLE.CDF SHOTS
set -u
if [ -z "${QUELLBRAND_PRIVATE_X:-}" ]; then
    exec "$(dirname "$0")/../tools/on_private_x.sh" --wm "$0" "$@"
fi
run=$1 program=$2 sample=$3 shots=$4
for tool in xdotool import cmp winepath; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/window_script.sh"
mkdir -p "$shots"
# Waits for a window whose name matches; prints its id.
await() {
    for _ in $(seq 1 60); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.5
    done
    return 1
}
# Types a path into the dialog that has the focus, then Return.
answer() {
    dialog=$(await "$1") || { echo "FAIL: no $1 dialog"; failures=$((failures + 1)); return 1; }
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    sleep 0.5
    xdotool key ctrl+a
    xdotool type --delay 5 "$2"
    xdotool key Return
    sleep 1.5
}

# The dpi Wine gives the programs it starts from now on, as the display settings set it.
set_dpi() {
    "$run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
if [ -n "${QUELLBRAND_WINE_PREFIX_FILE:-}" ] && [ -f "$QUELLBRAND_WINE_PREFIX_FILE" ]; then
    # The test run's other programs find its prefix at 96 dpi again, however this check ends.
    trap 'set_dpi 96; cleanup' EXIT
else
    # Run alone: one prefix for the whole check, so the dpi set below reaches the program.
    QUELLBRAND_WINE_PREFIX_FILE=$work/prefix.path
    export QUELLBRAND_WINE_PREFIX_FILE
    prefixes="$(dirname "$run")/wine-prefix.sh"
    trap '"$prefixes" remove "$QUELLBRAND_WINE_PREFIX_FILE"; cleanup' EXIT
    "$prefixes" create "$QUELLBRAND_WINE_PREFIX_FILE" >/dev/null 2>&1 ||
        { echo "FAIL: no Wine prefix"; exit 1; }
fi
dpi=96
set_dpi $dpi
# Where the window's client area is on the screen: below the caption, inside the border.
place() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    border=$(((WIDTH - 341 * dpi / 96) / 2))
    left=$((X + border)) top=$((Y + HEIGHT - border - 409 * dpi / 96))
}
# A click at client coordinates given at 96 dpi.
at() { xdotool mousemove $((left + $1 * dpi / 96)) $((top + $2 * dpi / 96)) click 1; sleep 0.8; }
win() { winepath -w "$1" 2>/dev/null; }

cp "$sample" "$work/sample.CDF"
"$run" "$program" >"$work/app.log" 2>&1 &
app=$!
window=$(await '^Quellbrand$') || { echo "FAIL: no window"; exit 1; }
sleep 1
place
width96=$WIDTH height96=$HEIGHT

at 59 385 # Open
import -window root -depth 8 "$shots/wine-open-dialog.png"
answer '^Open$' "$(win "$work/sample.CDF")"
check "the caption after Open" "Quellbrand [6 files]" "$(xdotool getwindowname "$window")"
at 60 49 # the second row
import -window root -depth 8 "$shots/wine-window-96dpi.png"

at 162 385 # Extract
answer '^Save As$' "$(win "$work/out.bin")"
expected=$(od -An -tu4 -j$((20 + 20 + 12 + 4)) -N4 "$sample" | tr -d ' ')
check "the extracted size" "$expected" "$(stat -c %s "$work/out.bin" 2>/dev/null)"
offset=$(od -An -tu4 -j$((20 + 20 + 12)) -N4 "$sample" | tr -d ' ')
if cmp -s <(tail -c +$((offset + 1)) "$sample" | head -c "$expected") "$work/out.bin"; then
    echo "ok: the extracted bytes are the entry's"
else
    echo "FAIL: the extracted bytes differ"; failures=$((failures + 1))
fi

head -c "$expected" /dev/zero | tr '\0' 'R' >"$work/new.bin"
at 265 385 # Replace
answer '^Open$' "$(win "$work/new.bin")"
if cmp -s <(tail -c +$((offset + 1)) "$work/sample.CDF" | head -c "$expected") "$work/new.bin"; then
    echo "ok: the replaced bytes are the file's"
else
    echo "FAIL: the replaced bytes differ"; failures=$((failures + 1))
fi

at 59 385 # Open, a file that does not exist
answer '^Open$' "$(win "$work/missing.CDF")"
report=$(await '^Quellbrand$' | head -n 1)
import -window root -depth 8 "$shots/wine-report.png"
check "the caption after the failed Open" "Quellbrand" "$(xdotool getwindowname "$window")"
xdotool key Return
sleep 0.5
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null

# At 144 dpi, as on a monitor scaled to 150 %: the layout scaled, the rows as at 96 dpi.
dpi=144
set_dpi $dpi
"$run" "$program" "$(win "$work/sample.CDF")" >"$work/app-144.log" 2>&1 &
app=$!
window=$(await '^Quellbrand \[6 files\]$') || { echo "FAIL: no window at 144 dpi"; exit 1; }
sleep 1
place
# Its frame half as wide and high again as at 96 dpi, give or take what the borders round to.
scaled=$(awk -v w="$WIDTH" -v h="$HEIGHT" -v w0="$width96" -v h0="$height96" \
    'BEGIN { print (w * 2 >= w0 * 3 - 12 && w * 2 <= w0 * 3 + 12 && h * 2 >= h0 * 3 - 12 && h * 2 <= h0 * 3 + 12) ? "yes" : "no" }')
check "the window at 144 dpi half as large again as the ${width96}x${height96} at 96 (${WIDTH}x${HEIGHT})" yes "$scaled"
at 60 49 # the second row
import -window root -depth 8 "$shots/wine-window-144dpi.png"
[ "$failures" -eq 0 ]
