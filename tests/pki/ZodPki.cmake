# Test PKI and signing helpers.
#
# Including this module makes the test PKI in ${CMAKE_BINARY_DIR}/pki (once; again when
# make-pki.sh changes) and sets ZOD_PKI_DIR, ZOD_PKI_ROOT_THUMBPRINT and
# ZOD_PKI_LIST_SIGNER_THUMBPRINT. Private keys stay in the build tree.
#
# Certificate kinds (the KIND of the functions below):
#   trusted      "Korvel, Inc." under the installed test root (a built-in signer name)
#   unlisted     "Ozmir Test Signer" under the installed test root (not a built-in name)
#   serverauth   "Korvel, Inc." whose certificate allows server authentication only
#   revocable    "Korvel, Inc." under the installed test root, naming a CRL that cannot be reached
#   otherleaf    "Korvel, Inc." under a second root that is not installed
#   orphan       "Korvel, Inc." under a CA that is neither installed nor shipped: partial chain
#   expired      "Korvel, Inc." valid from 2019-06-01 to 2020-12-31 (signed with SHA-256)
#   expired1     the same, signed with SHA-1
#   listsigner   the trust-list signer compiled into test builds
#   listsigner2  a second certificate with the trust-list signer's name, not pinned
#
# zod_sign(<target> <kind> [TIMESTAMP <unix-time>])
#   Signs the target's file in place after every link.
# zod_sign_file(<output> INPUT <file> KIND <kind> [TIMESTAMP <unix-time> [TSA <authority>]] [DEPENDS ...])
#   Makes a signed copy of a PE file or cabinet (a custom command for <output>).
# zod_sign_script(<output> INPUT <file> [KIND <kind>] [DEPENDS ...])
#   Makes a signed copy of a script text ("// SIG //" block, default kind listsigner).
# zod_edit_signature(<output> INPUT <signed PE> EDIT <edit> [<argument>] [DEPENDS ...])
#   A copy of a signed PE file with an edited signature: "merge <other signed PE>" adds the
#   other file's signers after the input's own, "break-signer <index>" breaks one signer's
#   signature value, "break-timestamp" makes the RFC 3161 token undecodable, "countersign
#   <authority> <unix-time>" adds an Authenticode counter-signature of that authority for that
#   time, "copy-timestamp <other signed PE>" puts the other file's time stamp on signer 0, and
#   "alter-timestamp-time" changes the time inside the time stamp without signing it again.
# zod_make_cab(<output> BASE <folder> FILES <entry>... [DEPENDS ...])
#   Makes a cabinet; each entry is a file path relative to BASE and keeps that path in the
#   cabinet (so "sub/trusted.js" gives the entry "sub\trusted.js").
#
# TIMESTAMP adds an RFC 3161 time stamp of the test time-stamping authority for that time.
# Authorities: tsa (under the installed root, the default) and tsaother (under the second root).
include_guard(GLOBAL)

# Global (internal cache) so that every folder that uses the functions sees them.
set(ZOD_PKI_DIR ${CMAKE_BINARY_DIR}/pki CACHE INTERNAL "")
set(_zod_pki_src ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_zod_pki_src}/make-pki.sh)

# Made at configure time: the test build compiles the thumbprints in.
file(SHA256 ${_zod_pki_src}/make-pki.sh _zod_pki_hash)
set(_zod_pki_stamp ${ZOD_PKI_DIR}/.script)
if(EXISTS ${_zod_pki_stamp})
    file(READ ${_zod_pki_stamp} _zod_pki_made)
else()
    set(_zod_pki_made "")
endif()
if(NOT _zod_pki_made STREQUAL _zod_pki_hash)
    file(REMOVE_RECURSE ${ZOD_PKI_DIR})
endif()
execute_process(COMMAND bash ${_zod_pki_src}/make-pki.sh ${ZOD_PKI_DIR} RESULT_VARIABLE _zod_pki_rc)
if(NOT _zod_pki_rc EQUAL 0)
    message(FATAL_ERROR "Making the test PKI failed (${_zod_pki_rc})")
endif()
file(WRITE ${_zod_pki_stamp} ${_zod_pki_hash})
file(STRINGS ${ZOD_PKI_DIR}/root.sha1 _zod_root)
file(STRINGS ${ZOD_PKI_DIR}/listsigner.sha1 _zod_list_signer)
set(ZOD_PKI_ROOT_THUMBPRINT ${_zod_root} CACHE INTERNAL "")
set(ZOD_PKI_LIST_SIGNER_THUMBPRINT ${_zod_list_signer} CACHE INTERNAL "")

# The signing arguments, and in <out>_DEPENDS the PKI files they use (remade with the PKI).
function(_zod_sign_args out kind timestamp tsa)
    if(NOT EXISTS ${ZOD_PKI_DIR}/${kind}.key)
        message(FATAL_ERROR "Unknown certificate kind '${kind}'")
    endif()
    set(args -certs ${ZOD_PKI_DIR}/${kind}-chain.pem -key ${ZOD_PKI_DIR}/${kind}.key -h sha256 -n Korvel)
    set(deps ${ZOD_PKI_DIR}/${kind}-chain.pem ${ZOD_PKI_DIR}/${kind}.key)
    if(timestamp)
        list(APPEND args -TSA-certs ${ZOD_PKI_DIR}/${tsa}-chain.pem -TSA-key ${ZOD_PKI_DIR}/${tsa}.key
             -TSA-time ${timestamp})
        list(APPEND deps ${ZOD_PKI_DIR}/${tsa}-chain.pem ${ZOD_PKI_DIR}/${tsa}.key)
    endif()
    set(${out} ${args} PARENT_SCOPE)
    set(${out}_DEPENDS ${deps} PARENT_SCOPE)
endfunction()

function(zod_sign target kind)
    cmake_parse_arguments(S "" "TIMESTAMP" "" ${ARGN})
    _zod_sign_args(args ${kind} "${S_TIMESTAMP}" tsa)
    # A PKI made anew relinks the target, and so signs it again with the new certificates.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${args_DEPENDS})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND bash ${_zod_pki_src}/sign.sh ${ZOD_PKI_DIR}/tsa.key "${S_TIMESTAMP}" $<TARGET_FILE:${target}>
                $<TARGET_FILE:${target}>.signed ${args}
        COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.signed $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()

function(zod_sign_file output)
    cmake_parse_arguments(S "" "INPUT;KIND;TIMESTAMP;TSA" "DEPENDS" ${ARGN})
    if(NOT S_TSA)
        set(S_TSA tsa)
    endif()
    _zod_sign_args(args ${S_KIND} "${S_TIMESTAMP}" ${S_TSA})
    add_custom_command(OUTPUT ${output}
        COMMAND bash ${_zod_pki_src}/sign.sh ${ZOD_PKI_DIR}/${S_TSA}.key "${S_TIMESTAMP}" ${S_INPUT} ${output} ${args}
        DEPENDS ${S_INPUT} ${S_DEPENDS} ${args_DEPENDS} ${_zod_pki_src}/sign.sh ${_zod_pki_src}/sigtool.py
        VERBATIM)
endfunction()

function(zod_sign_script output)
    cmake_parse_arguments(S "" "INPUT;KIND" "DEPENDS" ${ARGN})
    if(NOT S_KIND)
        set(S_KIND listsigner)
    endif()
    _zod_sign_args(args ${S_KIND} "" tsa)
    add_custom_command(OUTPUT ${output}
        COMMAND bash ${_zod_pki_src}/sign-script.sh ${S_INPUT} ${output} ${args}
        DEPENDS ${S_INPUT} ${S_DEPENDS} ${args_DEPENDS} ${_zod_pki_src}/sign-script.sh
        VERBATIM)
endfunction()

function(zod_edit_signature output)
    cmake_parse_arguments(E "" "INPUT" "EDIT;DEPENDS" ${ARGN})
    set(deps ${E_INPUT})
    if(E_EDIT MATCHES "^(merge|copy-timestamp);")
        list(GET E_EDIT 1 other)
        list(APPEND deps ${other})
    elseif(E_EDIT MATCHES "^countersign;")
        list(GET E_EDIT 1 authority)
        list(APPEND deps ${ZOD_PKI_DIR}/${authority}.der ${ZOD_PKI_DIR}/${authority}.key)
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND bash ${_zod_pki_src}/edit-signature.sh ${output} ${E_INPUT} ${E_EDIT} ${ZOD_PKI_DIR}
        DEPENDS ${deps} ${E_DEPENDS} ${_zod_pki_src}/edit-signature.sh ${_zod_pki_src}/sigtool.py
        VERBATIM)
endfunction()

function(zod_make_cab output)
    cmake_parse_arguments(C "" "BASE" "FILES;DEPENDS" ${ARGN})
    set(inputs "")
    foreach(f ${C_FILES})
        list(APPEND inputs ${C_BASE}/${f})
    endforeach()
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${output}
        COMMAND gcab -c -z ${output} ${C_FILES}
        WORKING_DIRECTORY ${C_BASE}
        DEPENDS ${inputs} ${C_DEPENDS}
        VERBATIM)
endfunction()
