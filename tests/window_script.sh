# The shared part of the real-window checks, sourced by each: a scratch folder, the program's
# process ended and the folder removed at exit, and a check that counts failures.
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
