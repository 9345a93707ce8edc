#!/usr/bin/env bash
# Sets everything up, builds, and runs the installer's main job: installs the built-in sample
# client silently into a directory of the current user, then shows where it went, the registry
# stand-in's entries, the shortcuts and the log. Everything it makes stays in that one folder:
# the installer runs with a home folder of its own there, which takes its shortcuts.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
build=${VARNOK_BUILD_DIR:-$varnok_root/build}
"$varnok_root/scripts/setup.sh"
"$varnok_root/scripts/build.sh"

sample=${VARNOK_SAMPLE_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/varnok-sample}
install_dir=$sample/VarNok_Acc
export VARNOK_REGISTRY_ROOT=$sample/registry
sandbox_home=$sample/home
mkdir -p "$sample/run" "$sandbox_home"
rm -f "$sample/run/VarnokInstaller.log"
cd "$sample/run"

status=0
# The desktop, the applications menu and Quick Launch are found below HOME once the XDG folders
# are not set elsewhere.
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$sandbox_home" \
    "$build/app/VarnokInstaller" /DEBUG /VERYSILENT /START "/DIR=$install_dir" || status=$?
echo "exit code: $status (0 installed, 1 directory not creatable, 2 installation failed)"

echo "--- installed into $install_dir"
(cd "$install_dir" && find . -mindepth 1 | sort)
echo "--- registry stand-in ($VARNOK_REGISTRY_ROOT)"
find "$VARNOK_REGISTRY_ROOT" -name values.reg | sort | while read -r values; do
    echo "[${values#"$VARNOK_REGISTRY_ROOT"/}]"
    cat "$values"
done
echo "--- shortcuts (in the installer's home folder $sandbox_home)"
find "$sandbox_home" -type l | sort | while read -r link; do
    echo "${link#"$sandbox_home"/} -> $(readlink "$link")"
done
echo "--- log ($sample/run/VarnokInstaller.log)"
cat "$sample/run/VarnokInstaller.log"
echo "--- all of the above is in $sample; remove it with: rm -rf '$sample'"
exit "$status"
