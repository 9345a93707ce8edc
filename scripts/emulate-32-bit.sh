#!/usr/bin/env bash
# Makes 32-bit Linux programs (Wine's 32-bit loader, which runs the i686 product) start on a
# machine whose kernel runs none: installs qemu-user 10 from bookworm-backports (under
# bookworm's 7.2 Wine crashes) and registers its i386 handler with binfmt_misc. Does nothing
# where the kernel runs them natively, since a registration would take precedence over that;
# VARNOK_EMULATE_32_BIT=1 registers it all the same, to try the emulated path on such a machine.
# Prints one line when it registers. Run as root, after the 32-bit loader (libc6:i386) is there.
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
loader=/lib/ld-linux.so.2

[ -x "$loader" ] || { echo "emulate-32-bit: no $loader (install libc6:i386 first)" >&2; exit 1; }
if [ -f "$entry" ] && head -n 1 "$entry" | grep -qx enabled; then
    exit 0
fi
if [ "${VARNOK_EMULATE_32_BIT:-0}" != 1 ]; then
    # Only the kernel's refusal means it runs no 32-bit programs; any other failure is a fault.
    if refusal=$("$loader" --version 2>&1 >/dev/null); then
        exit 0
    fi
    case $refusal in
        *"Exec format error"*) ;;
        *) echo "emulate-32-bit: $loader fails for another reason than the kernel's: $refusal" >&2; exit 1 ;;
    esac
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "emulate-32-bit: this machine runs no 32-bit programs; run as root to set up their emulation" >&2
    exit 1
fi

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
backports=/etc/apt/sources.list.d/varnok-$codename-backports.sources
if [ ! -f "$backports" ]; then
    # The machine's own Debian mirror and key, with the backports suite: no host is written here.
    # shellcheck source=debian-sources.sh
    . "$(dirname "$0")/debian-sources.sh"
    # awk reads to the end: a reader that left early would end debian_mirrors by SIGPIPE.
    mirror=$(debian_mirrors | awk -F'\t' -v suite="$codename" '
        !found { n = split($2, suites, " "); for (i = 1; i <= n; i++) if (suites[i] == suite) { print $1 "\t" $3; found = 1; break } }')
    [ -n "$mirror" ] || { echo "emulate-32-bit: found no Debian mirror for $codename in the apt sources" >&2; exit 1; }
    {
        echo "Types: deb"
        echo "URIs: ${mirror%%$'\t'*}"
        echo "Suites: $codename-backports"
        echo "Components: main"
        [ -z "${mirror#*$'\t'}" ] || echo "Signed-By: ${mirror#*$'\t'}"
    } >"$backports"
    apt-get update -qq
fi
installed=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
if [ -z "$installed" ] || dpkg --compare-versions "$installed" lt 1:10; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -t "$codename-backports" qemu-user
fi

[ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
[ ! -f "$entry" ] || echo -1 >"$entry"
# The registration qemu-user ships, with the handler it ships.
cat /usr/share/qemu/binfmt.d/qemu-i386.conf >"$binfmt/register"
echo "emulate-32-bit: this machine runs no 32-bit programs natively: 32-bit programs now run under qemu-user $(dpkg-query -W -f='${Version}' qemu-user) emulation (binfmt_misc $entry), about 5 times slower"
