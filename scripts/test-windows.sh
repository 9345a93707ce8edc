#!/usr/bin/env bash
# Builds the Windows program for i686 and x86_64 and proves it: the i686 executable (the
# product, which this machine cannot run) is checked as a file; the x86_64 one is run under
# wine64 in a scratch prefix: silent installs, registry read back, shortcuts, a damaged
# payload, a restamped copy, planted plugins, the window on Xvfb driven with xdotool (screenshots
# kept as artefacts), a second instance, and the platform tests.
# Prints one line per check and fails when any check fails. Without a toolchain archive it
# says so in one line and exits 0, so the rest of the test command still runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host_build=${VARNOK_BUILD_DIR:-$root/build}
w32=${VARNOK_WIN32_BUILD_DIR:-$root/build-win32}
w64=${VARNOK_WIN64_BUILD_DIR:-$root/build-win64}
version=${VARNOK_VERSION:-1.0.0.1}

for arch in i686 x86_64; do
    if ! message=$("$root/scripts/windows-toolchain.sh" "$arch" 2>&1 >/dev/null); then
        echo "test-windows: skipped, no Windows toolchain: ${message#windows-toolchain: }"
        exit 0
    fi
done

"$root/scripts/setup-windows.sh"
"$root/scripts/build-windows.sh" i686 x86_64

wine=$(dpkg -L wine64 | grep -E '/wine64$' | head -n 1)
wineserver=$(dirname "$wine")/wineserver
if [ ! -x "$wine" ]; then
    echo "test-windows: wine64 is missing (scripts/setup-windows.sh installs it)" >&2
    exit 1
fi
stamper=$host_build/tools/stamp-channel
if [ ! -x "$stamper" ]; then
    cmake --build "$host_build" --target stamp-channel -j2 >/dev/null
fi

failures=0
check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok      $name"
    else
        echo "FAILED  $name"
        failures=$((failures + 1))
    fi
}

# --- The i686 product, checked as a file -------------------------------------------------------
product=$w32/app/VarnokInstaller.exe
facts=$(python3 "$root/tests/windows/pe-facts.py" "$product")
has_fact() { grep -qxF "$1" <<<"$facts"; }
# What the executable may import at load time: the system's known DLLs, which Windows takes from
# System32 whatever lies beside the program. Every other system DLL is delay-loaded.
known_dlls="advapi32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll
shell32.dll shlwapi.dll user32.dll ws2_32.dll"
only_known_dll_imports() {
    local dll
    for dll in $(sed -n 's/^import //p' <<<"$facts"); do
        grep -qw -- "$dll" <<<"$known_dlls" || { echo "        imports $dll at load time" >&2; return 1; }
    done
}
check "i686: PE32 for x86, GUI subsystem" eval 'has_fact "format PE32" && has_fact "machine 0x014c" && has_fact "subsystem gui"'
check "i686: large-address-aware, ASLR, DEP" eval 'has_fact "large-address-aware yes" && has_fact "dynamic-base yes" && has_fact "nx-compat yes"'
check "i686: imports only known system DLLs at load time (static Qt and runtime, the rest delay-loaded)" only_known_dll_imports
check "i686: exports channelCode" has_fact "export channelCode"
check "i686: manifest asks for administrator rights" has_fact 'manifest <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>'
check "i686: manifest names Windows 7 to 11" eval '[ "$(grep -c "^manifest <supportedOS" <<<"$facts")" -eq 4 ]'
check "i686: manifest declares per-monitor DPI awareness" eval 'grep -q "^manifest .*PerMonitor</dpiAwareness>" <<<"$facts"'
check "i686: icon resources" eval 'has_fact "resource-type 3" && has_fact "resource-type 14"'
check "i686: file version $version" has_fact "file-version $version"
check "i686: OpenSSL linked in" eval 'grep -aq "OpenSSL 3\.[0-9]*\.[0-9]*" "$product"'
restamped=$(mktemp /tmp/varnok-restamp.XXXXXX)
cp "$product" "$restamped"
check "i686: restamping a copy" eval '"$stamper" "$restamped" partner_0042 >/dev/null && [ "$("$stamper" "$restamped")" = partner_0042 ]'
check "i686: the restamped copy keeps a valid checksum" eval '[[ "$(python3 "$root/tests/windows/pe-facts.py" "$restamped")" == *"checksum-valid yes"* ]]'
rm -f "$restamped"

# --- The x86_64 build under Wine ----------------------------------------------------------------
scratch=$(mktemp -d /tmp/varnok-wine.XXXXXX)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all
# No menu entries or desktop files on the host for the shortcuts made inside the prefix.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
xvfb_pid=
services_pid=
cleanup() {
    WINEPREFIX=$scratch/prefix "$wineserver" -k 2>/dev/null || true
    [ -z "$services_pid" ] || kill "$services_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w

installer=$w64/app/VarnokInstaller.exe
payload=$w64/sample-client/tree
drive_c=$WINEPREFIX/drive_c
user_dir=$drive_c/users/$(id -un)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1'
older_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BC3D821C-7EFA-41F8-B1C2-8A55DDFE5A68_is1'

# Runs the installer from a start folder of its own; prints its exit code.
run_installer() {
    local exe=$1 start=$2
    shift 2
    mkdir -p "$start"
    local code=0
    (cd "$start" && timeout 300 "$wine" "$exe" "$@" >"$start/output.txt" 2>&1) || code=$?
    echo "$code"
}

# The registry as regedit exports it, UTF-8 and without carriage returns.
export_key() {
    local key=$1 view=$2 file=$scratch/export.reg
    rm -f "$file"
    "$wine" reg export "$key" 'Z:'"${file//\//\\}" "/reg:$view" /y >/dev/null 2>&1 || return 1
    iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r'
}
key_exists() { "$wine" reg query "$1" "/reg:$2" >/dev/null 2>&1; }

same_as_payload() {
    local dir=$1
    diff -r -x calls.log -x user.ini -x MyAppName.txt "$payload" "$dir" >&2
}

# Whether a shell link names the launcher of `dir` (its path is stored in the link, as UTF-16 or ANSI).
link_points_at() {
    python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
target = sys.argv[2] + "\\varnok_launcher.exe"
sys.exit(0 if data[:4] == b"L\0\0\0" and (target.encode("utf-16-le") in data or target.encode("latin-1") in data) else 1)
PY
}

# Silent install into a chosen folder, with the older uninstall entry there beforehand.
"$wine" reg add "$older_key" /v DisplayName /d older /reg:64 /f >/dev/null 2>&1
install_dir='C:\Varnok Test'
unix_dir="$drive_c/Varnok Test"
start=$scratch/start1
code=$(run_installer "$installer" "$start" /VERYSILENT "/DIR=$install_dir" /DEBUG /START)
check "silent install with /DIR exits 0" [ "$code" = 0 ]
check "every installed file equals the payload" same_as_payload "$unix_dir"
for _ in $(seq 50); do [ -s "$unix_dir/calls.log" ] && break; sleep 0.2; done
check "the launcher started with -installstart" grep -qxP 'varnok_launcher.exe\t-installstart' "$unix_dir/calls.log"
uninstall=$(export_key "$uninstall_key" 64 || true)
expect_value() { grep -qxF "$1" <<<"$uninstall" || { echo "        missing: $1" >&2; return 1; }; }
check "uninstall entry in the 64-bit view: names, types, data" eval '
    expect_value "\"DisplayName\"=\"瓦诺加速器\"" &&
    expect_value "\"DisplayIcon\"=\"C:\\\\Varnok Test\\\\varnok_launcher.exe,0\"" &&
    expect_value "\"DisplayVersion\"=\"$version\"" &&
    expect_value "\"InstallLocation\"=\"C:\\\\Varnok Test\"" &&
    expect_value "\"UninstallString\"=\"\\\"C:\\\\Varnok Test\\\\Uninstall.exe\\\"\"" &&
    expect_value "\"Publisher\"=\"瓦诺（青木）网络技术有限公司\"" &&
    expect_value "\"NoModify\"=dword:00000001" &&
    expect_value "\"NoRepair\"=dword:00000001" &&
    grep -q "^\"EstimatedSize\"=dword:" <<<"$uninstall" &&
    grep -q "^\"HelpLink\"=\"http" <<<"$uninstall"'
check "no uninstall entry in the 32-bit view" eval '! key_exists "$uninstall_key" 32'
check "src_channel in the 64-bit view" eval 'export_key "HKLM\\Software\\VarNok_Acc" 64 | grep -qxF "\"src_channel\"=\"guanwang_vk\""'
check "src_channel in the 32-bit view (WOW6432Node)" eval 'export_key "HKLM\\Software\\WOW6432Node\\VarNok_Acc" 64 | grep -qxF "\"src_channel\"=\"guanwang_vk\""'
check "the older uninstall entry removed" eval '! key_exists "$older_key" 64'
links=("$user_dir/Desktop/瓦诺加速器.lnk"
       "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/瓦诺加速器.lnk"
       "$user_dir/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch/瓦诺加速器.lnk")
for link in "${links[@]}"; do
    check "shortcut ${link#"$user_dir"/} points at the launcher" link_points_at "$link" "$install_dir"
done
check "user.ini carries the channel" grep -q "guanwang_vk" "$unix_dir/user.ini"
check "MyAppName.txt carries the installer's file name" grep -q "VarnokInstaller.exe" "$unix_dir/MyAppName.txt"
check "the log records the silent install" eval 'grep -q "静默安装开始" "$start/VarnokInstaller.log" && grep -q "静默安装完成" "$start/VarnokInstaller.log"'

# Without /DIR and without an earlier entry: the 64-bit process installs under Program Files.
"$wine" reg delete "$uninstall_key" /reg:64 /f >/dev/null 2>&1
code=$(run_installer "$installer" "$scratch/start2" /VERYSILENT)
check "silent install without /DIR exits 0" [ "$code" = 0 ]
check "default directory C:\\Program Files\\VarNok_Acc (not WOW64)" same_as_payload "$drive_c/Program Files/VarNok_Acc"
check "nothing under Program Files (x86)" [ ! -e "$drive_c/Program Files (x86)/VarNok_Acc" ]

# A damaged payload: one manifest digest changed inside a copy of the installer.
damaged=$scratch/damaged/VarnokInstaller.exe
mkdir -p "$(dirname "$damaged")"
victim=config/settings.ini
python3 - "$installer" "$damaged" "$w64/app/payload_VarnokInstaller/fileMd5.json" "$victim" <<'PY'
import json, sys
image = bytearray(open(sys.argv[1], "rb").read())
digest = json.load(open(sys.argv[3]))[sys.argv[4].replace("/", "\\")].encode()
at = image.find(digest)
assert at >= 0 and image.find(digest, at + 1) < 0
image[at:at + len(digest)] = (b"0" if digest[:1] != b"0" else b"1") + digest[1:]
open(sys.argv[2], "wb").write(image)
PY
code=$(run_installer "$damaged" "$scratch/start3" /VERYSILENT '/DIR=C:\Damaged' /DEBUG)
check "a damaged payload exits 2" [ "$code" = 2 ]
check "the file that failed verification was not written" [ ! -e "$drive_c/Damaged/$victim" ]
verified_only() {
    local file
    while IFS= read -r -d '' file; do
        cmp -s "$file" "$payload/${file#"$drive_c/Damaged/"}" || { echo "        differs: $file" >&2; return 1; }
    done < <(find "$drive_c/Damaged" -type f -print0)
}
check "every file written in the damaged run equals the payload" verified_only

# An install directory that cannot be made: exit 1, nothing installed.
printf 'a file, not a folder' >"$drive_c/Blocked"
for dir in 'Q:\Varnok' 'C:\Blocked' 'C:\Blocked\Sub'; do
    code=$(run_installer "$installer" "$scratch/start-blocked" /VERYSILENT "/DIR=$dir")
    check "an install directory that cannot be made ($dir) exits 1" [ "$code" = 1 ]
done
check "the file in the way is left as it was" eval '[ -f "$drive_c/Blocked" ] && [ "$(cat "$drive_c/Blocked")" = "a file, not a folder" ]'

# A restamped copy installs with its channel.
stamped=$scratch/stamped/VarnokInstaller.exe
mkdir -p "$(dirname "$stamped")"
cp "$installer" "$stamped"
check "stamping a copy" eval '"$stamper" "$stamped" wine_test_7 >/dev/null'
check "the stamp reads back" eval '[ "$("$stamper" "$stamped")" = wine_test_7 ]'
code=$(run_installer "$stamped" "$scratch/start4" /VERYSILENT '/DIR=C:\Stamped')
check "the restamped copy installs" [ "$code" = 0 ]
check "its channel in user.ini" grep -q "wine_test_7" "$drive_c/Stamped/user.ini"
check "its channel in the registry" eval 'export_key "HKLM\\Software\\VarNok_Acc" 64 | grep -qxF "\"src_channel\"=\"wine_test_7\""'

# Release order: stamp, then sign; a signed file is never stamped.
sign=$scratch/sign
mkdir -p "$sign"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Varnok throw-away test signer" \
    -keyout "$sign/key.pem" -out "$sign/cert.pem" >/dev/null 2>&1
check "signing the stamped copy with osslsigncode" eval 'osslsigncode sign -certs "$sign/cert.pem" -key "$sign/key.pem" \
    -n "瓦诺加速器" -in "$stamped" -out "$sign/signed.exe" >/dev/null'
check "osslsigncode verify accepts the signature" eval 'osslsigncode verify -CAfile "$sign/cert.pem" "$sign/signed.exe" >/dev/null 2>&1'
cp "$sign/signed.exe" "$sign/before.exe" 2>/dev/null || true
check "stamping the signed file is refused" eval '! "$stamper" "$sign/signed.exe" other_code 2>"$sign/refusal.txt" && grep -q "before signing" "$sign/refusal.txt"'
check "the refused file is byte-identical" cmp -s "$sign/signed.exe" "$sign/before.exe"

# Libraries, plugins and a qt.conf planted beside the installer change nothing. Each planted
# library leaves a marker if it is ever loaded; Wine is told to prefer a DLL found on the search
# path to its own, as Windows does for DLLs outside its known list. (No plugin folder is
# searched either: tst_winlibrarysearch checks the library paths.)
planted=$scratch/planted
mkdir -p "$planted/platforms" "$planted/imageformats" "$planted/styles"
cp "$installer" "$planted/"
printf '[Paths]\nPrefix=Z:/nonexistent\nPlugins=.\n' >"$planted/qt.conf"
planted_dlls=(dwmapi uxtheme userenv crypt32 iphlpapi netapi32 winmm wtsapi32)
for dll in "${planted_dlls[@]}" platforms/qwindows platforms/qoffscreen imageformats/qico styles/qwindowsvistastyle; do
    cp "$w64/tests/windows/varnok-planted.dll" "$planted/$dll.dll"
done
overrides="$WINEDLLOVERRIDES;$(IFS=,; echo "${planted_dlls[*]}")=n,b"
code=0
(cd "$planted" && WINEDLLOVERRIDES=$overrides QT_DEBUG_PLUGINS=1 timeout 300 "$wine" VarnokInstaller.exe /VERYSILENT \
    '/DIR=C:\Planted' >"$scratch/planted.txt" 2>&1) || code=$?
check "with DLLs, plugins and qt.conf planted beside it, it still installs" eval '[ "$code" = 0 ] && same_as_payload "$drive_c/Planted"'
check "no planted library was loaded" eval '[ -z "$(find "$planted" -name "*.loaded" -print -quit)" ]'

# The window on an X server of its own: pages, dialogs, moving, the hand-over, a whole install
# and the network requests (screenshots in build-win64/test-artefacts).
# shellcheck source=tests/windows/window-checks.sh
. "$root/tests/windows/window-checks.sh"

# The platform layer's own tests, run by CTest under wine64.
rm -f "$w64"/tests/windows/*.log
platform_tests() {
    ctest --test-dir "$w64" --timeout 300 && return 0
    grep -hv '^PASS' "$w64"/tests/windows/*.log >&2
    return 1
}
check "platform tests under Wine" platform_tests

# With VARNOK_WINDOWS_BENCH=1 (about 6 more minutes on 2 cores): the benchmark's client tree
# (about 300 MB, one solid block over 200 MiB) in an x86_64 installer of its own, installed
# under Wine; its peak memory is printed.
if [ "${VARNOK_WINDOWS_BENCH:-0}" = 1 ]; then
    bench=${VARNOK_WIN64_BENCH_BUILD_DIR:-$root/build-win64-bench}
    [ -f "$bench/tree.stamp" ] || { python3 "$root/bench/make-client-tree.py" --out "$bench/tree" && touch "$bench/tree.stamp"; }
    VARNOK_WIN64_BUILD_DIR=$bench/win64 VARNOK_WINDOWS_CMAKE_ARGS="-DVARNOK_CLIENT_DIR=$bench/tree" \
        "$root/scripts/build-windows.sh" x86_64 >/dev/null
    code=0
    /usr/bin/time -v -o "$scratch/bench-time.txt" "$wine" "$bench/win64/app/VarnokInstaller.exe" /VERYSILENT \
        '/DIR=C:\Bench' >/dev/null 2>&1 || code=$?
    check "the benchmark tree installs under Wine" eval '[ "$code" = 0 ] && diff -r -x user.ini -x MyAppName.txt "$bench/tree" "$drive_c/Bench" >&2'
    echo "        peak memory: $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/bench-time.txt") KiB," \
        "wall $(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$scratch/bench-time.txt")"
fi

if [ "$failures" -gt 0 ]; then
    echo "test-windows: $failures check(s) failed"
    exit 1
fi
echo "test-windows: all checks passed"
