#!/bin/sh
# Runs a cross-built Windows program under Wine, headless, and returns its exit code. The prefix
# is the test run's (see wine.cmake) or, outside a test run, a fresh one of its own.
set -eu
. "$(dirname "$0")/wine-environment.sh"
if [ -n "${QUELLBRAND_WINE_PREFIX_FILE:-}" ] && [ -f "$QUELLBRAND_WINE_PREFIX_FILE" ]; then
    WINEPREFIX=$(cat "$QUELLBRAND_WINE_PREFIX_FILE")
    export WINEPREFIX
    exec wine "$@"
fi
WINEPREFIX=$(mktemp -d -t quellbrand-wine.XXXXXX)
export WINEPREFIX
trap 'wineserver --kill 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
# Making the prefix talks about parts a 64-bit-only Wine lacks; only the program's words count.
wineboot --init >/dev/null 2>&1
status=0
wine "$@" || status=$?
exit $status
