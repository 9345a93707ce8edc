#!/usr/bin/env bash
# Installs the Debian packages named after the label that are not installed yet, as root;
# prints nothing when all are there. Usage: install-missing.sh <label> <package>...
set -euo pipefail
label=$1
shift

missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "$label: installing ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "$label: run as root (or install these packages first): ${missing[*]}" >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
