#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite under a virtual X server.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${VARNOK_BUILD_DIR:-$varnok_root/build}
"$varnok_root/scripts/setup.sh"
"$varnok_root/scripts/build.sh"
# A short run of each fuzz target (about 20 s each), in a clang build directory of its own.
VARNOK_FUZZ_BUILD_DIR=${VARNOK_FUZZ_BUILD_DIR:-$build-fuzz} "$varnok_root/scripts/fuzz.sh"
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 -j"$varnok_jobs"
# The engine's tests once more under ThreadSanitizer, in a build directory of its own.
VARNOK_TSAN_BUILD_DIR=${VARNOK_TSAN_BUILD_DIR:-$build-tsan} "$varnok_root/scripts/test-threads.sh"
# The Windows program, cross-built and proven under Wine; a toolchain tree not at hand is built
# first, once per machine, which it says in one line.
"$varnok_root/scripts/test-windows.sh"
