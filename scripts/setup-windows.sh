#!/usr/bin/env bash
# Installs what the Windows build and its tests need on Debian 12, when it is missing: the
# MinGW-w64 cross compilers with posix threads (made the default of each triple), Wine and the
# signing tool; for the window checks, xdotool, xwd and netpbm (screenshots) and the CJK font
# Wine shows the Chinese texts with.
set -euo pipefail

packages=(
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
    wine64 osslsigncode openssl xvfb xauth x11-utils xz-utils
    xdotool x11-apps netpbm fonts-wqy-microhei
)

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
