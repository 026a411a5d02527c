#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quellbrand need,
# and only those that are missing.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev libgl-dev libfontconfig-dev
    libcli11-dev libxxhash-dev nlohmann-json3-dev
    fonts-dejavu-core fonts-wine
)
if [ "${1:-}" = "--test" ]; then
    packages+=(xvfb xauth x11-utils libx11-dev xdotool imagemagick openbox desktop-file-utils clang libclang-rt-14-dev
        g++-mingw-w64-x86-64-posix wine wine64)
fi
# Making the Debian package (dpkg-shlibdeps finds its dependencies, with file's help), and
# checking it.
case "${1:-}" in
--test) packages+=(dpkg-dev file lintian appstream shared-mime-info) ;;
--package) packages+=(dpkg-dev file) ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
