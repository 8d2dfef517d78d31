# Everything a macOS build needs beyond the portable build, in one place. Included before
# project(), because CMake reads the deployment target and the architectures when it first
# sets up the compiler; tamsok_finish_apple_bundle() runs once the bundle is complete.
#
# The settings are cache variables like any other (-DCMAKE_OSX_DEPLOYMENT_TARGET=13.0,
# -DCMAKE_OSX_ARCHITECTURES=arm64). They are defined on every system: off Apple they change
# nothing in the build, but Info.plist and the Darwin syntax check of scripts/test read
# them there too. The signing and the distributable only run on a Mac.

# The oldest macOS the program runs on: the compiler's deployment target and the bundle's
# LSMinimumSystemVersion are both this one setting. MACOSX_DEPLOYMENT_TARGET in the
# environment chooses another default, as it does for any CMake project.
if(DEFINED ENV{MACOSX_DEPLOYMENT_TARGET} AND NOT "$ENV{MACOSX_DEPLOYMENT_TARGET}" STREQUAL "")
  set(tamsok_macos_minimum "$ENV{MACOSX_DEPLOYMENT_TARGET}")
else()
  set(tamsok_macos_minimum "12.0")
endif()
set(CMAKE_OSX_DEPLOYMENT_TARGET "${tamsok_macos_minimum}"
    CACHE STRING "Oldest macOS the bundle runs on (also Info.plist's LSMinimumSystemVersion)")
# One executable for Apple silicon and Intel Macs. Boost is used header-only and expat is the
# system's, so nothing that is linked limits the architectures.
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "Architectures of the macOS executable")

# Who signs the bundle: "-" signs it ad hoc, enough for the Mac it was built on; a
# "Developer ID Application: …" identity from the keychain signs it for distribution, with
# the hardened runtime and a secure timestamp, as notarization requires.
set(TAMSOK_CODESIGN_IDENTITY "-" CACHE STRING "macOS: codesign identity for the bundle (- = ad hoc)")

# On a Mac: signs the bundle as its last build step, once the executable, Info.plist and
# the studio are all in place (signing seals every file, so nothing may change afterwards),
# and adds the target `dist`, a zip of the signed bundle for downloading and notarization.
function(tamsok_finish_apple_bundle bundle_dir bundle_target studio_stamp info_plist)
  if(NOT APPLE)
    return()
  endif()
  # A Mac always has both. A cross build elsewhere has neither: it leaves the bundle unsigned
  # (the linker signs each arm64 executable ad hoc) and archives it its own way.
  if(CMAKE_HOST_APPLE)
    find_program(TAMSOK_CODESIGN codesign REQUIRED)
    find_program(TAMSOK_DITTO ditto REQUIRED)
  else()
    find_program(TAMSOK_CODESIGN codesign)
    find_program(TAMSOK_DITTO ditto)
    if(NOT TAMSOK_CODESIGN OR NOT TAMSOK_DITTO)
      message(STATUS "No codesign or ditto on this machine: the bundle is left unsigned and `dist` is not defined")
      return()
    endif()
  endif()
  set(sign_options --force --sign "${TAMSOK_CODESIGN_IDENTITY}")
  if(NOT TAMSOK_CODESIGN_IDENTITY STREQUAL "-")
    list(APPEND sign_options --options runtime --timestamp)
  endif()
  set(signed_stamp "${CMAKE_CURRENT_BINARY_DIR}/bundle-signed.stamp")
  add_custom_command(
    OUTPUT "${signed_stamp}"
    COMMAND "${TAMSOK_CODESIGN}" ${sign_options} "${bundle_dir}"
    COMMAND "${TAMSOK_CODESIGN}" --verify --strict "${bundle_dir}"
    COMMAND ${CMAKE_COMMAND} -E touch "${signed_stamp}"
    DEPENDS tamso_k "${studio_stamp}" "${info_plist}"
    COMMENT "Signing Tamso-K.app (${TAMSOK_CODESIGN_IDENTITY})"
    VERBATIM)
  add_custom_target(bundle_signed ALL DEPENDS "${signed_stamp}")
  add_dependencies(bundle_signed ${bundle_target})

  set(archive "${CMAKE_BINARY_DIR}/Tamso-K-${PROJECT_VERSION}.zip")
  add_custom_command(
    OUTPUT "${archive}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${archive}"
    COMMAND "${TAMSOK_DITTO}" -c -k --keepParent "${bundle_dir}" "${archive}"
    DEPENDS "${signed_stamp}"
    COMMENT "Archiving the signed Tamso-K.app into ${archive}"
    VERBATIM)
  add_custom_target(dist DEPENDS "${archive}")
endfunction()
