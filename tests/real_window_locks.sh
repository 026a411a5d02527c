#!/usr/bin/env bash
# The real window under Xvfb against the real quellbrand-cli, driven from outside as a user
# would: Open an archive (the window then holds a shared lock on it), an editing command on it
# is refused, a different file is put in its place behind the window's back, and Replace then
# writes nothing and closes the archive. Checked with the CLI's own words, the files' bytes, the
# system's lock table and the window's open files.
#
#   real_window_locks.sh QUELLBRAND QUELLBRAND_CLI
set -u
if [ -z "${QUELLBRAND_PRIVATE_X:-}" ]; then
    exec "$(dirname "$0")/../tools/on_private_x.sh" --wm --screen 1366x768 "$0" "$@"
fi
program=$(realpath "$1")
cli=$(realpath "$2")
command -v xdotool >/dev/null || { echo "skipped: xdotool is not installed"; exit 77; }
[ -r /proc/locks ] || { echo "skipped: no /proc/locks to see the locks in"; exit 77; }

. "$(dirname "$0")/window_script.sh"

# Waits until the active window is not the main window (a dialog or a message box), or is.
wait_dialog() {
    for _ in $(seq 600); do
        [ "$(xdotool getactivewindow 2>/dev/null)" != "$window" ] && return 0
        sleep 0.1
    done
    echo "FAIL: no dialog appeared"; exit 1
}
wait_main() {
    for _ in $(seq 600); do
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ] && return 0
        sleep 0.1
    done
    echo "FAIL: the dialog did not go"; exit 1
}
click() { # x, y in the window's client area
    xdotool mousemove --window "$window" "$1" "$2" click 1
}
# Types a path into the file dialog's name field, which has the focus once the dialog is ready;
# a busy machine may drop keys typed before that, so the field is cleared and the path typed
# again while the dialog stays.
type_path() {
    local dialog=$1 path=$2
    for _ in 1 2 3; do
        xdotool key ctrl+a
        xdotool type --delay 2 "$path"
        xdotool key Return
        for _ in $(seq 100); do
            [ "$(xdotool getactivewindow 2>/dev/null)" != "$dialog" ] && return 0
            sleep 0.1
        done
    done
    echo "FAIL: the dialog did not take $path"; exit 1
}
# Answers the file dialog with a path.
answer() {
    wait_dialog
    type_path "$(xdotool getactivewindow)" "$1"
    wait_main
}
# Whether the program holds an open file description lock on the file now at path.
locked() {
    local inode
    inode=$(stat -c %i "$1")
    grep -Eq "OFDLCK +ADVISORY +READ .*:$inode " /proc/locks && echo yes || echo no
}
# How many of the program's open files are the file with that inode.
held() {
    local n=0
    for fd in /proc/"$app"/fd/*; do
        [ "$(stat -L -c %i "$fd" 2>/dev/null)" = "$1" ] && n=$((n + 1))
    done
    echo "$n"
}

mkdir "$work/files"
printf 'ALPHA' >"$work/files/alpha.txt"
printf 'BETA!!!' >"$work/files/beta.bin"
printf 'GMA' >"$work/files/gamma"
printf 'xy' >"$work/small"
"$cli" pack "$work/files" -o "$work/a.CDF" >/dev/null || { echo "FAIL: no archive"; exit 1; }
cp "$work/a.CDF" "$work/original.CDF"

QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app=$!
window=""
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^Quellbrand$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window appeared"; cat "$work/app.log"; exit 1; }
sleep 0.5
xdotool windowactivate --sync "$window" 2>/dev/null

# Open: the Open button, the dialog answered with the archive's path.
click 67 385
answer "$work/a.CDF"
for _ in $(seq 300); do
    [ "$(xdotool getwindowname "$window")" = "Quellbrand [3 files]" ] && break
    sleep 0.1
done
check "the caption after Open" "Quellbrand [3 files]" "$(xdotool getwindowname "$window")"
check "a shared lock held on the archive" "yes" "$(locked "$work/a.CDF")"

# The editing command meets the window's lock.
said=$(cd "$work" && "$cli" remove a.CDF gamma 2>&1)
check "remove's exit status" "2" "$?"
check "what remove says" "quellbrand-cli: a.CDF is in use by another program; nothing changed." "$said"
check "the archive after remove" "same" "$(cmp -s "$work/a.CDF" "$work/original.CDF" && echo same || echo changed)"

# Behind the window's back: another file with the same bytes takes the archive's name.
opened=$(stat -c %i "$work/a.CDF")
cp "$work/a.CDF" "$work/other.CDF"
mv "$work/other.CDF" "$work/a.CDF"
check "the window holding the file it opened" "1" "$(held "$opened")"

# The first row selected (a click on empty list space, then Home), then Replace.
click 100 250
xdotool key Home
click 273 385
wait_dialog
dialog=$(xdotool getactivewindow)
type_path "$dialog" "$work/small"
# The failure report: a message box in the file dialog's place; Return closes it.
box=""
for _ in $(seq 300); do
    active=$(xdotool getactivewindow 2>/dev/null)
    if [ "$active" != "$dialog" ] && [ "$active" != "$window" ]; then box=$active; break; fi
    sleep 0.1
done
check "a failure report shown" "yes" "$([ -n "$box" ] && echo yes || echo no)"
check "the archive after Replace" "same" "$(cmp -s "$work/a.CDF" "$work/original.CDF" && echo same || echo changed)"
check "the archive closed after Replace" "0" "$(held "$opened")"
[ -n "$box" ] && xdotool key Return && wait_main

# The archive is free again: the command goes through.
(cd "$work" && "$cli" remove a.CDF gamma >/dev/null 2>&1)
check "remove's exit status once the window let go" "0" "$?"

xdotool key --window "$window" alt+F4 2>/dev/null
[ "$failures" -eq 0 ] || { cat "$work/app.log"; exit 1; }
echo "the real window holds its archive and refuses one changed behind its back"
