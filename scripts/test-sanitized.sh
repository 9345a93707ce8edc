#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $VARNOK_ASAN_BUILD_DIR) and runs the whole test suite there. Leaks of system libraries are
# suppressed (cmake/lsan-suppressions.txt); any other leak, memory error or undefined behaviour
# fails the test that met it.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${VARNOK_ASAN_BUILD_DIR:-$varnok_root/build-asan}
"$varnok_root/scripts/setup.sh"
VARNOK_BUILD_DIR=$build "$varnok_root/scripts/build.sh" -DVARNOK_SANITIZE=ON
cd "$build"
export LSAN_OPTIONS=suppressions=$varnok_root/cmake/lsan-suppressions.txt:print_suppressions=0
# An allocation no system can give returns null, as it does without the sanitizer: the tests
# meet the decoder's out-of-memory path that way.
export ASAN_OPTIONS=allocator_may_return_null=1
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 -j"$varnok_jobs"
