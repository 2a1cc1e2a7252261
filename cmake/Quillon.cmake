# Helpers shared by every subsystem's CMakeLists.txt.

# quillon_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# A GoogleTest executable (built in the tests' own directory, not build/bin) whose
# cases are registered with CTest one by one. Tests find build/bin through
# QUILLON_BIN_DIR in their environment.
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
  if(NOT QT_LABELS)
    set(QT_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUILLON_BIN_DIR=${QUILLON_BIN_DIR}"
               ENVIRONMENT_MODIFICATION "QUILLON_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}"
               TIMEOUT 300 LABELS "${QT_LABELS}")
endfunction()
