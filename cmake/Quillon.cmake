# Helpers shared by every subsystem's CMakeLists.txt.

# quillon_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# A GoogleTest executable (built in the tests' own directory, not build/bin) whose
# cases are registered with CTest one by one. Tests find build/bin through
# QUILLON_BIN_DIR in their environment. Labels in use: "system" for tests that run real
# processes on real clocks (the only ones the test command retries), "threads" for tests that
# start threads (run under ThreadSanitizer too), or the area's name; "unit" when none is given.
function(quillon_test name)
  if(NOT QUILLON_TESTS)
    return()
  endif()
  cmake_parse_arguments(QT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                        BUILD_RPATH "${QUILLON_BIN_DIR}")
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_dependencies(${name} quillon_data)
  # One variable per property: the discovery script splits a list given as one value. A test
  # without labels is labelled "unit", so that no empty value shifts the properties after it.
  # The first label goes with the discovered tests; all of them, as one list, are set by a file
  # of this test's own that CTest reads after the discovered tests (named in ${name}_TESTS).
  if(NOT QT_LABELS)
    set(QT_LABELS unit)
  endif()
  list(GET QT_LABELS 0 first_label)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES ENVIRONMENT "QUILLON_BIN_DIR=${QUILLON_BIN_DIR}"
               ENVIRONMENT_MODIFICATION "QUILLON_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}"
               TIMEOUT 300 LABELS "${first_label}")
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${QT_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# quillon_fuzz(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A libFuzzer harness (only when QUILLON_FUZZ is on), built in build/fuzz and made part of
# the target quillon_fuzzers. Its seed corpus directory is recorded in build/fuzz/<name>.corpus,
# so that scripts/fuzz.sh and the test command find it.
function(quillon_fuzz name)
  if(NOT QUILLON_FUZZ)
    return()
  endif()
  cmake_parse_arguments(QF "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${QF_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                        BUILD_RPATH "${QUILLON_BIN_DIR}")
  target_link_libraries(${name} PRIVATE ${QF_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(quillon_fuzzers ${name})
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${QF_CORPUS}\n")
endfunction()

# quillon_lean_allocator(<target>)
# Links the program with mimalloc, whose size classes carry no header per block: a program that
# holds millions of small values (the inference engine's held events) needs a tenth less memory.
# Left out with the sanitizers and the fuzz harnesses (they bring their own allocator) and where
# the library is not installed.
function(quillon_lean_allocator target)
  if(QUILLON_SANITIZE OR QUILLON_FUZZ)
    return()
  endif()
  find_library(QUILLON_MIMALLOC NAMES mimalloc)
  if(NOT QUILLON_MIMALLOC)
    message(STATUS "mimalloc not found: ${target} uses the C library's allocator")
    return()
  endif()
  # Kept even though nothing names its symbols: it replaces malloc by being loaded before libc.
  # One flag, so that the linker's state is pushed and popped around it whatever else the
  # target links.
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed,${QUILLON_MIMALLOC},--pop-state")
endfunction()
