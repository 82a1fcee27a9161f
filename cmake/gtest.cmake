# GoogleTest from the system: the installed libraries natively, the sources under
# /usr/src/googletest for the cross build (the installed libraries are for the host).
if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # googletest's own build defines the GTest:: aliases.
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# km_add_test(NAME folder LIBS ...): one test program from every .cpp in tests/<folder>.
function(km_add_test name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name}_tests ${srcs})
    target_link_libraries(${name}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${name}_tests PRIVATE
        KM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        KM_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
        KM_TEST_EMULATOR="${KM_EMULATOR}")
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300)
endfunction()
