# shellcheck shell=bash disable=SC2034
# Sourced by the scripts: what they share.
varnok_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=pinned-sources.env
. "$varnok_root/scripts/pinned-sources.env"
# What is fetched or built once per machine: Debian sources, the LZMA SDK, the toolchain trees.
varnok_cache=${VARNOK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/varnok}
# Parallel jobs of every build and test run.
varnok_jobs=${VARNOK_JOBS:-$(nproc)}
