# The universal macOS bundle, cross-built on Linux (the macos-cross preset). Each architecture
# is the whole project built in a tree of its own (arm64/, x86_64/) with zig
# (cmake/zig-macos.cmake): the if(APPLE) branch of the build and the __APPLE__ code paths, as a
# Mac compiles them, warnings as errors, and the unit tests linked (nothing here can run them).
# This tree then joins the two executables with lipo into Tamso-K.app, laid out as the Mac
# build lays it out, and archives it unsigned as Tamso-K-<version>-macos-universal.zip;
# `ctest` checks what was built (scripts/check-macos-bundle).
include(ExternalProject)

option(TAMSOK_MACOS_CROSS_TESTS "Also link the unit tests for each architecture" ON)
find_program(TAMSOK_LIPO NAMES llvm-lipo llvm-lipo-14 REQUIRED)

set(slices arm64 x86_64)
foreach(arch IN LISTS slices)
  ExternalProject_Add(macos_${arch}
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/${arch}"
    CMAKE_GENERATOR Ninja
    CMAKE_CACHE_ARGS
      "-DCMAKE_TOOLCHAIN_FILE:FILEPATH=${PROJECT_SOURCE_DIR}/cmake/zig-macos.cmake"
      "-DCMAKE_OSX_ARCHITECTURES:STRING=${arch}"
      "-DCMAKE_OSX_DEPLOYMENT_TARGET:STRING=${CMAKE_OSX_DEPLOYMENT_TARGET}"
      "-DCMAKE_BUILD_TYPE:STRING=Release"
      "-DCMAKE_COMPILE_WARNING_AS_ERROR:BOOL=ON"
      "-DTAMSOK_BUILD_TESTS:BOOL=${TAMSOK_MACOS_CROSS_TESTS}"
      "-DTAMSOK_BUNDLE_IDENTIFIER:STRING=${TAMSOK_BUNDLE_IDENTIFIER}"
    INSTALL_COMMAND ""
    # The slice's own build decides what is out of date.
    BUILD_ALWAYS ON
    # One slice at a time, each with every core, and its output as it comes.
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
endforeach()
# The second slice waits for the first, which also has zig build its libc++ for the first
# time without two builds doing the same work at once.
ExternalProject_Add_StepDependencies(macos_x86_64 configure macos_arm64)

set(app "${CMAKE_BINARY_DIR}/Tamso-K.app")
set(archive "${CMAKE_BINARY_DIR}/Tamso-K-${PROJECT_VERSION}-macos-universal.zip")
set(executable_in_bundle "Contents/MacOS/Tamso-K")
set(slice_executables "")
foreach(arch IN LISTS slices)
  list(APPEND slice_executables "${CMAKE_BINARY_DIR}/${arch}/Tamso-K.app/${executable_in_bundle}")
endforeach()

# The arm64 slice's bundle (Info.plist, icon, studio: the same in both) with the joined
# executable in place of its own. Made anew on every build, so it never keeps a file the
# slices no longer have; it takes a second.
add_custom_target(universal_bundle ALL
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${app}" "${archive}"
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${CMAKE_BINARY_DIR}/arm64/Tamso-K.app" "${app}"
  COMMAND "${TAMSOK_LIPO}" -create ${slice_executables} -output "${app}/${executable_in_bundle}"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${CMAKE_BINARY_DIR}" "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=zip
          Tamso-K.app
  DEPENDS macos_arm64 macos_x86_64
  COMMENT "Joining the slices into ${app} and archiving it unsigned"
  VERBATIM)

# What a Mac would meet, each a test of its own.
enable_testing()
set(check "${PROJECT_SOURCE_DIR}/scripts/check-macos-bundle")
set(checks undefined-symbols architectures libraries minimum-system code-signature info-plist studio archive refusals)
if(TAMSOK_MACOS_CROSS_TESTS)
  list(APPEND checks tests)
endif()
foreach(name IN LISTS checks)
  add_test(NAME "macos_bundle_${name}"
    COMMAND "${check}" "${name}" "${CMAKE_BINARY_DIR}" "${PROJECT_VERSION}" "${CMAKE_OSX_DEPLOYMENT_TARGET}"
            "${TAMSOK_BUNDLE_IDENTIFIER}")
  set_tests_properties("macos_bundle_${name}" PROPERTIES LABELS macos TIMEOUT 120)
endforeach()
