# What the installer executable carries for the system that runs it. On Windows: a GUI program
# with the application manifest (administrator rights, supported systems, DPI awareness) and
# the icon as resources, and in its 32-bit build the whole 4 GiB address space a 64-bit Windows
# gives a large-address-aware process, which a large payload needs; the system DLLs that
# could be planted beside it are delay-loaded. Elsewhere nothing.
function(varnok_installer_image target)
    if(NOT WIN32)
        return()
    endif()
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/res/VarnokInstaller.rc")
    set_source_files_properties("${PROJECT_SOURCE_DIR}/res/VarnokInstaller.rc" PROPERTIES
        OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/res/VarnokInstaller.manifest;${PROJECT_SOURCE_DIR}/res/QVarnokInstaller.ico")
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    varnok_delay_load_system_dlls(${target})
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_link_options(${target} PRIVATE "LINKER:--large-address-aware")
    endif()
endfunction()
