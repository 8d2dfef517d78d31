# Helpers shared by the subdirectories.

# tamsok_unit_tests(<name> SOURCES ... LIBS ...): one GoogleTest binary per directory,
# every case registered with CTest under the label "unit".
function(tamsok_unit_tests name)
  if(NOT TAMSOK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Without the platform layer, and on Windows, only the portable helpers are there.
  if(TAMSOK_PORTABLE_ONLY OR WIN32)
    set(support tamsok_test_support_portable)
  else()
    set(support tamsok_test_support)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${support} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels unit ${ARG_LABELS})
  # A cross build lists and runs its tests through an emulator (Wine for Windows); without
  # one, as for macOS, it links them for a system this one cannot run: there is nothing to list.
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    # What the emulator needs running first (cmake/windows.cmake: one Wine server).
    set(fixture "")
    if(TAMSOK_EMULATOR_FIXTURE)
      set(fixture FIXTURES_REQUIRED ${TAMSOK_EMULATOR_FIXTURE})
    endif()
    # Under an emulator the tests are listed when CTest runs, one binary after another, not
    # by the build: Wine's first run makes its prefix, and two first runs at once (a parallel
    # build linking two test binaries) can fail to share the making.
    set(discovery "")
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set(discovery DISCOVERY_MODE PRE_TEST)
    endif()
    gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" ${fixture} DISCOVERY_TIMEOUT 30 ${discovery})
  endif()
endfunction()

# tamsok_library(<name> SOURCES ... DEPENDS ...): the one library of the calling folder
# src/<folder>. Its headers are reachable as "<folder>/x.hpp" only by the library itself
# and by targets that link it: the include root handed out holds nothing but a link named
# <folder> to this folder, so an include against the layering fails to compile.
function(tamsok_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  set(root "${CMAKE_BINARY_DIR}/include-roots/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${name} PUBLIC "${root}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()
