#!/usr/bin/env bash
# The archives' file type as desktops read it, from a MIME database built in a scratch folder
# with update-mime-database: the system's own types (netCDF's *.cdf among them) and ours, both in
# one database (as the package installs them) and ours in a user's database of its own (an
# install into ~/.local). Qt's database (the program's Open dialog, Qt-based desktops) and, when
# installed, GIO's (GTK-based desktops) must call our archives ours in either case of the name,
# and netCDF's classic files netCDF when they read the contents.
#
#   mime_type.sh MIME_PROBE QUELLBRAND.XML SAMPLE.CDF
set -u
probe=$1 ours=$2 sample=$3
system_types=/usr/share/mime/packages/freedesktop.org.xml
for tool in update-mime-database; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -f "$system_types" ] || { echo "skipped: no $system_types"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # what, expected, actual
    if [ "$2" = "$3" ]; then echo "ok: $1 is $3"; else echo "FAIL: $1 is '$3', expected '$2'"; failures=$((failures + 1)); fi
}

cp "$sample" "$work/game.CDF"
cp "$sample" "$work/game.cdf"
# netCDF's classic signature: "CDF" and the version byte.
printf 'CDF\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >"$work/climate.cdf"
printf 'CDF\002\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >"$work/CLIMATE.CDF"
printf 'CDF\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >"$work/climate.nc"

ours_type=application/x-cdf-archive
netcdf=application/x-netcdf
# file, by contents, by name alone
expected=(
    "game.CDF $ours_type $ours_type"
    "game.cdf $ours_type $ours_type"
    "climate.cdf $netcdf $ours_type"
    "CLIMATE.CDF $netcdf $ours_type"
    "climate.nc $netcdf $netcdf"
)

database() { # folder, package files...
    local folder=$1
    shift
    mkdir -p "$folder/mime/packages"
    cp "$@" "$folder/mime/packages/"
    local said
    said=$(update-mime-database "$folder/mime" 2>&1 >/dev/null | grep -v -e '^Note that' \
        -e 'search path' -e 'set by the' -e 'environment variables' -e 'be able to find' \
        -e 'directories currently' -e '^- ' -e '^$')
    check "what update-mime-database says about $(basename "$folder")" "" "$said"
}
database "$work/system" "$system_types" "$ours"
database "$work/bare-system" "$system_types"
database "$work/user" "$ours"

for layout in "package:$work/system:$work/none" "user:$work/bare-system:$work/user"; do
    IFS=: read -r name dirs home <<<"$layout"
    export XDG_DATA_DIRS=$dirs XDG_DATA_HOME=$home
    for row in "${expected[@]}"; do
        read -r file by_contents by_name <<<"$row"
        check "Qt's type of $file ($name)" "$by_contents $by_name" \
            "$(cd "$work" && "$probe" "$file" | cut -d' ' -f2-)"
        if command -v gio >/dev/null; then
            said=$(cd "$work" && gio info -a standard::content-type,standard::fast-content-type "$file")
            check "GIO's type of $file ($name)" "$by_contents $by_name" \
                "$(sed -n 's/^ *standard::content-type: //p' <<<"$said") $(sed -n 's/^ *standard::fast-content-type: //p' <<<"$said")"
        fi
    done
done
command -v gio >/dev/null || echo "not checked: GIO's types (gio is not installed)"

[ "$failures" -eq 0 ] || exit 1
echo "the archives' file type is ours on Qt and GIO, netCDF's files stay netCDF's"
