# The same commit, toolchain and settings build the same bytes, in any folder and at any time, so
# that anyone can check a published installer against its sources. Every time the build writes
# (the PE header's, the payload's entries') is the commit's: SOURCE_DATE_EPOCH where set at
# configure time, else the time of the sources' last commit. No path of the source or build folder
# reaches the output.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(VARNOK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(EXISTS "${PROJECT_SOURCE_DIR}/.git")
    find_package(Git REQUIRED)
    # Only the commit's time is read, so a checkout owned by another user will do.
    set(_git "${GIT_EXECUTABLE}" -c "safe.directory=${PROJECT_SOURCE_DIR}" -C "${PROJECT_SOURCE_DIR}")
    execute_process(COMMAND ${_git} log -1 --format=%ct
        OUTPUT_VARIABLE VARNOK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _git_result ERROR_VARIABLE _git_error)
    if(NOT _git_result EQUAL 0)
        message(FATAL_ERROR "Cannot read the time of the last commit (${_git_error}); set SOURCE_DATE_EPOCH")
    endif()
    # A new commit or checkout configures again, so that the build takes that commit's time.
    foreach(_git_file HEAD logs/HEAD)
        execute_process(COMMAND ${_git} rev-parse --path-format=absolute --git-path ${_git_file}
            OUTPUT_VARIABLE _git_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(_git_path AND EXISTS "${_git_path}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_git_path}")
        endif()
    endforeach()
else()
    message(FATAL_ERROR "${PROJECT_SOURCE_DIR} is no git checkout: set SOURCE_DATE_EPOCH to the time its "
                        "sources were committed (seconds since 1970), which the build writes as its time")
endif()
if(NOT VARNOK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, got '${VARNOK_SOURCE_DATE_EPOCH}'")
endif()
# Rewritten only when the time changes: what is stamped with it depends on this file.
set(VARNOK_SOURCE_DATE_FILE "${CMAKE_BINARY_DIR}/generated/source-date-epoch")
file(CONFIGURE OUTPUT "${VARNOK_SOURCE_DATE_FILE}" CONTENT "${VARNOK_SOURCE_DATE_EPOCH}\n")

# Debug information and __FILE__ (which log records show) name sources relative to the source
# folder, and generated files below "build". The build folder's mapping comes last so that it
# wins where the build folder lies inside the source folder.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")

# moc includes a header by its path relative to the moc file, which climbs out of the build folder
# and so depends on where that lies; relative to the target's include folder instead, it does not.
set(CMAKE_AUTOMOC_PATH_PREFIX ON)

# The resource bundles carry no file times: rcc's format 1 has none.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)

# GNU ld stamps a PE header with SOURCE_DATE_EPOCH where set, else with the time of the link.
if(WIN32)
    set(CMAKE_C_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${VARNOK_SOURCE_DATE_EPOCH}")
    set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${VARNOK_SOURCE_DATE_EPOCH}")
endif()

# varnok_stamped_with_source_date(<target>): the target links again when the time changes.
function(varnok_stamped_with_source_date target)
    if(WIN32)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${VARNOK_SOURCE_DATE_FILE}")
    endif()
endfunction()
