# Every executable the build makes carries its version where the system's own tools read it:
# a VERSIONINFO resource on Windows, an ELF note elsewhere (read back the same way by
# fileVersion).
string(REPLACE "." ";" _version_parts "${VARNOK_VERSION}")
list(GET _version_parts 0 VARNOK_VERSION_MAJOR)
list(GET _version_parts 1 VARNOK_VERSION_MINOR)
list(GET _version_parts 2 VARNOK_VERSION_PATCH)
list(GET _version_parts 3 VARNOK_VERSION_BUILD)
foreach(_part IN LISTS _version_parts)
    if(_part GREATER 65535)
        message(FATAL_ERROR "Each number of VARNOK_VERSION must fit in 16 bits")
    endif()
endforeach()

if(WIN32)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/versioninfo.rc.in" "${CMAKE_BINARY_DIR}/generated/versioninfo.rc" @ONLY)
    set(_version_source "${CMAKE_BINARY_DIR}/generated/versioninfo.rc")
else()
    configure_file("${CMAKE_CURRENT_LIST_DIR}/versionnote.c.in" "${CMAKE_BINARY_DIR}/generated/versionnote.c" @ONLY)
    set(_version_source "${CMAKE_BINARY_DIR}/generated/versionnote.c")
endif()

function(varnok_add_version_note target)
    target_sources(${target} PRIVATE "${_version_source}")
    varnok_stamped_with_source_date(${target})
endfunction()

# Keeps an exported data symbol of a library in every executable linking it, findable by
# name in the finished file: Windows puts data marked for export into the export table itself.
function(varnok_keep_exported_symbol target symbol)
    if(NOT WIN32)
        target_link_options(${target} INTERFACE "LINKER:--export-dynamic-symbol=${symbol}")
    endif()
endfunction()
