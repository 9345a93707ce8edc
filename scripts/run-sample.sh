#!/usr/bin/env bash
# Sets everything up, builds, and runs the installer's main job on the built-in sample client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARNOK_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

work=$(mktemp -d)
cd "$work"
"$build/app/VarnokInstaller" /VERYSILENT /DEBUG
echo "exit code: $?"
echo "--- log ($work/VarnokInstaller.log)"
cat "$work/VarnokInstaller.log"
