# Test suites: one GoogleTest program per folder of tests/, registered with CTest.
if(CMAKE_CROSSCOMPILING)
  # GoogleTest from the Debian source package, built with the cross compiler.
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(RZ_GTEST_LIBS gtest gmock)
  set(RZ_GTEST_MAIN gtest_main)
else()
  find_package(GTest REQUIRED)
  set(RZ_GTEST_LIBS GTest::gtest GTest::gmock)
  set(RZ_GTEST_MAIN GTest::gtest_main)
endif()

if(CMAKE_CROSSCOMPILING)
  # The Windows tests run under Wine in a prefix of this build tree, quietly.
  set(RZ_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the Windows tests")
endif()

# rz_test_environment(tests...): the environment a test of this build runs in (the Wine prefix
# for a cross build). rz_add_test_suite applies it; use it for tests added with add_test.
function(rz_test_environment)
  if(CMAKE_CROSSCOMPILING)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${RZ_WINEPREFIX}" "WINEDEBUG=-all")
  endif()
endfunction()

# rz_add_test_suite(NAME SOURCES files... LIBS targets... [NO_MAIN] [NO_TEST] [THREADED])
# NO_TEST builds the program only, for a folder that registers its own runs of it. THREADED marks
# a suite that runs threads (an exchange's connect worker, a receiver, the sender's progress) with
# the CTest label "threads", which the thread-sanitizer stage runs (ctest -L threads).
function(rz_add_test_suite name)
  cmake_parse_arguments(ARG "NO_MAIN;NO_TEST;THREADED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  rz_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${RZ_GTEST_LIBS})
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${RZ_GTEST_MAIN})
  endif()
  target_compile_definitions(${name} PRIVATE RZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(ARG_NO_TEST)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>
             WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(ARG_THREADED)
    set_tests_properties(${name} PROPERTIES LABELS threads)
  endif()
  rz_test_environment(${name})
endfunction()
