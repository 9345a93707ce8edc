# shellcheck shell=bash
# Sourced by the scripts that take something from the Debian mirrors this machine already trusts.
#   debian_mirrors                        each Debian mirror of the apt sources, one per line:
#                                         URIs <tab> suites <tab> Signed-By (may be empty)
#   debian_sources_prepare <folder>       makes and updates the private view below, once per shell
#   debian_source_versions <folder> <package>
#                                         the versions of a source package the mirrors offer
#   debian_source_download <folder> <package=version>
#                                         downloads a source package into <folder> unless its
#                                         .dsc is there; apt checks it against the signed index
#   debian_dsc_of <package=version>       the name of that source package's .dsc
# <folder> also keeps a private deb-src view of the mirrors, its index and the logs.

debian_mirrors() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (uris ~ /debian/ && suites != "") print uris "\t" suites "\t" signed
                uris = ""; suites = ""; signed = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
            /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
            /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $0 }
            END { flush() }
        ' "$f"
    done
    [ -f /etc/apt/sources.list ] || return 0
    # One-line entries: deb [options] uri suite components
    awk '
        $1 != "deb" { next }
        {
            signed = ""; i = 2
            if ($2 ~ /^\[/) {
                for (; i <= NF; i++) {
                    option = $i; sub(/^\[/, "", option); sub(/\]$/, "", option)
                    if (option ~ /^signed-by=/) { sub(/^signed-by=/, "", option); signed = option }
                    if ($i ~ /\]$/) break
                }
                i++
            }
            if ($i ~ /debian/) print $i "\t" $(i + 1) "\t" signed
        }
    ' /etc/apt/sources.list
}

_debian_apt=()
debian_sources_prepare() {
    local folder=$1 view uris suites signed
    [ ${#_debian_apt[@]} -eq 0 ] || return 0
    mkdir -p "$folder/lists/partial" "$folder/parts"
    view=$folder/parts/varnok-src.sources
    : >"$view"
    while IFS=$'\t' read -r uris suites signed; do
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uris" "$suites" >>"$view"
        [ -z "$signed" ] || printf 'Signed-By: %s\n' "$signed" >>"$view"
        echo >>"$view"
    done < <(debian_mirrors)
    [ -s "$view" ] || { echo "debian-sources: found no Debian mirror in the apt sources" >&2; return 1; }
    _debian_apt=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$folder/parts"
                 -o "Dir::State::Lists=$folder/lists")
    apt-get "${_debian_apt[@]}" update >"$folder/update.log" 2>&1 || {
        cat "$folder/update.log" >&2; echo "debian-sources: apt-get update failed" >&2; return 1; }
}

debian_source_versions() {
    debian_sources_prepare "$1" || return 1
    apt-cache "${_debian_apt[@]}" showsrc "$2" 2>/dev/null | awk '/^Version:/ {print $2}'
}

debian_dsc_of() {
    local package=${1%%=*} version=${1#*=}
    echo "${package}_${version#*:}.dsc"
}

debian_source_download() {
    local folder=$1 source=$2
    [ ! -f "$folder/$(debian_dsc_of "$source")" ] || return 0
    debian_sources_prepare "$folder" || return 1
    (cd "$folder" && apt-get "${_debian_apt[@]}" source --download-only "$source") >"$folder/source.log" 2>&1 || {
        cat "$folder/source.log" >&2; echo "debian-sources: could not download $source" >&2; return 1; }
}
