# The payload bundle: a client tree packed at build time into varnok_resource.7z and its
# manifest fileMd5.json, embedded uncompressed at :/res/resource/ and :/res/json/ so that the
# installer reads the archive in place.
set(VARNOK_CLIENT_DIR "" CACHE PATH "Client tree to pack into the installer (default: the stand-in client)")
set(VARNOK_PAYLOAD_BLOCK_SIZE "" CACHE STRING "Largest solid block of the payload in 7zz -ms= form, e.g. 64m (default: one block per filter group)")
set(VARNOK_PAYLOAD_UNIT_SIZE "" CACHE STRING "Size of the independently decodable units of the payload's LZMA2 streams in 7zz form, or off (default: the packer's)")
option(VARNOK_PAYLOAD_KEEP_TIMES "Store the client files' own times and permissions in the payload (default: the commit's time)" OFF)
set(VARNOK_DECODING_THREADS "8" CACHE STRING "Most threads that decode one block of the payload (one per core up to this)")
if(NOT VARNOK_DECODING_THREADS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "VARNOK_DECODING_THREADS must be a positive number, got '${VARNOK_DECODING_THREADS}'")
endif()

find_program(SEVENZIP_EXECUTABLE 7zz REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# varnok_add_payload(<target> CLIENT_DIR <tree> [DEPENDS <files or targets>...] [BLOCK_SIZE <size>]
#                    [UNIT_SIZE <size or off>])
# Call it in the directory that defines <target>: the bundle's object file is built there.
function(varnok_add_payload target)
    cmake_parse_arguments(PAYLOAD "" "CLIENT_DIR;BLOCK_SIZE;UNIT_SIZE" "DEPENDS" ${ARGN})
    if(NOT DEFINED PAYLOAD_UNIT_SIZE)
        set(PAYLOAD_UNIT_SIZE "${VARNOK_PAYLOAD_UNIT_SIZE}")
    endif()
    set(bundle_name payload_${target})
    set(bundle_dir "${CMAKE_CURRENT_BINARY_DIR}/${bundle_name}")
    set(PAYLOAD_ARCHIVE "${bundle_dir}/varnok_resource.7z")
    set(PAYLOAD_MANIFEST "${bundle_dir}/fileMd5.json")
    set(packer "${PROJECT_SOURCE_DIR}/tools/pack-payload/pack-payload.py")
    if(VARNOK_PAYLOAD_KEEP_TIMES)
        set(times --keep-times)
    else()
        set(times --time "${VARNOK_SOURCE_DATE_EPOCH}")
    endif()

    add_custom_command(OUTPUT "${PAYLOAD_ARCHIVE}" "${PAYLOAD_MANIFEST}"
        COMMAND Python3::Interpreter "${packer}"
            --client-dir "${PAYLOAD_CLIENT_DIR}"
            --archive "${PAYLOAD_ARCHIVE}" --manifest "${PAYLOAD_MANIFEST}"
            --block-size "${PAYLOAD_BLOCK_SIZE}" --unit-size "${PAYLOAD_UNIT_SIZE}"
            ${times} --sevenzip "${SEVENZIP_EXECUTABLE}"
        DEPENDS "${packer}" "${PROJECT_SOURCE_DIR}/platform/filesystemnames.json" "${VARNOK_SOURCE_DATE_FILE}" ${PAYLOAD_DEPENDS}
        COMMENT "Packing the payload of ${target} from ${PAYLOAD_CLIENT_DIR}"
        VERBATIM)

    set(qrc "${bundle_dir}/${bundle_name}.qrc")
    configure_file("${PROJECT_SOURCE_DIR}/res/payload.qrc.in" "${qrc}" @ONLY)
    qt5_add_big_resources(bundle_objects "${qrc}" OPTIONS --no-compress ${CMAKE_AUTORCC_OPTIONS})
    target_sources(${target} PRIVATE ${bundle_objects})
endfunction()

# The installer's own payload: the stand-in client, or the tree given with -DVARNOK_CLIENT_DIR=.
function(varnok_add_client_payload target)
    if(VARNOK_CLIENT_DIR)
        file(GLOB_RECURSE client_files CONFIGURE_DEPENDS LIST_DIRECTORIES true "${VARNOK_CLIENT_DIR}/*")
        varnok_add_payload(${target} CLIENT_DIR "${VARNOK_CLIENT_DIR}" DEPENDS ${client_files}
                           BLOCK_SIZE "${VARNOK_PAYLOAD_BLOCK_SIZE}")
    else()
        varnok_add_payload(${target} CLIENT_DIR "${SAMPLE_CLIENT_TREE}" DEPENDS sample_client_tree "${SAMPLE_CLIENT_STAMP}"
                           BLOCK_SIZE "${VARNOK_PAYLOAD_BLOCK_SIZE}")
    endif()
endfunction()
