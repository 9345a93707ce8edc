#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (or $VARNOK_FUZZ_BUILD_DIR) and runs
# each on its seed corpus for $VARNOK_FUZZ_SECONDS seconds (default 20), or for
# $VARNOK_FUZZ_RUNS executions when that is set. Fails on any crash, sanitizer report, leak,
# input slower than 5 s or memory past the cap; the input that did it is kept in
# <build>/fuzz-artifacts/.
# usage: scripts/fuzz.sh [target ...]   (default: all three)
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${VARNOK_FUZZ_BUILD_DIR:-$varnok_root/build-fuzz}
seconds=${VARNOK_FUZZ_SECONDS:-20}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_archive fuzz_manifest fuzz_bannerlist)

cmake -S "$varnok_root" -B "$build" -DVARNOK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$varnok_jobs" --target "${targets[@]}"

seeds() {
    case $1 in
        fuzz_archive) echo "$build/tests/fuzz/seeds/archive" ;;
        fuzz_manifest) echo "$varnok_root/tests/fuzz/seeds/manifest" ;;
        fuzz_bannerlist) echo "$varnok_root/tests/fuzz/seeds/bannerlist" ;;
    esac
}

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${VARNOK_FUZZ_RUNS:-}" ]; then
    limit=(-runs="$VARNOK_FUZZ_RUNS")
else
    limit=(-max_total_time="$seconds")
fi
for target in "${targets[@]}"; do
    echo "fuzz: $target"
    mkdir -p "$work/$target"
    # New inputs go to a scratch corpus; the seeds stay as they are.
    dictionary=()
    leaks=
    if [ "$target" != fuzz_archive ]; then
        dictionary=(-dict="$varnok_root/tests/fuzz/json.dict")
        leaks=suppressions=$varnok_root/tests/fuzz/qt-json-leak.supp:print_suppressions=0
    fi
    log=$work/$target.log
    if ! LSAN_OPTIONS=$leaks "$build/tests/fuzz/$target" "${limit[@]}" -timeout=5 -rss_limit_mb=768 -malloc_limit_mb=256 \
        "${dictionary[@]}" -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
        "$work/$target" "$(seeds "$target")" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "fuzz: $target failed; the input is kept in $artifacts" >&2
        exit 1
    fi
    grep -E '^(#[0-9]+.*(INITED|DONE)|Done|stat::)' "$log"
done
