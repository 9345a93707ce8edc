#!/usr/bin/env bash
# Sets everything up, builds, and runs the installer's main job: installs the built-in sample
# client silently into a directory of the current user, then shows where it went, the registry
# stand-in's entries and the log.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${VARNOK_BUILD_DIR:-$varnok_root/build}
"$varnok_root/scripts/setup.sh"
"$varnok_root/scripts/build.sh"

sample=${VARNOK_SAMPLE_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/varnok-sample}
install_dir=$sample/VarNok_Acc
export VARNOK_REGISTRY_ROOT=$sample/registry
mkdir -p "$sample/run"
rm -f "$sample/run/VarnokInstaller.log"
cd "$sample/run"

status=0
"$build/app/VarnokInstaller" /DEBUG /VERYSILENT /START "/DIR=$install_dir" || status=$?
echo "exit code: $status (0 installed, 1 directory not creatable, 2 installation failed)"

echo "--- installed into $install_dir"
(cd "$install_dir" && find . -mindepth 1 | sort)
echo "--- registry stand-in ($VARNOK_REGISTRY_ROOT)"
find "$VARNOK_REGISTRY_ROOT" -name values.reg | sort | while read -r values; do
    echo "[${values#"$VARNOK_REGISTRY_ROOT"/}]"
    cat "$values"
done
echo "--- log ($sample/run/VarnokInstaller.log)"
cat "$sample/run/VarnokInstaller.log"
exit "$status"
