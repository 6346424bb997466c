# GoogleTest from Debian's sources, built with whichever compiler this build uses, so the
# same test programs exist natively and for Windows.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# What every test program and its helpers are compiled with. The Windows build is optimised for
# the shipped program; its test programs only drive it and are built at -O1, which compiles in
# about two thirds of the time.
add_library(zelbrin_test_options INTERFACE)
target_link_libraries(zelbrin_test_options INTERFACE zelbrin_options)
if(CMAKE_CROSSCOMPILING)
    target_compile_options(zelbrin_test_options INTERFACE -O1)
endif()

# The precompiled header that every test program reuses (tests/support/precompiled.h): it must be
# built with the test programs' own flags, so it has a target of its own that they all share.
add_library(zelbrin_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/precompiled.cpp)
target_include_directories(zelbrin_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(zelbrin_test_pch PRIVATE GTest::gtest zelbrin_test_options)
target_precompile_headers(zelbrin_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/precompiled.h)

# zelbrin_add_test(NAME SOURCES ... [LIBS ...] [FIXTURES name])
# FIXTURES: the ctest fixture the program's tests need (started before them, ended after).
# Natively each test case becomes one ctest test; under Wine each program is one ctest test,
# because listing the cases would start Wine once more per program.
function(zelbrin_add_test name)
    cmake_parse_arguments(ARG "" "FIXTURES" "SOURCES;LIBS" ${ARGN})
    set(fixture_properties)
    if(ARG_FIXTURES)
        set(fixture_properties FIXTURES_REQUIRED ${ARG_FIXTURES})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main zelbrin_test_options)
    target_precompile_headers(${name} REUSE_FROM zelbrin_test_pch)
    # The header-only helpers of tests/support ("tests/support/test_folder.h") for every test.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name} COMMAND ${name})
        if(ARG_FIXTURES)
            set_tests_properties(${name} PROPERTIES ${fixture_properties})
        endif()
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300 ${fixture_properties})
    endif()
endfunction()
