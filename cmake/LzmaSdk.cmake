# The LZMA SDK's 7z C decoder, built as a static C library from an unpacked SDK.
# Without -DLZMA_SDK_DIR= the sources are fetched from Debian's 7zip source package.
file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/pinned-sources.env" _pinned REGEX "^lzma_sdk_version=")
string(REGEX REPLACE "^lzma_sdk_version=" "" _pinned_version "${_pinned}")
set(LZMA_SDK_VERSION "${_pinned_version}" CACHE STRING "LZMA SDK version to fetch")
set(LZMA_SDK_DIR "" CACHE PATH "An unpacked LZMA SDK (the folder that holds C/)")

if(NOT LZMA_SDK_DIR)
    set(_sdk_dir "${CMAKE_BINARY_DIR}/_deps/lzma-sdk")
    if(NOT EXISTS "${_sdk_dir}/C/7zArcIn.c")
        message(STATUS "Fetching LZMA SDK ${LZMA_SDK_VERSION} sources")
        execute_process(
            COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-lzma-sdk.sh" "${_sdk_dir}" "${LZMA_SDK_VERSION}"
            RESULT_VARIABLE _fetch_result)
        if(NOT _fetch_result EQUAL 0)
            message(FATAL_ERROR "Could not fetch the LZMA SDK; pass -DLZMA_SDK_DIR=<unpacked SDK>")
        endif()
    endif()
    set(_lzma_c "${_sdk_dir}/C")
else()
    set(_lzma_c "${LZMA_SDK_DIR}/C")
endif()

if(NOT EXISTS "${_lzma_c}/7zArcIn.c")
    message(FATAL_ERROR "No LZMA SDK C sources in ${_lzma_c}")
endif()

add_library(lzmasdk STATIC
    ${_lzma_c}/7zArcIn.c
    ${_lzma_c}/Alloc.c
    ${_lzma_c}/7zBuf.c
    ${_lzma_c}/7zCrc.c
    ${_lzma_c}/7zCrcOpt.c
    ${_lzma_c}/7zDec.c
    ${_lzma_c}/7zStream.c
    ${_lzma_c}/Bcj2.c
    ${_lzma_c}/Bra.c
    ${_lzma_c}/Bra86.c
    ${_lzma_c}/BraIA64.c
    ${_lzma_c}/CpuArch.c
    ${_lzma_c}/Delta.c
    ${_lzma_c}/Lzma2Dec.c
    ${_lzma_c}/Lzma2DecMt.c
    ${_lzma_c}/LzmaDec.c
    ${_lzma_c}/Md5.c
    ${_lzma_c}/MtDec.c
    ${_lzma_c}/Threads.c)
target_include_directories(lzmasdk SYSTEM PUBLIC "${_lzma_c}")
# The SDK's own sources turn its large-page allocator on by default (Precomp.h); without the same
# definition, code of ours that names g_BigAlloc would get an ordinary allocator of the SDK instead.
# Its buffers are faulted in 2 MiB at a time rather than 4 KiB where the system offers huge pages.
target_compile_definitions(lzmasdk PUBLIC Z7_LARGE_PAGES)
target_compile_options(lzmasdk PRIVATE -w)
# The multi-threaded LZMA2 decoder runs on the SDK's own threads.
find_package(Threads REQUIRED)
target_link_libraries(lzmasdk PUBLIC Threads::Threads)
# The decoder reads multi-byte values at unaligned addresses on purpose on CPUs that allow it
# (x86, ARM64), and adds zero to the null pointer it gets for an empty BCJ2 stream; the
# sanitizer builds check everything else in it (address errors above all).
if(VARNOK_FUZZ OR VARNOK_SANITIZE)
    target_compile_options(lzmasdk PRIVATE -fno-sanitize=alignment,pointer-overflow)
endif()
