# The shared part of the real-window checks, sourced by each: a scratch folder, the program's
# process ended and the folder removed at exit, a check that counts failures, and how long to
# wait for the window: a loaded machine running the sanitizer build takes many seconds.
work=$(mktemp -d)
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { # what, expected, actual
    if [ "$2" = "$3" ]; then echo "ok: $1 is $3"; else echo "FAIL: $1 is '$3', expected '$2'"; failures=$((failures + 1)); fi
}
# Waits (0.1 s a try, a minute at most) until the command succeeds; fails as the command does.
wait_until() {
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
