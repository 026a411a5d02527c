#!/bin/sh
# create FILE: makes a fresh Wine prefix in a temporary folder and writes its path into FILE.
# remove FILE: stops that prefix's Wine server and removes the prefix and FILE.
set -eu
. "$(dirname "$0")/wine-environment.sh"
case "$1" in
create)
    prefix=$(mktemp -d -t quellbrand-wine.XXXXXX)
    # A prefix that could not be made is not left behind.
    trap 'WINEPREFIX=$prefix wineserver --kill 2>/dev/null || true; rm -rf "$prefix"' EXIT
    WINEPREFIX=$prefix wineboot --init
    WINEPREFIX=$prefix wineserver --wait
    echo "$prefix" >"$2"
    trap - EXIT
    ;;
remove)
    [ -f "$2" ] || exit 0
    prefix=$(cat "$2")
    WINEPREFIX=$prefix wineserver --kill || true
    rm -rf "$prefix" "$2"
    ;;
*)
    echo "usage: $0 create|remove FILE" >&2
    exit 2
    ;;
esac
