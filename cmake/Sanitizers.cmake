# -DVARNOK_SANITIZE=ON: everything with AddressSanitizer and UndefinedBehaviorSanitizer, any
# undefined behaviour fatal. -DVARNOK_FUZZ=ON (clang): the same, plus the coverage libFuzzer
# needs, and the fuzz_* targets in tests/fuzz. -DVARNOK_TSAN=ON: everything with
# ThreadSanitizer instead (it excludes the other two).
set(_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(VARNOK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VARNOK_FUZZ needs clang (configure a fresh build directory)")
    endif()
    add_compile_options(${_sanitizers} -fsanitize=fuzzer-no-link)
    add_link_options(-fsanitize=address,undefined)
elseif(VARNOK_SANITIZE)
    add_compile_options(${_sanitizers})
    add_link_options(-fsanitize=address,undefined)
elseif(VARNOK_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
