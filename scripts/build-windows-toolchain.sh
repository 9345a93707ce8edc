#!/usr/bin/env bash
# Builds the static Qt 5.15 qtbase with OpenSSL 3 linked in that the Windows program is built
# against, for i686 (the product) or x86_64, with Debian's MinGW-w64 (posix threads), from
# Debian's own source packages with Debian's patches (their security fixes among them).
#
#   build-windows-toolchain.sh i686|x86_64 <folder>   builds the tree into <folder> (relocatable)
#   build-windows-toolchain.sh --stamp i686|x86_64    prints the recipe's stamp for that target
#
# The stamp is a hash of this file, its patch, the target and the levers; the tree carries it in
# recipe.stamp, and scripts/windows-toolchain.sh uses a tree only when the stamps agree.
# $VARNOK_TOOLCHAIN_LEVERS picks the size levers (bench/README.md has what they take off); by
# default all of them. Sources are kept in $VARNOK_TOOLCHAIN_SOURCES (default: the cache).
# 20-60 minutes per target on 2 cores.
#
# The program runs elevated from a downloads folder, so nothing baked into these libraries may
# point at a folder an ordinary user can create: OpenSSL's configuration folder is under Program
# Files, and it loads no module or DSO at all; Qt's compiled-in prefix is a Linux path, so the
# program must not scan plugin folders (it empties the library paths before the application
# object).
set -euo pipefail

qt_source=qtbase-opensource-src=5.15.8+dfsg-11+deb12u3
openssl_source=openssl=3.0.20-1~deb12u2
all_levers="size no-freetype features unwind slim-openssl no-harfbuzz"
levers=${VARNOK_TOOLCHAIN_LEVERS-$all_levers}

usage() { echo "usage: build-windows-toolchain.sh [--stamp] i686|x86_64 [folder]" >&2; exit 2; }
has_lever() { [[ " $levers " == *" $1 "* ]]; }

qt_patch=$(dirname "${BASH_SOURCE[0]}")/qtbase-tls13-tickets-without-psk.patch

stamp_of() {
    { cat "${BASH_SOURCE[0]}" "$qt_patch"; echo "target $1"; echo "levers $levers"; } | sha256sum | cut -c1-16
}

if [ "${1:-}" = --stamp ]; then
    [ $# -eq 2 ] || usage
    case "$2" in i686|x86_64) stamp_of "$2"; exit 0 ;; *) usage ;; esac
fi
[ $# -eq 2 ] || usage
arch=$1
case "$arch" in
    i686) ssl_target=mingw; program_files="C:/Program Files (x86)" ;;
    x86_64) ssl_target=mingw64; program_files="C:/Program Files" ;;
    *) usage ;;
esac
for lever in $levers; do
    [[ " $all_levers " == *" $lever "* ]] || { echo "build-windows-toolchain: unknown lever $lever" >&2; exit 2; }
done
root=$(cd "$(dirname "$0")/.." && pwd)
triple=$arch-w64-mingw32
prefix=$(realpath -m "$2")
stamp=$(stamp_of "$arch")

"$root/scripts/install-missing.sh" build-windows-toolchain "g++-mingw-w64-${arch//_/-}-posix" \
    "gcc-mingw-w64-${arch//_/-}-posix" make perl python3 xz-utils dpkg-dev

# Compiler flags for everything compiled into the tree.
cflags=()
if has_lever size; then
    cflags+=(-Os -ffunction-sections -fdata-sections)
fi
# Nothing in Qt (built without exceptions) or in the C libraries unwinds on i686, where unwind
# tables are only for exceptions. On x86_64 Windows itself walks the tables (longjmp in libpng
# and libjpeg unwinds through them), so they stay there.
if has_lever unwind && [ "$arch" = i686 ]; then
    cflags+=(-fno-asynchronous-unwind-tables -fno-unwind-tables)
fi

# --- sources, from the machine's own Debian mirror; apt checks them against the signed index
sources=${VARNOK_TOOLCHAIN_SOURCES:-${XDG_CACHE_HOME:-$HOME/.cache}/varnok-toolchains/sources}
# shellcheck source=debian-sources.sh
. "$root/scripts/debian-sources.sh"
fetch() {
    local package=${1%%=*} version=${1#*=}
    ls "$sources/${package}_${version#*:}.dsc" >/dev/null 2>&1 && return
    [ ${#debian_apt[@]} -gt 0 ] || debian_sources_prepare "$sources"
    (cd "$sources" && apt-get "${debian_apt[@]}" source --download-only "$1") >"$sources/source.log" 2>&1 || {
        cat "$sources/source.log" >&2; echo "build-windows-toolchain: could not download $1" >&2; exit 1; }
}
debian_apt=()
fetch "$qt_source"
fetch "$openssl_source"

work=$(mktemp -d "${TMPDIR:-/tmp}/varnok-toolchain-$arch.XXXXXX")
# A failed build is kept for a look at its logs.
trap 'status=$?; if [ $status -eq 0 ]; then rm -rf "$work"; else echo "build-windows-toolchain: failed; the build and its logs are kept in $work" >&2; fi' EXIT
# Debian's patches, but for those that fit only Debian's own Linux builds.
unpack() {
    local dsc=$1 folder=$2 patch
    shift 2
    dpkg-source --skip-patches -x "$dsc" "$folder" >/dev/null
    grep -v '^#' "$folder/debian/patches/series" | while read -r patch; do
        [ -n "$patch" ] || continue
        [[ " $* " == *" $patch "* ]] || patch -s -p1 -d "$folder" < "$folder/debian/patches/$patch"
    done
}
# pic.patch writes ELF directives into the x86 assembly, which a PE object cannot hold.
unpack "$sources"/openssl_*.dsc "$work/openssl" pic.patch
unpack "$sources"/qtbase-opensource-src_*.dsc "$work/qtbase"
patch -s -p1 -d "$work/qtbase" < "$qt_patch"

# --- OpenSSL, built in its source tree and taken from there (its install step bakes a host path in)
ssl_options=(no-shared no-tests no-engine no-module no-dso)
if has_lever slim-openssl; then
    # What a TLS 1.2/1.3 client of today's servers does without; Qt checks each of these
    # (OPENSSL_NO_*) or finds it missing when it is configured.
    ssl_options+=(no-legacy no-comp no-dtls no-srp no-psk no-nextprotoneg no-srtp no-ocsp no-cms
        no-ts no-ct no-idea no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-whirlpool no-mdc2
        no-md4 no-rc2 no-rc4 no-rc5 no-bf no-cast no-des no-siphash no-scrypt no-ec2m no-async
        no-ui-console)
fi
(cd "$work/openssl" &&
    ./Configure "$ssl_target" "${ssl_options[@]}" --cross-compile-prefix="$triple-" "${cflags[@]}" >/dev/null &&
    sed -i "s|^OPENSSLDIR=.*|OPENSSLDIR=$program_files/Common Files/SSL|; s|^ENGINESDIR=.*|ENGINESDIR=$program_files/OpenSSL/lib/engines-3|; s|^MODULESDIR=.*|MODULESDIR=$program_files/OpenSSL/lib/ossl-modules|" Makefile &&
    make -j"$(nproc)" build_libs >/dev/null)
ssl=$work/openssl-out
mkdir -p "$ssl/lib" "$ssl/include"
cp "$work/openssl/libssl.a" "$work/openssl/libcrypto.a" "$ssl/lib/"
cp -a "$work/openssl/include/openssl" "$ssl/include/"
rm -f "$ssl"/include/openssl/*.in

# --- qtbase
qt_options=()
if has_lever size; then
    qt_options+=(-optimize-size -gc-binaries)
fi
if has_lever no-freetype; then
    # Windows draws text with its own font engine.
    qt_options+=(-no-freetype)
else
    qt_options+=(-qt-freetype)
fi
if has_lever no-harfbuzz; then
    # Qt's own shaper, which it keeps for the scripts without complex shaping, draws Chinese.
    qt_options+=(-no-harfbuzz)
else
    qt_options+=(-qt-harfbuzz)
fi
if has_lever features; then
    # What the program never uses. Accessibility, style sheets, the file dialog, the local
    # socket, proxies and TLS stay, and so do the dialogs the Windows styles refer to by class.
    for feature in mimetype big_codecs sharedmemory systemsemaphore statemachine timezone \
        islamiccivilcalendar jalalicalendar sessionmanager gestures pdf textodfwriter \
        textmarkdownreader textmarkdownwriter movie imageformat_ppm imageformat_xbm \
        colordialog fontdialog wizard errormessage progressdialog calendarwidget \
        datetimeedit mdiarea dockwidget toolbox lcdnumber dial undocommand undostack undogroup \
        undoview syntaxhighlighter fontcombobox keysequenceedit graphicsview graphicseffect \
        columnview commandlinkbutton splashscreen style-fusion whatsthis textbrowser \
        systemtrayicon bearermanagement ftp networkdiskcache dnslookup dtls ocsp; do
        qt_options+=(-no-feature-"$feature")
    done
fi
mkspec=$work/qtbase/mkspecs/win32-g++/qmake.conf
if [ ${#cflags[@]} -gt 0 ]; then
    printf 'QMAKE_CFLAGS += %s\nQMAKE_CXXFLAGS += %s\n' "${cflags[*]}" "${cflags[*]}" >> "$mkspec"
fi
(cd "$work/qtbase" &&
    ./configure -xplatform win32-g++ -device-option CROSS_COMPILE="$triple-" \
        -prefix "$prefix" -extprefix "$prefix" -hostprefix "$prefix/host" \
        -opensource -confirm-license -release -static -static-runtime \
        -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
        -openssl-linked -I "$ssl/include" -L "$ssl/lib" \
        OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lgdi32 -lcrypt32 -luser32 -ladvapi32" \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -no-fontconfig \
        -no-sql-sqlite -no-sql-odbc -no-feature-sql -no-feature-tabletevent -no-direct2d \
        "${qt_options[@]}" >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
    # A separate `make` before `make install` compiles everything twice in a static build.
    make -j"$(nproc)" install >"$work/make.log" 2>&1 || { grep -m 10 -B 2 -A 8 ': error\|\*\*\*' "$work/make.log" >&2; exit 1; })
cp "$work/qtbase/config.summary" "$prefix/config.summary"
cp -a "$ssl" "$prefix/openssl"

# Relocatable: no path of this build machine left where a user of the tree reads it.
cd "$prefix"
# (a .prl's build folder serves only qmake's builds of Qt itself).
find . -name '*.prl' -exec sed -i "/^QMAKE_PRL_BUILD_DIR/d; s|-L$ssl/lib|-L\$\$[QT_INSTALL_LIBS]/../openssl/lib|g" {} +
sed -i "s|$ssl/include|\$\$[QT_INSTALL_PREFIX]/openssl/include|; s|$ssl/lib|\$\$[QT_INSTALL_PREFIX]/openssl/lib|" host/mkspecs/qmodule.pri
for f in host/mkspecs/modules/qt_ext_*.pri; do
    [ -e "$f" ] && sed -i "s|$work/qtbase/lib/|\$\$[QT_INSTALL_LIBS]/|" "$f"
done
printf '[Paths]\nPrefix=../..\nHostPrefix=..\n' > host/bin/qt.conf
rm -rf lib/pkgconfig
if grep -rIl --exclude=config.summary "$work" . | head -n 3 | grep .; then
    echo "build-windows-toolchain: the tree still names the build folder in the files above" >&2
    exit 1
fi
echo "$stamp" > recipe.stamp
echo "build-windows-toolchain: Qt for MinGW ($arch, stamp $stamp) in $prefix"
