# Windows looks for a DLL that an executable imports in the executable's own folder first,
# unless the DLL is one of the system's known DLLs. The installer runs elevated from download
# folders that web pages drop files into, so the system DLLs it imports that are not on that
# list are delay-loaded: each is bound on its first use, after main has restricted library
# loading to System32. Delay-import libraries made from the toolchain's import libraries are
# loaded whole ahead of everything else on the installer's link line, so every function of
# those DLLs is already bound to them when the ordinary import libraries come up.
set(VARNOK_DELAY_LOADED_DLLS crypt32 dwmapi iphlpapi netapi32 userenv uxtheme version winmm wtsapi32)

function(_varnok_make_delay_import_library dll directory)
    find_library(_import_library_${dll} NAMES lib${dll}.a NO_CACHE REQUIRED)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only "${_import_library_${dll}}"
        OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    # __imp_Name (x86_64) or __imp__Name@N (i686, stdcall): the function's import slot.
    string(REGEX MATCHALL " I __imp__?[^\n]+" slots "${symbols}")
    set(definition "LIBRARY ${dll}.dll\nEXPORTS\n")
    foreach(slot IN LISTS slots)
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            string(REGEX REPLACE "^ I __imp__" "" name "${slot}")
        else()
            string(REGEX REPLACE "^ I __imp_" "" name "${slot}")
        endif()
        string(APPEND definition "${name}\n")
    endforeach()
    file(WRITE "${directory}/${dll}.def" "${definition}")
    # i686: the decorated stdcall names link, the undecorated names are what the DLL exports.
    set(kill_at "")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(kill_at --kill-at)
    endif()
    execute_process(COMMAND ${VARNOK_DLLTOOL} ${kill_at} --input-def "${directory}/${dll}.def"
        --output-delaylib "${directory}/lib${dll}.a" --dllname ${dll}.dll
        WORKING_DIRECTORY "${directory}" COMMAND_ERROR_IS_FATAL ANY)
    # Static Qt calls these functions through their __imp_ slots only, and GNU ld for i686 then
    # leaves out the stub that binds a slot, so the slot stays 0 and the first call jumps there.
    # Asking for every stub by name keeps them all.
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only "${directory}/lib${dll}.a"
        OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL " T [^\n]+" stubs "${symbols}")
    set(options "")
    foreach(stub IN LISTS stubs)
        string(REGEX REPLACE "^ T " "" name "${stub}")
        if(NOT name MATCHES "__tailMerge_")
            string(APPEND options "-Wl,--undefined=${name}\n")
        endif()
    endforeach()
    file(WRITE "${directory}/${dll}.stubs.rsp" "${options}")
endfunction()

# varnok_delay_load_system_dlls(<target>): on Windows, the target binds those DLLs on first use.
function(varnok_delay_load_system_dlls target)
    if(NOT WIN32)
        return()
    endif()
    set(directory "${CMAKE_BINARY_DIR}/delay-load")
    file(MAKE_DIRECTORY "${directory}")
    # GNU ld orders the import sections by the paths of the archives they come from, and these
    # sort among the system's import libraries: named relative to the folder the link runs in,
    # they sort the same wherever the build folder lies.
    if(CMAKE_GENERATOR MATCHES "Ninja")
        file(RELATIVE_PATH named "${CMAKE_BINARY_DIR}" "${directory}")
    else()
        file(RELATIVE_PATH named "${CMAKE_CURRENT_BINARY_DIR}" "${directory}")
    endif()
    set(libraries "")
    foreach(dll IN LISTS VARNOK_DELAY_LOADED_DLLS)
        if(NOT EXISTS "${directory}/${dll}.stubs.rsp")
            _varnok_make_delay_import_library(${dll} "${directory}")
        endif()
        string(APPEND libraries " \"${named}/lib${dll}.a\"")
        target_link_options(${target} PRIVATE "@${directory}/${dll}.stubs.rsp")
    endforeach()
    target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive${libraries} -Wl,--no-whole-archive")
endfunction()
