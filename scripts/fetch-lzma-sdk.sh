#!/usr/bin/env bash
# Fetches the LZMA SDK's C sources from Debian's 7zip source package and unpacks the C/ directory
# into the given folder. The download is verified by apt against the signed index and kept in the
# cache's sources, so rebuilds and fresh build trees do not fetch again.
#
# usage: fetch-lzma-sdk.sh <destination-dir> [version]   (default: the pinned version)
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
# shellcheck source=debian-sources.sh
. "$varnok_root/scripts/debian-sources.sh"

dest=${1:?usage: fetch-lzma-sdk.sh <destination-dir> [version]}
version=${2:-$lzma_sdk_version}
sources=$varnok_cache/sources

if [ -f "$dest/C/7zArcIn.c" ]; then
    exit 0
fi

find_orig() { find "$sources" -maxdepth 1 -name "7zip_*${version}*.orig.tar.*" 2>/dev/null | head -n 1; }

if [ -z "$(find_orig)" ]; then
    # Here, not in the pipeline below, so that the download after it uses the same view.
    debian_sources_prepare "$sources"
    # Debian numbers the package after an older upstream ("22.01+really26.02+dfsg-..."):
    # pick the source version that carries the SDK version asked for.
    srcver=$(debian_source_versions "$sources" 7zip |
        grep -E "(^|really)${version//./\\.}([+~-]|$)" | sort -V | tail -n 1)
    [ -n "$srcver" ] || { echo "fetch-lzma-sdk: Debian offers no 7zip source of SDK version $version" >&2; exit 1; }
    debian_source_download "$sources" "7zip=$srcver"
fi

orig=$(find_orig)
[ -n "$orig" ] || { echo "fetch-lzma-sdk: no 7zip $version orig tarball in $sources" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tar -xf "$orig" -C "$tmp" --wildcards '*/C/*'
top=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$top/C/7zArcIn.c" ] || { echo "fetch-lzma-sdk: $orig holds no C/7zArcIn.c" >&2; exit 1; }
mkdir -p "$dest"
rm -rf "$dest/C"
cp -r "$top/C" "$dest/C"
echo "LZMA SDK $version unpacked into $dest"
