# Test programs run under Wine in one prefix per build tree.
set(ZOD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/scripts/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Windows form of a build path, as programs inside the prefix see it.
function(zod_windows_path out path)
    string(REPLACE "/" "\\" p "Z:${path}")
    set(${out} "${p}" PARENT_SCOPE)
endfunction()

# Targets the prefix set-up needs (stand-ins to register, files to sign).
function(zod_prefix_depends)
    set_property(GLOBAL APPEND PROPERTY ZOD_PREFIX_DEPENDS ${ARGN})
endfunction()

# zod_add_test(name SOURCES ... [LIBS ...] [DEPENDS targets...] [ENV K=V...] [SERIAL] [TRUST_STATE]
#              [NO_GTEST_MAIN])
# One CTest entry per program. SERIAL marks programs that change machine-wide
# state (fixed registry keys, ProgramData, Program Files): they never run together.
# TRUST_STATE marks programs that read or change the machine's trust state (the trust list
# file and its replacement atom, the validation component's settings): they never run
# together either, and each starts from the state of a fresh prefix (tests/support/KnownTrustState.h).
function(zod_add_test name)
    cmake_parse_arguments(T "SERIAL;TRUST_STATE;NO_GTEST_MAIN" "TIMEOUT" "SOURCES;LIBS;DEPENDS;ENV" ${ARGN})
    if(T_TRUST_STATE)
        list(APPEND T_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/KnownTrustState.cpp)
    endif()
    add_executable(${name} ${T_SOURCES})
    if(T_NO_GTEST_MAIN)
        set(gtest GTest::gtest)
    else()
        set(gtest GTest::gtest_main)
    endif()
    target_link_libraries(${name} PRIVATE zod_common ${T_LIBS} ${gtest} GTest::gmock)
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    zod_windows_path(win_bin ${CMAKE_BINARY_DIR})
    zod_windows_path(win_src ${CMAKE_SOURCE_DIR})
    set(env "ZOD_BUILD_DIR=${win_bin}" "ZOD_SOURCE_DIR=${win_src}" ${T_ENV})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_services)
    set(locks "")
    if(T_SERIAL)
        list(APPEND locks machine_state)
    endif()
    if(T_TRUST_STATE)
        list(APPEND locks trust_state)
    endif()
    if(locks)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
endfunction()

# The prefix is made once, then every hook in tests/prefix.d runs (hooks are
# idempotent); it is redone when a hook or a target it depends on changes.
function(zod_add_wine_prefix)
    file(GLOB hooks CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/prefix.d/*.sh)
    get_property(deps GLOBAL PROPERTY ZOD_PREFIX_DEPENDS)
    set(stamp ${CMAKE_BINARY_DIR}/wineprefix.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/prefix-setup ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/prefix-setup ${hooks} ${deps}
        COMMENT "Preparing the test Wine prefix"
        USES_TERMINAL)
    add_custom_target(wineprefix ALL DEPENDS ${stamp})
endfunction()
