#!/usr/bin/env bash
# Prints the folder of the unpacked static Qt for a Windows target (i686 or x86_64), unpacking
# the archive into a cache outside the build tree first when needed. The archive's SHA-256 is
# checked against the .sha256 beside it before anything of it is unpacked. Exit code 3 with one
# line on stderr when the archive is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: windows-toolchain.sh i686|x86_64}
case "$arch" in
    i686) name=qt-5.15.8-mingw32-static ;;
    x86_64) name=qt-5.15.8-mingw64-static ;;
    *) echo "windows-toolchain: unknown target $arch" >&2; exit 2 ;;
esac

dir=${VARNOK_TOOLCHAIN_DIR:-$root/../shared/toolchains}
archive=$dir/$name.tar.xz
if [ ! -f "$archive" ] || [ ! -f "$archive.sha256" ]; then
    echo "windows-toolchain: no $archive (with .sha256); build it as design.md's \"The Windows build\" describes, or set VARNOK_TOOLCHAIN_DIR" >&2
    exit 3
fi

expected=$(awk '{print $1; exit}' "$archive.sha256")
cache=${VARNOK_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnok-toolchains}
target=$cache/$name-$expected
if [ ! -f "$target/.unpacked" ]; then
    actual=$(sha256sum "$archive" | awk '{print $1}')
    if [ "$actual" != "$expected" ]; then
        echo "windows-toolchain: SHA-256 of $archive is $actual, expected $expected" >&2
        exit 1
    fi
    mkdir -p "$cache"
    scratch=$(mktemp -d "$cache/.unpack.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    tar -xJf "$archive" -C "$scratch"
    # The archive holds one top folder.
    top=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    touch "$top/.unpacked"
    rm -rf "$target"
    mv "$top" "$target"
fi
echo "$target"
