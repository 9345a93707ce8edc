# varnok_write_link_map(<target>): on Windows the link writes <target>.map beside the program:
# every input section it kept, the archive member it came from, and who asked for each symbol
# (--cref). bench/windows-size.py reads it to tell what each library and object costs.
function(varnok_write_link_map target)
    if(NOT WIN32)
        return()
    endif()
    target_link_options(${target} PRIVATE "LINKER:-Map=${CMAKE_CURRENT_BINARY_DIR}/${target}.map" "LINKER:--cref")
endfunction()
