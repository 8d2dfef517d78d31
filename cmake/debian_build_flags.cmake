# Debian's hardening flags for the builds a package is made from (the release and package
# presets; the install tests pack the release build): what dpkg-buildflags gives a Debian
# package's own build with every hardening feature on, so that the executable has fortified
# functions, a stack protector, and its relocations read-only and bound at start (relro,
# now). Where dpkg-buildflags is missing (dpkg-dev is not installed), the build goes on
# without them and says so.
option(TAMSOK_DEBIAN_BUILD_FLAGS "Compile and link with Debian's hardening flags (dpkg-buildflags)" OFF)
if(NOT TAMSOK_DEBIAN_BUILD_FLAGS)
  return()
endif()
find_program(TAMSOK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TAMSOK_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags (dpkg-dev) not found: building without Debian's hardening flags")
  return()
endif()
foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          "${TAMSOK_DPKG_BUILDFLAGS}" --get ${kind}
                  OUTPUT_VARIABLE tamsok_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # -ffile-prefix-map names the folder it is asked in, so a checkout elsewhere would miss the
  # compiler cache; it only makes the source paths recorded in the executable relative.
  string(REGEX REPLACE "-ffile-prefix-map=[^ ]*" "" tamsok_flags "${tamsok_flags}")
  set(tamsok_debian_${kind} "${tamsok_flags}")
endforeach()
# Before the build type's own flags on each command line, so that its -O2 -g1 stands.
string(APPEND CMAKE_CXX_FLAGS " ${tamsok_debian_CPPFLAGS} ${tamsok_debian_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${tamsok_debian_LDFLAGS}")
message(STATUS "Debian's hardening flags: ${tamsok_debian_CPPFLAGS} ${tamsok_debian_CXXFLAGS} / ${tamsok_debian_LDFLAGS}")
