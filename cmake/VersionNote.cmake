# Every executable the build makes carries its version as an ELF note, which the
# installer reads back the way Windows reads a version resource.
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
configure_file("${CMAKE_CURRENT_LIST_DIR}/versionnote.c.in" "${CMAKE_BINARY_DIR}/generated/versionnote.c" @ONLY)

function(varnok_add_version_note target)
    target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated/versionnote.c")
endfunction()
