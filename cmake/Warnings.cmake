# Strict warnings for the project's own code; third-party code (the LZMA SDK) keeps its own flags.
function(varnok_strict_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
        $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
endfunction()
