# Cross-builds the macOS program on Linux with zig, which carries macOS's C headers, text
# stubs of libSystem and the sources of libc++: the same sources, the same if(APPLE) branch
# and the same __APPLE__ code paths as a build on a Mac, for one architecture at a time
# (CMAKE_OSX_ARCHITECTURES is arm64 or x86_64; the macos-cross preset builds both and joins
# them). Differences from a Mac's build: libc++ is linked statically (zig builds its own),
# and the bundle is not signed, only each arm64 executable ad hoc by the linker.
#
# zig is the pinned copy scripts/install-zig puts in the user's cache (scripts/zig.lock), or
# TAMSOK_ZIG. Expat's header comes from the build machine's packaged copy (its API is the same
# everywhere) through a folder that holds nothing else, and the program links the system's
# /usr/lib/libexpat.1.dylib through a text stub; Boost is taken the same way.
set(CMAKE_SYSTEM_NAME Darwin)

# try_compile() projects read this file again: the settings below reach them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAMSOK_ZIG CMAKE_OSX_ARCHITECTURES CMAKE_OSX_DEPLOYMENT_TARGET)

if(NOT TAMSOK_ZIG)
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../scripts/zig.lock" zig_version REGEX "^version=")
  string(REPLACE "version=" "" zig_version "${zig_version}")
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(zig_home "$ENV{XDG_CACHE_HOME}/tamso-k/zig-${zig_version}")
  else()
    set(zig_home "$ENV{HOME}/.cache/tamso-k/zig-${zig_version}")
  endif()
  if(NOT EXISTS "${zig_home}/zig")
    message(FATAL_ERROR "No zig ${zig_version} at ${zig_home}: scripts/install-zig installs it")
  endif()
  set(TAMSOK_ZIG "${zig_home}/zig" CACHE FILEPATH "The zig that cross-builds the macOS program")
endif()

if(CMAKE_OSX_ARCHITECTURES STREQUAL "arm64")
  set(zig_arch aarch64)
elseif(CMAKE_OSX_ARCHITECTURES STREQUAL "x86_64")
  set(zig_arch x86_64)
else()
  message(FATAL_ERROR "The zig cross build makes one architecture at a time (arm64 or x86_64), "
                      "not \"${CMAKE_OSX_ARCHITECTURES}\"")
endif()
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
  message(FATAL_ERROR "The zig cross build needs CMAKE_OSX_DEPLOYMENT_TARGET")
endif()
# zig takes the deployment target from the target's OS version only (it ignores
# -mmacosx-version-min): this is what sets the executable's minos.
set(CMAKE_CXX_COMPILER_TARGET "${zig_arch}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET}-none")
set(CMAKE_C_COMPILER_TARGET "${CMAKE_CXX_COMPILER_TARGET}")

# The tools are small scripts in the build tree, since CMake wants one program per tool; their
# contents change only with zig's path, so a compiler cache keyed on them stays valid.
set(zig_tools "${CMAKE_BINARY_DIR}/zig-tools")
# zig's own cache (the libc++ and compiler-rt it builds per target) is kept between builds
# and checkouts, as ccache keeps objects.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(zig_cache "$ENV{XDG_CACHE_HOME}/tamso-k/zig-cache")
else()
  set(zig_cache "$ENV{HOME}/.cache/tamso-k/zig-cache")
endif()
foreach(tool c++ cc ar ranlib)
  # CMake's probe of the compiler passes -Wl,-v, which zig's linker refuses.
  file(CONFIGURE OUTPUT "${zig_tools}/${tool}" CONTENT "#!/bin/sh
for arg do shift; [ \"$arg\" = -Wl,-v ] || set -- \"$@\" \"$arg\"; done
ZIG_GLOBAL_CACHE_DIR='${zig_cache}' ZIG_LOCAL_CACHE_DIR='${zig_cache}' exec '${TAMSOK_ZIG}' ${tool} \"$@\"
" @ONLY)
  file(CHMOD "${zig_tools}/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER "${zig_tools}/c++")
set(CMAKE_C_COMPILER "${zig_tools}/cc")
set(CMAKE_AR "${zig_tools}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${zig_tools}/ranlib" CACHE FILEPATH "")
# CMake asks for it on Apple systems, for installing; LLVM's (Debian: llvm-14) does the same.
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool llvm-install-name-tool-14 REQUIRED)

# Boost's and expat's headers through folders that hold nothing but them, so that no other
# header of the build machine is ever searched; the headers zig's macOS set lacks come from
# xnu's own (include/, searched after zig's).
set(third_party "${CMAKE_BINARY_DIR}/zig-third-party")
file(MAKE_DIRECTORY "${third_party}")
file(CREATE_LINK /usr/include/boost "${third_party}/boost" SYMBOLIC)
foreach(header expat.h expat_external.h)
  file(CREATE_LINK "/usr/include/${header}" "${third_party}/${header}" SYMBOLIC)
endforeach()
set(TAMSOK_CROSS_THIRD_PARTY_INCLUDE "${third_party}")
set(CMAKE_CXX_FLAGS_INIT "-idirafter ${CMAKE_CURRENT_LIST_DIR}/zig-macos/include")
# zig turns libc++'s availability markup off, since its libc++ is linked into the program; a
# Mac's compiler keeps it on for the system's /usr/lib/libc++.1.dylib and refuses a part of it
# newer than the deployment target (std::to_chars of a double). Turned back on, such a call is
# refused here too. The project adds these options to every compile command, so that changing
# them rebuilds what they apply to, as a cached CMAKE_CXX_FLAGS would not.
set(TAMSOK_CROSS_COMPILE_OPTIONS -U_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${CMAKE_CURRENT_LIST_DIR}/zig-macos/lib")

# Nothing of the build machine is a macOS library.
set(CMAKE_FIND_ROOT_PATH "${third_party}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
