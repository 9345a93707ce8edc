#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, when it is missing.
set -euo pipefail

packages=(
    build-essential cmake git python3 dpkg-dev
    qtbase5-dev qtbase5-dev-tools qtbase5-doc-html
    7zip xvfb xauth time
    x11-utils xdotool openbox libqt5x11extras5-dev
    fonts-wqy-microhei
    clang libclang-rt-14-dev
)

"$(dirname "$0")/install-missing.sh" setup "${packages[@]}"
