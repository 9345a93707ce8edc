#!/usr/bin/env bash
# Configures and builds into build/ (or $VARNOK_BUILD_DIR); extra arguments go to CMake.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${VARNOK_BUILD_DIR:-$varnok_root/build}
cmake -S "$varnok_root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j"$varnok_jobs"
