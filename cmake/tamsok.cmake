# Helpers shared by the subdirectories.

# tamsok_unit_tests(<name> SOURCES ... LIBS ...): one GoogleTest binary per directory,
# every case registered with CTest under the label "unit".
function(tamsok_unit_tests name)
  if(NOT TAMSOK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tamsok_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels unit ${ARG_LABELS})
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" DISCOVERY_TIMEOUT 30)
endfunction()
