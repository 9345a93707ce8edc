#!/usr/bin/env bash
# Builds the static Qt 5.15 qtbase with OpenSSL 3 linked in that the Windows program is built
# against, for i686 (the product) or x86_64, with Debian's MinGW-w64 (posix threads), from
# Debian's own source packages with Debian's patches (their security fixes among them).
#
#   build-windows-toolchain.sh i686|x86_64 <folder>   builds the tree into <folder> (relocatable)
#   build-windows-toolchain.sh --recipe i686|x86_64   prints what makes that target's tree
#   build-windows-toolchain.sh --stamp i686|x86_64    prints the hash of that recipe
#
# The recipe is what changes a tree: the pinned sources and their patches, the compiler flags and
# configure options the levers give, the cross compilers' versions, and the edits made to the
# installed tree. The tree carries its stamp in recipe.stamp, and scripts/windows-toolchain.sh
# uses a tree only when the stamps agree; an edit of this script that changes none of that keeps
# the trees built before it. $VARNOK_TOOLCHAIN_LEVERS picks the size levers (bench/README.md has
# what they take off); by default all of them. 20-60 minutes per target on 2 cores.
#
# The program runs elevated from a downloads folder, so nothing baked into these libraries may
# point at a folder an ordinary user can create: OpenSSL's configuration folder is under Program
# Files, and it loads no module or DSO at all; Qt's compiled-in prefix is a Linux path, so the
# program must not scan plugin folders (it empties the library paths before the application
# object).
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
# shellcheck source=debian-sources.sh
. "$varnok_root/scripts/debian-sources.sh"

all_levers="size no-freetype features unwind slim-openssl no-harfbuzz"
levers=${VARNOK_TOOLCHAIN_LEVERS-$all_levers}
qt_patch=$varnok_root/scripts/qtbase-tls13-tickets-without-psk.patch
# Debian's patches that fit only Debian's own Linux builds: pic.patch writes ELF directives into
# the x86 assembly, which a PE object cannot hold.
openssl_skipped_patches=(pic.patch)

usage() { echo "usage: build-windows-toolchain.sh [--recipe|--stamp] i686|x86_64 [folder]" >&2; exit 2; }
has_lever() { [[ " $levers " == *" $1 "* ]]; }

mode=build
case "${1:-}" in
    --recipe|--stamp) mode=${1#--}; shift; [ $# -eq 1 ] || usage ;;
    *) [ $# -eq 2 ] || usage ;;
esac
arch=$1
case "$arch" in
    i686) ssl_target=mingw; program_files="C:/Program Files (x86)" ;;
    x86_64) ssl_target=mingw64; program_files="C:/Program Files" ;;
    *) usage ;;
esac
for lever in $levers; do
    [[ " $all_levers " == *" $lever "* ]] || { echo "build-windows-toolchain: unknown lever $lever" >&2; exit 2; }
done
triple=$arch-w64-mingw32
compilers=("gcc-mingw-w64-${arch//_/-}-posix" "g++-mingw-w64-${arch//_/-}-posix"
    "binutils-mingw-w64-${arch//_/-}" "mingw-w64-${arch//_/-}-dev")
"$varnok_root/scripts/install-missing.sh" build-windows-toolchain "${compilers[@]}" \
    make perl python3 xz-utils dpkg-dev >&2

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

ssl_options=("$ssl_target" no-shared no-tests no-engine no-module no-dso)
if has_lever slim-openssl; then
    # What a TLS 1.2/1.3 client of today's servers does without; Qt checks each of these
    # (OPENSSL_NO_*) or finds it missing when it is configured.
    ssl_options+=(no-legacy no-comp no-dtls no-srp no-psk no-nextprotoneg no-srtp no-ocsp no-cms
        no-ts no-ct no-idea no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-whirlpool no-mdc2
        no-md4 no-rc2 no-rc4 no-rc5 no-bf no-cast no-des no-siphash no-scrypt no-ec2m no-async
        no-ui-console)
fi
ssl_options+=(--cross-compile-prefix="$triple-" "${cflags[@]}")
ssl_folders=("OPENSSLDIR=$program_files/Common Files/SSL" "ENGINESDIR=$program_files/OpenSSL/lib/engines-3"
    "MODULESDIR=$program_files/OpenSSL/lib/ossl-modules")

qt_options=(-xplatform win32-g++ -device-option CROSS_COMPILE="$triple-"
    -opensource -confirm-license -release -static -static-runtime
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -openssl-linked
    OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lgdi32 -lcrypt32 -luser32 -ladvapi32"
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -no-fontconfig
    -no-sql-sqlite -no-sql-odbc -no-feature-sql -no-feature-tabletevent -no-direct2d)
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

# Relocatable: no path of this build machine left where a user of the tree reads it
# (a .prl's build folder serves only qmake's builds of Qt itself).
make_relocatable() {
    local prefix=$1 work=$2 ssl=$3 f
    find "$prefix" -name '*.prl' -exec sed -i "/^QMAKE_PRL_BUILD_DIR/d; s|-L$ssl/lib|-L\$\$[QT_INSTALL_LIBS]/../openssl/lib|g" {} +
    sed -i "s|$ssl/include|\$\$[QT_INSTALL_PREFIX]/openssl/include|; s|$ssl/lib|\$\$[QT_INSTALL_PREFIX]/openssl/lib|" \
        "$prefix/host/mkspecs/qmodule.pri"
    for f in "$prefix"/host/mkspecs/modules/qt_ext_*.pri; do
        [ -e "$f" ] && sed -i "s|$work/qtbase/lib/|\$\$[QT_INSTALL_LIBS]/|" "$f"
    done
    printf '[Paths]\nPrefix=../..\nHostPrefix=..\n' > "$prefix/host/bin/qt.conf"
    rm -rf "$prefix/lib/pkgconfig"
}

recipe() {
    local package
    echo "target $arch"
    echo "source $qt_source"
    echo "patch qtbase $(sha256sum < "$qt_patch" | cut -d' ' -f1)"
    echo "source $openssl_source"
    echo "skip openssl ${openssl_skipped_patches[*]}"
    for package in "${compilers[@]}"; do
        echo "compiler $package $(dpkg-query -W -f='${Version}' "$package")"
    done
    echo "cflags ${cflags[*]}"
    echo "openssl ${ssl_options[*]} ${ssl_folders[*]}"
    echo "qtbase ${qt_options[*]}"
    # bash prints a function without its comments and in a layout of its own.
    declare -f make_relocatable
}
stamp=$(recipe | sha256sum | cut -c1-16)
case $mode in
    recipe) recipe; exit 0 ;;
    stamp) echo "$stamp"; exit 0 ;;
esac
prefix=$(realpath -m "$2")

# --- sources, from the machine's own Debian mirror; apt checks them against the signed index
sources=$varnok_cache/sources
debian_source_download "$sources" "$qt_source"
debian_source_download "$sources" "$openssl_source"

work=$(mktemp -d "${TMPDIR:-/tmp}/varnok-toolchain-$arch.XXXXXX")
# A failed build is kept for a look at its logs.
trap 'status=$?; if [ $status -eq 0 ]; then rm -rf "$work"; else echo "build-windows-toolchain: failed; the build and its logs are kept in $work" >&2; fi' EXIT
unpack() {
    local dsc=$1 folder=$2 patch
    shift 2
    dpkg-source --skip-patches -x "$dsc" "$folder" >/dev/null
    grep -v '^#' "$folder/debian/patches/series" | while read -r patch; do
        [ -n "$patch" ] || continue
        [[ " $* " == *" $patch "* ]] || patch -s -p1 -d "$folder" < "$folder/debian/patches/$patch"
    done
}
unpack "$sources/$(debian_dsc_of "$openssl_source")" "$work/openssl" "${openssl_skipped_patches[@]}"
unpack "$sources/$(debian_dsc_of "$qt_source")" "$work/qtbase"
patch -s -p1 -d "$work/qtbase" < "$qt_patch"

# --- OpenSSL, built in its source tree and taken from there (its install step bakes a host path in)
(cd "$work/openssl" &&
    ./Configure "${ssl_options[@]}" >/dev/null &&
    for folder in "${ssl_folders[@]}"; do sed -i "s|^${folder%%=*}=.*|$folder|" Makefile; done &&
    make -j"$varnok_jobs" build_libs >/dev/null)
ssl=$work/openssl-out
mkdir -p "$ssl/lib" "$ssl/include"
cp "$work/openssl/libssl.a" "$work/openssl/libcrypto.a" "$ssl/lib/"
cp -a "$work/openssl/include/openssl" "$ssl/include/"
rm -f "$ssl"/include/openssl/*.in

# --- qtbase
mkspec=$work/qtbase/mkspecs/win32-g++/qmake.conf
if [ ${#cflags[@]} -gt 0 ]; then
    printf 'QMAKE_CFLAGS += %s\nQMAKE_CXXFLAGS += %s\n' "${cflags[*]}" "${cflags[*]}" >> "$mkspec"
fi
(cd "$work/qtbase" &&
    ./configure -prefix "$prefix" -extprefix "$prefix" -hostprefix "$prefix/host" \
        -I "$ssl/include" -L "$ssl/lib" "${qt_options[@]}" >"$work/configure.log" 2>&1 ||
        { tail -n 40 "$work/configure.log" >&2; exit 1; }
    # A separate `make` before `make install` compiles everything twice in a static build.
    make -j"$varnok_jobs" install >"$work/make.log" 2>&1 || { grep -m 10 -B 2 -A 8 ': error\|\*\*\*' "$work/make.log" >&2; exit 1; })
cp "$work/qtbase/config.summary" "$prefix/config.summary"
cp -a "$ssl" "$prefix/openssl"

make_relocatable "$prefix" "$work" "$ssl"
if grep -rIl --exclude=config.summary "$work" "$prefix" | head -n 3 | grep .; then
    echo "build-windows-toolchain: the tree still names the build folder in the files above" >&2
    exit 1
fi
echo "$stamp" > "$prefix/recipe.stamp"
echo "build-windows-toolchain: Qt for MinGW ($arch, stamp $stamp) in $prefix"
