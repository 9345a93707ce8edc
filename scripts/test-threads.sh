#!/usr/bin/env bash
# Builds the engine and its tests with ThreadSanitizer into build-tsan/ (or
# $VARNOK_TSAN_BUILD_DIR) and runs the engine's tests there: the threads that decode, take
# BCJ2 and write must share nothing unsynchronised. Any report fails the test that met it; the
# suppressions (cmake/tsan-suppressions.txt) are inside Qt. tst_blockdecoder stands in for
# the C library's mmap, which the ThreadSanitizer runtime needs before the program starts, so
# it cannot run here; the readers' threads are driven by the other tests.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${VARNOK_TSAN_BUILD_DIR:-$varnok_root/build-tsan}
tests=(tst_folderdecoder tst_blockorder tst_extraction tst_installworker tst_payloadarchive tst_devicefile)
"$varnok_root/scripts/setup.sh"
cmake -S "$varnok_root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_TSAN=ON
cmake --build "$build" -j"$varnok_jobs" --target "${tests[@]}"
cd "$build"
# An allocation no system can give returns null, as it does without the sanitizer: the tests
# meet the decoder's out-of-memory path that way.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 allocator_may_return_null=1 suppressions=$varnok_root/cmake/tsan-suppressions.txt"
ctest --output-on-failure --timeout 900 -j"$varnok_jobs" -R "^($(IFS='|'; echo "${tests[*]}"))\$"
