#!/usr/bin/env bash
# Fetches the LZMA SDK's C sources from Debian's 7zip source package and unpacks the
# C/ directory into the given folder. The download is verified by apt against the .dsc
# and cached outside the build tree, so rebuilds and fresh build trees do not fetch again.
#
# usage: fetch-lzma-sdk.sh <destination-dir> [version]
set -euo pipefail

dest=${1:?usage: fetch-lzma-sdk.sh <destination-dir> [version]}
version=${2:-26.02}
cache=${VARNOK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/varnok}/lzma-sdk-$version

if [ -f "$dest/C/7zArcIn.c" ]; then
    exit 0
fi

find_orig() { find "$cache" -maxdepth 1 -name "7zip_*${version}*.orig.tar.*" 2>/dev/null | head -n 1; }

if [ -z "$(find_orig)" ]; then
    # shellcheck source=debian-sources.sh
    . "$(dirname "$0")/debian-sources.sh"
    debian_sources_prepare "$cache"
    opts=("${debian_apt[@]}")
    # Debian numbers the package after an older upstream ("22.01+really26.02+dfsg-..."):
    # pick the source version that carries the SDK version asked for.
    srcver=$(apt-cache "${opts[@]}" showsrc 7zip 2>/dev/null |
        awk '/^Version:/ {print $2}' | grep -E "(^|really)${version//./\\.}([+~-]|$)" | sort -V | tail -n 1)
    [ -n "$srcver" ] || { echo "fetch-lzma-sdk: Debian offers no 7zip source of SDK version $version" >&2; exit 1; }
    (cd "$cache" && apt-get "${opts[@]}" source --download-only "7zip=$srcver") >"$cache/source.log" 2>&1 || {
        cat "$cache/source.log" >&2; echo "fetch-lzma-sdk: could not download 7zip $version sources" >&2; exit 1; }
fi

orig=$(find_orig)
[ -n "$orig" ] || { echo "fetch-lzma-sdk: no 7zip $version orig tarball in $cache" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tar -xf "$orig" -C "$tmp" --wildcards '*/C/*'
top=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$top/C/7zArcIn.c" ] || { echo "fetch-lzma-sdk: $orig holds no C/7zArcIn.c" >&2; exit 1; }
mkdir -p "$dest"
rm -rf "$dest/C"
cp -r "$top/C" "$dest/C"
echo "LZMA SDK $version unpacked into $dest"
