#!/usr/bin/env bash
# Builds the Debian package from this build and checks it as an installing system would see it:
# name, version and dependencies, no lintian error or warning left unexplained, the files it
# holds, and that its programs run from a scratch root it is unpacked into.
#
#   package_check.sh CPACK BUILD_DIR WORK_DIR VERSION APP_ID SAMPLE.CDF WITH_CLI(0|1)
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4 app_id=$5 sample=$6 with_cli=$7
fail() { echo "FAIL: $*"; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

rm -rf "$work"
mkdir -p "$work"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$work/quellbrand_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(cd "$work" && ls ./*.deb 2>/dev/null)"

# Control fields: what it is, and dependencies that dpkg-shlibdeps found in the binaries.
for field in "Package=quellbrand" "Version=$version" "Architecture=$arch"; do
    got=$(dpkg-deb -f "$deb" "${field%%=*}")
    [ "$got" = "${field#*=}" ] || fail "${field%%=*} is '$got', not '${field#*=}'"
done
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed -E 's/ *\([^)]*\)//g; s/, */\n/g' <<<"$depends")
for needed in libc6 libstdc++6 libqt6widgets6 qt6-qpa-plugins; do
    grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done

# Every warning is either fixed or kept in the overrides with its reason.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    { grep -v 'root privileges' "$work/lintian.log"; fail "lintian"; }

root=$work/root
dpkg -x "$deb" "$root"
expected=(
    usr/bin/quellbrand
    usr/share/applications/"$app_id".desktop
    usr/share/metainfo/"$app_id".metainfo.xml
    usr/share/mime/packages/quellbrand.xml
    usr/share/man/man1/quellbrand.1.gz
    usr/share/icons/hicolor/48x48/apps/quellbrand.png
    usr/share/icons/hicolor/scalable/apps/quellbrand.svg
    usr/share/doc/quellbrand/copyright
    usr/share/doc/quellbrand/changelog.gz
)
[ "$with_cli" = 1 ] && expected+=(usr/bin/quellbrand-cli usr/share/man/man1/quellbrand-cli.1.gz
    usr/share/bash-completion/completions/quellbrand-cli usr/share/zsh/vendor-completions/_quellbrand-cli
    usr/share/fish/vendor_completions.d/quellbrand-cli.fish)
for file in "${expected[@]}"; do
    [ -f "$root/$file" ] || fail "the package lacks $file"
done
# The metadata as a software centre reads the unpacked tree: its launchable and icon are there.
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "appstreamcli validate-tree"; }
gunzip -c "$root/usr/share/doc/quellbrand/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, not $version"

# The programs as unpacked: every library they need is found, and they run.
for program in "$root"/usr/bin/*; do
    missing=$(ldd "$program" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$(basename "$program") misses: $missing"
done
# The window runs until closed: still running after two seconds is what a good start looks
# like, with no argument as with an archive handed over.
status=0
QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/quellbrand" >"$work/window.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$work/window.log"; fail "quellbrand ended with $status"; }
status=0
QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/quellbrand" "$sample" >"$work/window.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$work/window.log"; fail "quellbrand SAMPLE ended with $status"; }
said=$("$root/usr/bin/quellbrand" --version) || fail "quellbrand --version failed"
[ "$said" = "quellbrand $version" ] || fail "quellbrand --version says '$said'"
if [ "$with_cli" = 1 ]; then
    cli=$root/usr/bin/quellbrand-cli
    said=$("$cli" --version) || fail "quellbrand-cli --version failed"
    [ "$said" = "quellbrand-cli $version" ] || fail "quellbrand-cli --version says '$said'"
    listed=$("$cli" list "$sample") || fail "quellbrand-cli list failed"
    [ "$listed" = "$("$build/cli/quellbrand-cli" list "$sample")" ] ||
        fail "the packaged quellbrand-cli lists the sample otherwise than the built one"
    grep -q "cathedral.db" <<<"$listed" || fail "quellbrand-cli list misses an entry: $listed"
fi
rm -rf "$work"
echo "package checked: $(basename "$deb")"
