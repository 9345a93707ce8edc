#!/usr/bin/env bash
# Prints the folder of the static Qt for a Windows target (i686 or x86_64) that the recipe in
# scripts/build-windows-toolchain.sh makes. A tree whose stamp matches the recipe is used as it
# is: from the cache, else unpacked from a prebuilt archive in $VARNOK_TOOLCHAIN_DIR (default
# ../shared/toolchains) whose stamp matches and whose SHA-256 matches the .sha256 beside it, else
# built once into the cache.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
arch=${1:?usage: windows-toolchain.sh i686|x86_64}
qt_version=${qt_source#*=}
qt_version=${qt_version%%+*}
case "$arch" in
    i686) name=qt-$qt_version-mingw32-static ;;
    x86_64) name=qt-$qt_version-mingw64-static ;;
    *) echo "windows-toolchain: unknown target $arch" >&2; exit 2 ;;
esac

stamp=$("$varnok_root/scripts/build-windows-toolchain.sh" --stamp "$arch")
cache=$varnok_cache/toolchains
tree=$cache/qt-$arch-$stamp
matches() { [ "$(cat "$1/recipe.stamp" 2>/dev/null)" = "$stamp" ]; }
if matches "$tree"; then
    echo "$tree"
    exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock-$arch"
flock 9
if matches "$tree"; then
    echo "$tree"
    exit 0
fi
scratch=$(mktemp -d "$cache/.$arch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

dir=${VARNOK_TOOLCHAIN_DIR:-$varnok_root/../shared/toolchains}
archive=$dir/$name.tar.xz
if [ -f "$archive" ] && [ -f "$archive.sha256" ] &&
    [ "$(tar -xJOf "$archive" --wildcards '*/recipe.stamp' 2>/dev/null)" = "$stamp" ]; then
    expected=$(awk '{print $1; exit}' "$archive.sha256")
    actual=$(sha256sum "$archive" | awk '{print $1}')
    if [ "$actual" != "$expected" ]; then
        echo "windows-toolchain: SHA-256 of $archive is $actual, expected $expected" >&2
        exit 1
    fi
    tar -xJf "$archive" -C "$scratch"
    # The archive holds one top folder.
    top=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
else
    echo "windows-toolchain: building Qt for $arch from the recipe (stamp $stamp) once into $tree; this takes 20-60 minutes on 2 cores" >&2
    started=$SECONDS
    top=$scratch/qt
    "$varnok_root/scripts/build-windows-toolchain.sh" "$arch" "$top" >&2
    echo "windows-toolchain: built Qt for $arch in $(( (SECONDS - started) / 60 )) min" >&2
fi
matches "$top" || { echo "windows-toolchain: the tree for $arch carries no stamp $stamp" >&2; exit 1; }
rm -rf "$tree"
mv "$top" "$tree"
echo "$tree"
