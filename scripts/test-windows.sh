#!/usr/bin/env bash
# Builds the Windows program and proves it under Wine with the test program in tests/windows/
# (pytest): the executables as files, the product built a second time elsewhere to the same bytes,
# silent installs in a 64-bit prefix (the product as a WOW64 process) and in a 32-bit one, the
# window on Xvfb, and the platform tests built for Windows.
# The i686 build is the product and is what runs: natively where the kernel runs 32-bit
# programs, under emulation elsewhere (scripts/emulate-32-bit.sh); the x86_64 build is a second
# build, checked as a file and by a silent install. The static Qt of each target comes from
# scripts/windows-toolchain.sh, which builds it once per machine when no tree of the recipe is
# at hand. With VARNOK_WINDOWS_BENCH=1 the benchmark's 300 MB tree is installed too, by an i686
# installer built for it.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
host_build=${VARNOK_BUILD_DIR:-$varnok_root/build}
export VARNOK_WIN32_BUILD_DIR=${VARNOK_WIN32_BUILD_DIR:-$varnok_root/build-win32}
export VARNOK_WIN64_BUILD_DIR=${VARNOK_WIN64_BUILD_DIR:-$varnok_root/build-win64}
export VARNOK_VERSION=${VARNOK_VERSION:-1.0.0.1} VARNOK_BUILD_DIR=$host_build

"$varnok_root/scripts/setup-windows.sh"
# Fails with its reason where the 32-bit loader starts neither natively nor emulated.
how=$(cd "$varnok_root/tests/windows" && /usr/bin/python3 -c 'import winetools; print(winetools.how_32_bit_programs_run())')
echo "test-windows: the i686 product runs $how"
export VARNOK_WINDOWS_BUILT="i686 x86_64"
VARNOK_WINDOWS_TESTED=i686 "$varnok_root/scripts/build-windows.sh" i686 x86_64
[ -x "$host_build/tools/stamp-channel" ] || cmake --build "$host_build" --target stamp-channel -j"$varnok_jobs" >/dev/null

if [ "${VARNOK_WINDOWS_BENCH:-0}" = 1 ]; then
    bench=${VARNOK_WINDOWS_BENCH_BUILD_DIR:-$varnok_root/build-windows-bench}
    [ -f "$bench/tree.stamp" ] || { python3 "$varnok_root/bench/make-client-tree.py" --out "$bench/tree" && touch "$bench/tree.stamp"; }
    VARNOK_WIN32_BUILD_DIR=$bench/i686 VARNOK_WINDOWS_TESTED= VARNOK_WINDOWS_CMAKE_ARGS="-DVARNOK_CLIENT_DIR=$bench/tree" \
        "$varnok_root/scripts/build-windows.sh" i686 >/dev/null
    export VARNOK_WINDOWS_BENCH_INSTALLER=$bench/i686/app/VarnokInstaller.exe VARNOK_WINDOWS_BENCH_TREE=$bench/tree
fi

# Debian's Python, which python3-pytest installs into, whatever else is first on the PATH.
cd "$varnok_root/tests/windows"
exec /usr/bin/python3 -m pytest -v -rs -p no:cacheprovider .
