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
    mkdir -p "$cache/lists/partial" "$cache/parts"
    sources=$cache/deb-src.sources
    : >"$sources"
    # Use the mirrors this machine already trusts: copy their deb822 stanzas as deb-src.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v out="$sources" '
            function flush() {
                if (uris != "" && suites != "" && uris ~ /debian/) {
                    print "Types: deb-src" >> out
                    print "URIs: " uris >> out
                    print "Suites: " suites >> out
                    print "Components: main" >> out
                    if (signed != "") print "Signed-By: " signed >> out
                    print "" >> out
                }
                uris = ""; suites = ""; signed = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
            /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
            /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $0 }
            END { flush() }
        ' "$f"
    done
    # One-line style sources, for machines configured the older way.
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb[[:space:]]+[^[]*debian' /etc/apt/sources.list 2>/dev/null |
            sed -E 's/^deb[[:space:]]+/deb-src /' >"$cache/parts/legacy.list" || true
    fi
    if [ ! -s "$sources" ] && [ ! -s "$cache/parts/legacy.list" ]; then
        echo "fetch-lzma-sdk: found no Debian mirror in the apt sources" >&2
        exit 1
    fi
    opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$cache/parts"
          -o "Dir::State::Lists=$cache/lists")
    cp "$sources" "$cache/parts/varnok-src.sources"
    apt-get "${opts[@]}" update >"$cache/update.log" 2>&1 || {
        cat "$cache/update.log" >&2; echo "fetch-lzma-sdk: apt-get update failed" >&2; exit 1; }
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
