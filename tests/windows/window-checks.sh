# The x86_64 installer's window under wine64 on an X server of its own (Xvfb), driven with
# xdotool: its pages and dialogs as screenshots, moving it, the hand-over to a running window,
# a whole install from the window, and its network requests to a server on 127.0.0.1.
# Sourced by scripts/test-windows.sh, whose check(), run_installer, same_as_payload and
# variables it uses; the screenshots go to $artefacts.
#
# Wine is told to place and focus its windows itself ("Managed"=N), as Windows does: Wine 8
# cannot ask a window manager to activate a window, so with one the foreground a program sets
# never reaches the X server, and without one only windows Wine places itself get the focus.

# A step that fails shows in the checks after it; none ends the run early.
set +e
artefacts=${VARNOK_WINDOWS_ARTEFACTS:-$w64/test-artefacts}
rm -rf "$artefacts"
mkdir -p "$artefacts"

# The prefix's desktop process was started without a display: a fresh one comes up with this one.
"$wineserver" -k 2>/dev/null || true
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# The form asks for 微软雅黑, which Wine lacks. Wine finds the CJK font Debian installs
# (fonts-wqy-microhei) through fontconfig, so Chinese shows either way; named as the face asked
# for, it also sets the Latin text, which otherwise falls back to a serif face.
for family in 微软雅黑 'Microsoft YaHei' SimSun 宋体; do
    LC_ALL=C.UTF-8 "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$family" /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
done

Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
display=:$(cat "$scratch/display")
export DISPLAY=$display

# The borderless window's answers to the system's messages, on a window of the test's own.
borderless_test() {
    local log=$scratch/tst_winborderlesswindow.txt
    (cd "$w64/tests/windows" && VARNOK_TEST_SCALE_FACTOR=$1 timeout 120 "$wine" ./tst_winborderlesswindow.exe \
        -o "Z:${log//\//\\},txt" >/dev/null 2>&1) && return 0
    grep -v '^PASS' "$log" >&2
    return 1
}
for scale in 1 1.5; do
    check "the window's style bits, hit test, move and DPI change at scale $scale (tst_winborderlesswindow)" borderless_test "$scale"
done

# The services on 127.0.0.1, with a banner picture no built-in slide has (a plain orange-red).
ppmmake 'rgb:e0/50/20' 670 295 | pnmtopng >"$scratch/banner.png"
python3 "$root/tests/windows/loopback-services.py" "$scratch/services.port" "$scratch/services.log" "$scratch/banner.png" &
services_pid=$!
for _ in $(seq 50); do [ -s "$scratch/services.port" ] && break; sleep 0.1; done
origin=http://127.0.0.1:$(cat "$scratch/services.port")
for name in WEBAPI PICTURE REPORT; do
    export "VARNOK_${name}_HOST=$origin" "VARNOK_${name}_HOST_TEST=$origin"
done

# Recording stand-ins for the system's tasklist and taskkill, which the installer starts from
# System32: they print nothing, so no client counts as running.
system32=$drive_c/windows/system32
mkdir -p "$scratch/system-commands"
for command in tasklist taskkill; do
    cp "$system32/$command.exe" "$scratch/system-commands/"
    cp "$payload/varnok.exe" "$system32/$command.exe"
done
overrides_before_window=$WINEDLLOVERRIDES
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;tasklist.exe,taskkill.exe=n"

xdo() { xdotool "$@" 2>/dev/null; }
# The installer's visible windows of one size, e.g. 670x440 for the main window.
window_of_size() {
    local size=$1 id _
    for _ in $(seq 60); do
        for id in $(xdo search --onlyvisible --class varnokinstaller.exe); do
            if xdo getwindowgeometry "$id" | grep -q "Geometry: $size\$"; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.25
    done
    return 1
}
geometry() { xdo getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9-]*,[0-9-]*\).*/\1/p; s/.*Geometry: //p' | paste -sd' '; }
shot() { xwd -silent -display "$display" -id "$1" | xwdtopnm 2>/dev/null | pnmtopng >"$artefacts/$2.png"; }
# The colours at points (x y pairs) of a netpbm picture on standard input, as rrggbb each.
colours_at() {
    python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    if data[at:at + 1] == b"#":
        at = data.index(b"\n", at)
        continue
    end = at
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[at:end]); at = end
width, points = int(fields[1]), [int(value) for value in sys.argv[1:]]
pixel = lambda x, y: data[at + 1 + 3 * (y * width + x):at + 4 + 3 * (y * width + x)].hex()
print(" ".join(pixel(x, y) for x, y in zip(points[::2], points[1::2])))' "$@"
}
pixel() { xwd -silent -display "$display" -id "$1" | xwdtopnm 2>/dev/null | colours_at "$2" "$3"; }
# Presses at a point of a window, moves the pointer by (dx, dy) in steps and lets go.
press_and_drag() {
    local id=$1 x=$2 y=$3 dx=$4 dy=$5 step
    xdo mousemove --window "$id" "$x" "$y" mousedown 1
    for step in 1 2 3 4 5; do
        xdo mousemove_relative -- $((dx / 5)) $((dy / 5))
        sleep 0.1
    done
    xdo mouseup 1
    sleep 0.5
}
click() { xdo mousemove --window "$1" "$2" "$3" click 1; sleep 0.5; }
focused_class() { xprop -display "$display" -id "$(xdo getwindowfocus)" WM_CLASS 2>/dev/null; }

window_start=$scratch/window-a
mkdir -p "$window_start"
(cd "$window_start" && timeout 600 "$wine" "$installer" /DEBUG >"$window_start/output.txt" 2>&1) &
first=$!
main=$(window_of_size 670x440 || true)
check "the interactive installer shows its 670 x 440 window" [ -n "$main" ]
[ -n "$main" ] || main=none
sleep 1
shot "$main" 1-welcome
welcome_pixel=$(pixel "$main" 300 100)
requested() { grep -q "$1" "$scratch/services.log" 2>/dev/null; }
wait_for_request() {
    local _
    for _ in $(seq 40); do requested "$1" && return 0; sleep 0.25; done
    return 1
}
check "the banner list is fetched from the loopback server" wait_for_request '^GET /tools/banner/list/city?group=install_travel_image2&geoip_aware=1$'
check "the banner picture is fetched from the loopback server" wait_for_request '^GET /travel/loopback.png$'
check "the start-up report is posted to the loopback server" wait_for_request '^POST /tools/aliyun/behavior/report {'

# Moving: a press on the page's background drags the window along; one on the path field does not.
before=$(geometry "$main")
press_and_drag "$main" 335 150 100 60
after=$(geometry "$main")
moved_by() {
    local x0 y0 x1 y1
    IFS=', ' read -r x0 y0 _ <<<"$before"
    IFS=', ' read -r x1 y1 _ <<<"$after"
    [ $((x1 - x0)) = "$1" ] && [ $((y1 - y0)) = "$2" ] || { echo "        from $before to $after" >&2; return 1; }
}
check "a press and drag on a drag area moves the window (xdotool)" moved_by 100 60
check "the size stays 670 x 440 after the move" eval '[[ "$after" == *" 670x440" ]]'
before=$after
press_and_drag "$main" 300 335 100 60
after=$(geometry "$main")
check "a press and drag on the path field leaves the window where it was" moved_by 0 0
before=$after
press_and_drag "$main" 480 30 -200 -120
after=$(geometry "$main")
check "a press on the title row moves it back, still 670 x 440" eval 'moved_by -200 -120 && [[ "$after" == *" 670x440" ]]'

# A second start while the window shows: it exits 0, and the window takes the keyboard back
# from another program's window.
xmessage -display "$display" -geometry +0+0 "another program" >/dev/null 2>&1 &
other=$!
for _ in $(seq 40); do other_window=$(xdo search --onlyvisible --class xmessage | head -n 1); [ -n "$other_window" ] && break; sleep 0.25; done
xdo windowfocus --sync "$other_window"
check "another program's window has the keyboard" eval 'focused_class | grep -q xmessage'
code=$(run_installer "$installer" "$scratch/window-b")
check "a second interactive start exits 0" [ "$code" = 0 ]
has_keyboard() {
    local _
    for _ in $(seq 20); do focused_class | grep -q varnokinstaller.exe && return 0; sleep 0.25; done
    focused_class >&2
    return 1
}
check "and the first installer's window becomes the active one (xdotool)" has_keyboard
kill "$other" 2>/dev/null || true
# The lock is the same whatever folder an installer starts from.
code=$(run_installer "$installer" "$scratch/window-c" /VERYSILENT '/DIR=C:\Second')
check "a silent second start from another folder exits 0" [ "$code" = 0 ]
check "and installs nothing" [ ! -e "$drive_c/Second" ]

# The exit dialog, declined: the window stays.
click "$main" 641 31
exit_dialog=$(window_of_size 400x260 || true)
check "the close button asks with the exit dialog" [ -n "$exit_dialog" ]
if [ -n "$exit_dialog" ]; then
    shot "$exit_dialog" 5-exit-dialog
    click "$exit_dialog" 130 195
fi
check "declined, the window stays" eval 'kill -0 "$first" && [ -z "$(xdo search --onlyvisible --class varnokinstaller.exe | grep -vx "$main")" ]'

# The first install request: the agreement dialog, then the running-client check with a
# tasklist that reports every image it is asked about (it echoes its filter), so each pass of
# taskkills ends in clients still running, until the passes have taken five seconds.
cp "$w64/tests/windows/echo-command.exe" "$system32/tasklist.exe"
# The window's other visible window: a dialog or message box.
other_window() {
    local id _
    for _ in $(seq 60); do
        id=$(xdo search --onlyvisible --class varnokinstaller.exe | grep -vx "$main" | head -n 1)
        [ -z "$id" ] || { echo "$id"; return 0; }
        sleep 0.25
    done
    return 1
}
click "$main" 585 399
agreement=$(window_of_size 400x260 || true)
check "installing without the agreement ticked shows the agreement dialog" [ -n "$agreement" ]
[ -z "$agreement" ] || { shot "$agreement" 4-agreement-dialog; click "$agreement" 130 185; }
question=$(other_window || true)
check "a client reported running is asked about" [ -n "$question" ]
[ -z "$question" ] || shot "$question" running-client-question
xdo key Return
yes_at=$(date +%s%N)
error_box=
for _ in $(seq 120); do
    error_box=$(xdo search --onlyvisible --class varnokinstaller.exe | grep -vx "$main" | head -n 1)
    [ -z "$error_box" ] || break
    sleep 0.1
done
passes_ms=$((($(date +%s%N) - yes_at) / 1000000))
check "after Yes, the passes end with an error once five seconds have gone (${passes_ms} ms)" \
    eval '[ -n "$error_box" ] && [ "$passes_ms" -ge 5000 ] && [ "$passes_ms" -lt 15000 ]'
[ -z "$error_box" ] || shot "$error_box" running-client-error
xdo key Return
sleep 0.5
commands=$(tr -d '\r' <"$system32/calls.log" 2>/dev/null)
printf '%s\n' "$commands" >"$artefacts/system-commands.txt"
check "tasklist is started with /NH /FI \"IMAGENAME eq <name>\" for each client" eval '
    grep -qxP "tasklist.exe\t/NH\t/FI\tIMAGENAME eq varnok.exe" <<<"$commands" &&
    grep -qxP "tasklist.exe\t/NH\t/FI\tIMAGENAME eq tormikSdk.exe" <<<"$commands" &&
    grep -qxP "tasklist.exe\t/NH\t/FI\tIMAGENAME eq varnok_launcher.exe" <<<"$commands"'
check "taskkill is started with /F /IM <name> for each client, in passes" eval '
    [ "$(grep -cxP "taskkill.exe\t/F\t/IM\tvarnok.exe" <<<"$commands")" -ge 2 ] &&
    [ "$(grep -cxP "taskkill.exe\t/F\t/IM\ttormikSdk.exe" <<<"$commands")" -ge 2 ] &&
    [ "$(grep -cxP "taskkill.exe\t/F\t/IM\tvarnok_launcher.exe" <<<"$commands")" -ge 2 ]'
check "the refused request leaves the welcome page as it was" eval '[ "$(pixel "$main" 300 100)" = "$welcome_pixel" ]'

# The whole install: the quiet tasklist back, a path typed in, start-with-Windows left ticked
# as the form has it, the agreement ticked by the dialog above.
cp "$payload/varnok.exe" "$system32/tasklist.exe"
rm -f "$system32/calls.log"
install_unix="$drive_c/Window Install"
click "$main" 300 335
xdo key --clearmodifiers ctrl+a
xdo type --delay 20 'C:\Window Install'
sleep 0.5
# From the click on, the window is taken as fast as it can be until the launcher has been
# started, so that the installing page, up for a moment only, is caught.
mkdir -p "$scratch/frames"
(for n in $(seq -w 3000); do
    [ ! -e "$install_unix/calls.log" ] || break
    xwd -silent -display "$display" -id "$main" 2>/dev/null | gzip -1 >"$scratch/frames/$n.xwd.gz" || break
done) &
frames=$!
click "$main" 585 399
finished=
for _ in $(seq 600); do
    if [ "$(pixel "$main" 345 345)" = 03cb8e ] && [ "$(pixel "$main" 300 100)" = c5f3e5 ]; then
        finished=yes
        break
    fi
    sleep 0.1
done
check "the finished page comes up" [ -n "$finished" ]
shot "$main" 3-finished
clicked_at=$(date +%s%N)
click "$main" 345 345
for _ in $(seq 100); do [ "$(wc -l <"$install_unix/calls.log" 2>/dev/null || echo 0)" -ge 2 ] && break; sleep 0.1; done
started_ms=$((($(date +%s%N) - clicked_at) / 1000000))
wait "$frames" 2>/dev/null || true
# The last frame of the installing page: the banner on the first slide, the bar full.
installing=
taken=("$scratch/frames"/*.xwd.gz)
for ((n = ${#taken[@]} - 1; n >= 0; n--)); do
    frame=${taken[n]}
    if [ "$(gzip -dc "$frame" | xwdtopnm 2>/dev/null | colours_at 300 100 580 375)" = "e05020 03cb8e" ]; then
        installing=$frame
        break
    fi
done
check "the installing page shows the fetched banner and the bar at 100 %" [ -n "$installing" ]
[ -z "$installing" ] || gzip -dc "$installing" | xwdtopnm 2>/dev/null | pnmtopng >"$artefacts/2-installing.png"
echo "        ${#taken[@]} frames taken during the install"
code=0
wait "$first" || code=$?
check "\"立即体验\" hands the report over, then starts the launcher with -installstart -startup (${started_ms} ms)" eval '
    [ "$started_ms" -lt 2500 ] &&
    [ "$(tr -d "\r" <"$install_unix/calls.log")" = "$(printf "varnok_launcher.exe\t-report:install=1\nvarnok_launcher.exe\t-installstart\t-startup")" ]'
check "the window closes and the installer exits 0" [ "$code" = 0 ]
check "its log ends with the exit line" eval 'tail -n 1 "$window_start/VarnokInstaller.log" | grep -q "安装程序退出"'
check "every file installed from the window equals the payload" same_as_payload "$install_unix"
check "the install from the window ran tasklist for each client and no taskkill" eval '
    [ "$(grep -c "^tasklist.exe" "$system32/calls.log")" = 3 ] && ! grep -q "^taskkill" "$system32/calls.log"'
cp "$scratch/services.log" "$artefacts/loopback-requests.txt"
screenshots_saved() {
    local page
    for page in 1-welcome 2-installing 3-finished 4-agreement-dialog 5-exit-dialog; do
        [ -s "$artefacts/$page.png" ] || { echo "        missing: $page.png" >&2; return 1; }
    done
}
check "screenshots of the three pages and both dialogs in ${artefacts#"$root"/}" screenshots_saved

kill "$services_pid" 2>/dev/null || true
"$wineserver" -k 2>/dev/null || true
cp "$scratch/system-commands"/*.exe "$system32/"
rm -f "$system32/calls.log"
export WINEDLLOVERRIDES=$overrides_before_window
unset DISPLAY
set -e
