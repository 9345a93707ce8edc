# Cross-builds the Windows program with Debian's MinGW-w64 (posix threads) against an unpacked
# static Qt. Pass -DVARNOK_MINGW_ARCH=i686|x86_64 and -DVARNOK_QT_PREFIX=<unpacked Qt>
# (scripts/build-windows.sh does both).
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNOK_MINGW_ARCH VARNOK_QT_PREFIX)
if(NOT VARNOK_MINGW_ARCH MATCHES "^(i686|x86_64)$")
    message(FATAL_ERROR "VARNOK_MINGW_ARCH must be i686 or x86_64")
endif()
if(NOT EXISTS "${VARNOK_QT_PREFIX}/lib/cmake/Qt5/Qt5Config.cmake")
    message(FATAL_ERROR "VARNOK_QT_PREFIX must name an unpacked static Qt for ${VARNOK_MINGW_ARCH}")
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VARNOK_MINGW_ARCH})
set(_triple ${VARNOK_MINGW_ARCH}-w64-mingw32)
# The posix variants by name, whatever the alternatives point at.
find_program(CMAKE_C_COMPILER NAMES ${_triple}-gcc-posix ${_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triple}-g++-posix ${_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triple}-windres REQUIRED)
find_program(VARNOK_DLLTOOL NAMES ${_triple}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} "${VARNOK_QT_PREFIX}")
set(CMAKE_PREFIX_PATH "${VARNOK_QT_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: no MinGW runtime DLL beside it, only system DLLs imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Release programs carry no symbol table, and no code or data that nothing refers to (the
# static Qt and OpenSSL put every function and object in a section of its own).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s -Wl,--gc-sections")
