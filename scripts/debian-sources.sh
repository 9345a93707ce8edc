# Sourced by the scripts that fetch Debian source packages. debian_sources_prepare <folder> makes
# a private deb-src view of the mirrors this machine already trusts (its deb822 stanzas and
# one-line sources, copied as deb-src), updates it into <folder>, and sets debian_apt to the
# apt-get/apt-cache options that use it. apt checks every download against the signed index.
debian_sources_prepare() {
    local folder=$1 sources f
    mkdir -p "$folder/lists/partial" "$folder/parts"
    sources=$folder/parts/varnok-src.sources
    : >"$sources"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v out="$sources" '
            function flush() {
                if (uris != "" && suites != "" && uris ~ /debian/) {
                    print "Types: deb-src" >> out
                    print "URIs: " uris >> out
                    print "Suites: " suites >> out
                    print "Components: main" >> out
                    if (signed != "") print "Signed-By: " signed >> out
                    print "" >> out
                }
                uris = ""; suites = ""; signed = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
            /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
            /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $0 }
            END { flush() }
        ' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb[[:space:]]+[^[]*debian' /etc/apt/sources.list 2>/dev/null |
            sed -E 's/^deb[[:space:]]+/deb-src /' >"$folder/parts/legacy.list" || true
    fi
    if [ ! -s "$sources" ] && [ ! -s "$folder/parts/legacy.list" ]; then
        echo "debian-sources: found no Debian mirror in the apt sources" >&2
        return 1
    fi
    debian_apt=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$folder/parts"
                -o "Dir::State::Lists=$folder/lists")
    apt-get "${debian_apt[@]}" update >"$folder/update.log" 2>&1 || {
        cat "$folder/update.log" >&2; echo "debian-sources: apt-get update failed" >&2; return 1; }
}
