#!/usr/bin/env bash
# Cross-builds the Windows program for i686 (the product) and x86_64 into build-win32/ and
# build-win64/ (or $VARNOK_WIN32_BUILD_DIR, $VARNOK_WIN64_BUILD_DIR). Arguments: the targets to
# build (i686, x86_64; both by default). The Windows test programs are built for the targets
# named in $VARNOK_WINDOWS_TESTED (default i686; empty for none). Extra CMake settings come from
# $VARNOK_WINDOWS_CMAKE_ARGS, split at spaces, and then from the arguments after "--", each one
# whole. The static Qt of each target comes from scripts/windows-toolchain.sh.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
arches=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do arches+=("$1"); shift; done
[ $# -eq 0 ] || shift
[ ${#arches[@]} -gt 0 ] || arches=(i686 x86_64)

# The LZMA SDK sources, unpacked once into the cache for every Windows build.
sdk=$varnok_cache/lzma-sdk-$lzma_sdk_version
bash "$varnok_root/scripts/fetch-lzma-sdk.sh" "$sdk"

tested=${VARNOK_WINDOWS_TESTED-i686}
for arch in "${arches[@]}"; do
    case "$arch" in
        i686) build=${VARNOK_WIN32_BUILD_DIR:-$varnok_root/build-win32} ;;
        x86_64) build=${VARNOK_WIN64_BUILD_DIR:-$varnok_root/build-win64} ;;
        *) echo "build-windows: unknown target $arch (i686 or x86_64)" >&2; exit 2 ;;
    esac
    if [[ " $tested " == *" $arch "* ]]; then
        testing=ON targets="VarnokInstaller windows_tests"
    else
        testing=OFF targets=VarnokInstaller
    fi
    qt=$("$varnok_root/scripts/windows-toolchain.sh" "$arch")
    # shellcheck disable=SC2086
    cmake -S "$varnok_root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$varnok_root/cmake/MinGWToolchain.cmake" \
        -DVARNOK_MINGW_ARCH="$arch" -DVARNOK_QT_PREFIX="$qt" -DLZMA_SDK_DIR="$sdk" -DBUILD_TESTING="$testing" \
        ${VARNOK_WINDOWS_CMAKE_ARGS:-} "$@"
    # The release tools and artwork generator run on the build machine: not built here.
    cmake --build "$build" -j"$varnok_jobs" --target $targets
done
