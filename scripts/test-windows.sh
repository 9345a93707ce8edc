#!/usr/bin/env bash
# Builds the Windows program and proves it under Wine with the test program in tests/windows/
# (pytest): the executables as files, silent installs in a 64-bit prefix (the product as a WOW64
# process) and in a 32-bit one, the window on Xvfb, and the platform tests built for Windows.
# The i686 build is the product and is what runs. On a machine that runs no 32-bit programs
# the product is checked as a file only and the runtime checks run on the x86_64 build; a line
# says so. Without a toolchain archive it says so in one line and exits 0, so the rest of the
# test command still runs. With VARNOK_WINDOWS_BENCH=1 the benchmark's 300 MB tree is installed
# too, by an installer of the runtime target built for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host_build=${VARNOK_BUILD_DIR:-$root/build}
export VARNOK_WIN32_BUILD_DIR=${VARNOK_WIN32_BUILD_DIR:-$root/build-win32}
export VARNOK_WIN64_BUILD_DIR=${VARNOK_WIN64_BUILD_DIR:-$root/build-win64}
export VARNOK_VERSION=${VARNOK_VERSION:-1.0.0.1} VARNOK_BUILD_DIR=$host_build

toolchain_missing() {
    local message
    message=$("$root/scripts/windows-toolchain.sh" "$1" 2>&1 >/dev/null) && return 1
    echo "test-windows: skipped, no Windows toolchain: ${message#windows-toolchain: }"
}
toolchain_missing i686 && exit 0

"$root/scripts/setup-windows.sh"
if [ "$(cd "$root/tests/windows" && python3 -c 'import winetools; print(winetools.can_run_32_bit_programs())')" = True ]; then
    runtime=i686
    built=(i686)
else
    no_32_bit="test-windows: !!!!! THIS MACHINE RUNS NO 32-BIT PROGRAMS (the 32-bit Wine loader does not start): the i686 product is checked as a file only, and the runtime checks run the x86_64 build in its place !!!!!"
    echo "$no_32_bit"
    toolchain_missing x86_64 && exit 0
    runtime=x86_64
    built=(i686 x86_64)
fi
export VARNOK_WINDOWS_RUNTIME=$runtime VARNOK_WINDOWS_BUILT="${built[*]}"
VARNOK_WINDOWS_TESTED=$runtime "$root/scripts/build-windows.sh" "${built[@]}"
[ -x "$host_build/tools/stamp-channel" ] || cmake --build "$host_build" --target stamp-channel -j2 >/dev/null

if [ "${VARNOK_WINDOWS_BENCH:-0}" = 1 ]; then
    bench=${VARNOK_WINDOWS_BENCH_BUILD_DIR:-$root/build-windows-bench}
    [ -f "$bench/tree.stamp" ] || { python3 "$root/bench/make-client-tree.py" --out "$bench/tree" && touch "$bench/tree.stamp"; }
    case $runtime in
        i686) build_dir_variable=VARNOK_WIN32_BUILD_DIR ;;
        x86_64) build_dir_variable=VARNOK_WIN64_BUILD_DIR ;;
    esac
    env "$build_dir_variable=$bench/$runtime" VARNOK_WINDOWS_TESTED= VARNOK_WINDOWS_CMAKE_ARGS="-DVARNOK_CLIENT_DIR=$bench/tree" \
        "$root/scripts/build-windows.sh" "$runtime" >/dev/null
    export VARNOK_WINDOWS_BENCH_INSTALLER=$bench/$runtime/app/VarnokInstaller.exe VARNOK_WINDOWS_BENCH_TREE=$bench/tree
fi

# Debian's Python, which python3-pytest installs into, whatever else is first on the PATH.
cd "$root/tests/windows"
status=0
/usr/bin/python3 -m pytest -v -rs -p no:cacheprovider . || status=$?
# Said again after the run's output, where it cannot be missed.
[ -z "${no_32_bit:-}" ] || echo "$no_32_bit"
exit "$status"
