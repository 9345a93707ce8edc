#!/usr/bin/env bash
# Turns a client tree into the Windows installer that ships it: checks the tree, builds the i686
# installer (and the x86_64 one with --x86_64) with the tree packed reproducibly as its payload,
# stamps the channel, and prints where the installer is, its size, its SHA-256 and how to sign it
# and check a signed copy.
#
# usage: scripts/make-installer.sh <client-tree> [--channel CODE] [--version A.B.C.D]
#            [--block-size SIZE] [--unit-size SIZE|off] [--x86_64] [--out FOLDER] [-D<NAME>=<value>...]
#
# The installer goes to FOLDER (default build-installer/): VarnokInstaller.exe, and
# x86_64/VarnokInstaller.exe; each target builds in FOLDER/build-<target>/, which a later run with
# the same settings reuses. -D settings go to CMake (README, Build settings).
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

usage() {
    sed -n 's/^# \{0,1\}//; /^usage:/,/^$/p' "$0" >&2
    exit 2
}
say() { echo "make-installer: $*"; }

# What a release needs to know of the installer, and the commands that sign and check it.
report() {
    local installer=$1 arch=$2 signed=${1%.exe}-signed.exe stamped=${channel:-"the build's default"}
    cat <<EOF
make-installer: the $arch installer: $installer
    size      $(stat -c %s "$installer") bytes
    SHA-256   $(sha256sum "$installer" | cut -d' ' -f1)
    channel   $stamped
    made of   $tree, at commit $commit, toolchain stamp $("$varnok_root/scripts/build-windows-toolchain.sh" --stamp "$arch")
  Sign it as the last step (a signed file is never stamped again), with your certificate and timestamp server:
    osslsigncode sign -pkcs12 <certificate.p12> -askpass -n "瓦诺加速器" -t <timestamp-server-URL> \\
        -in ${installer@Q} -out ${signed@Q}
  Check a signed copy: its signature, and without it the SHA-256 above:
    osslsigncode verify ${signed@Q}
    osslsigncode remove-signature -in ${signed@Q} -out unsigned.exe && sha256sum unsigned.exe
  The same command at the same commit, with the same toolchain tree, makes the same bytes.
EOF
}

tree='' channel='' out=$varnok_root/build-installer
arches=(i686)
packer_options=()
cmake_args=()
while [ $# -gt 0 ]; do
    case $1 in
        --channel) channel=${2:?--channel needs a code}; shift ;;
        --version) cmake_args+=("-DVARNOK_VERSION=${2:?--version needs four numbers}"); shift ;;
        --block-size) cmake_args+=("-DVARNOK_PAYLOAD_BLOCK_SIZE=${2:?}"); packer_options+=(--block-size "$2"); shift ;;
        --unit-size) cmake_args+=("-DVARNOK_PAYLOAD_UNIT_SIZE=${2:?}"); packer_options+=(--unit-size "$2"); shift ;;
        --x86_64) arches+=(x86_64) ;;
        --out) out=${2:?--out needs a folder}; shift ;;
        -D?*) cmake_args+=("$1") ;;
        -h|--help) usage ;;
        -*) echo "make-installer: unknown option $1" >&2; usage ;;
        *) [ -z "$tree" ] || usage; tree=$1 ;;
    esac
    shift
done
[ -n "$tree" ] || usage

say "checking the client tree $tree"
python3 "$varnok_root/tools/pack-payload/pack-payload.py" --client-dir "$tree" --check --require-programs \
    "${packer_options[@]}" || { say "nothing built: the tree above has problems" >&2; exit 1; }
tree=$(realpath "$tree")
# The sources as the build takes them, before it starts.
commit=$(git -C "$varnok_root" rev-parse HEAD 2>/dev/null || echo "(no git checkout)")
git -C "$varnok_root" diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
out=$(realpath -m "$out")
mkdir -p "$out"

"$varnok_root/scripts/setup.sh"
"$varnok_root/scripts/install-missing.sh" make-installer osslsigncode

if [ -n "$channel" ]; then
    host_build=${VARNOK_BUILD_DIR:-$varnok_root/build}
    say "building the channel stamper in $host_build"
    [ -f "$host_build/CMakeCache.txt" ] || cmake -S "$varnok_root" -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$host_build" --target stamp-channel -j"$varnok_jobs" >/dev/null
fi

for arch in "${arches[@]}"; do
    build=$out/build-$arch
    settings=$(printf '%s\n' "${cmake_args[@]}")
    # A setting left out must take its default again, which a cached value would not.
    if [ -f "$build/make-installer.settings" ] && [ "$(cat "$build/make-installer.settings")" != "$settings" ]; then
        say "the settings changed since the last build in $build: building afresh"
        rm -rf "$build"
    fi
    mkdir -p "$build"
    printf '%s' "$settings" > "$build/make-installer.settings"

    # Says so, with how long it takes, where the toolchain tree must be built first.
    say "the static Qt for $arch: $("$varnok_root/scripts/windows-toolchain.sh" "$arch")"
    say "building the $arch installer in $build (about 5 minutes on 2 cores the first time; log: $build.log)"
    started=$SECONDS
    if ! VARNOK_WINDOWS_TESTED='' VARNOK_WINDOWS_CMAKE_ARGS='' VARNOK_WIN32_BUILD_DIR=$build VARNOK_WIN64_BUILD_DIR=$build \
        "$varnok_root/scripts/build-windows.sh" "$arch" -- "-DVARNOK_CLIENT_DIR=$tree" "${cmake_args[@]}" >"$build.log" 2>&1; then
        tail -n 40 "$build.log" >&2
        say "the $arch build failed; its log: $build.log" >&2
        exit 1
    fi
    say "built in $((SECONDS - started)) s"

    installer=$out/VarnokInstaller.exe
    [ "$arch" = i686 ] || installer=$out/$arch/VarnokInstaller.exe
    mkdir -p "$(dirname "$installer")"
    cp "$build/app/VarnokInstaller.exe" "$installer.part"
    if [ -n "$channel" ]; then
        "$host_build/tools/stamp-channel" "$installer.part" "$channel" >/dev/null || { rm -f "$installer.part"; exit 1; }
    fi
    mv "$installer.part" "$installer"

    report "$installer" "$arch"
done
