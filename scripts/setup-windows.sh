#!/usr/bin/env bash
# Installs what the Windows build and its tests need on Debian 12, when it is missing: the
# MinGW-w64 cross compilers with posix threads (made the default of each triple), Wine with its
# 32-bit loader (which runs the i686 product, as a WOW64 process in a 64-bit prefix), emulation
# of 32-bit programs where the kernel runs none (scripts/emulate-32-bit.sh) and the signing tool; for the checks, pytest, xdotool, xwd and netpbm (screenshots) and the CJK font
# Wine shows the Chinese texts with.
set -euo pipefail

packages=(
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
    wine64 wine32:i386 osslsigncode openssl xvfb xauth x11-utils xz-utils
    xdotool x11-apps netpbm fonts-wqy-microhei python3-pytest
)

# wine32 is an i386 package.
if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi

"$(dirname "$0")/install-missing.sh" setup-windows "${packages[@]}"

# Qt's toolchains were built with the posix thread model; the win32 one lacks std::thread.
if [ "$(id -u)" -eq 0 ]; then
    for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
        for tool in gcc g++; do
            if [ -x "/usr/bin/$triple-$tool-posix" ]; then
                update-alternatives --set "$triple-$tool" "/usr/bin/$triple-$tool-posix" >/dev/null
            fi
        done
    done
fi

"$(dirname "$0")/emulate-32-bit.sh"
