# Cross-builds the program's Windows parts on Linux with Debian's MinGW-w64 (the windows
# preset): GCC 12 for x86_64 Windows with POSIX threads (winpthread), which std::thread and
# Asio's coroutines need, and runs what it builds under Wine (wine64), so that CTest lists and
# runs the tests as on Windows.
#
# libstdc++, libgcc and winpthread are linked into each executable (-static): a program that
# needs their DLLs fails to start on a Windows that lacks them, and Windows ships none of them.
# scripts/check-windows-imports keeps each executable's imports to Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tamsok_mingw x86_64-w64-mingw32)
# The -posix drivers: the -win32 ones have no std::thread.
set(CMAKE_CXX_COMPILER ${tamsok_mingw}-g++-posix)
set(CMAKE_C_COMPILER ${tamsok_mingw}-gcc-posix)
set(CMAKE_RC_COMPILER ${tamsok_mingw}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Boost's headers through a folder that holds nothing else, so that no other header of the
# build machine (all of /usr/include, which Boost's package configuration would add) is ever
# searched: the compiler's own Windows headers and libraries are under /usr/${tamsok_mingw}.
set(third_party "${CMAKE_BINARY_DIR}/mingw-third-party")
file(MAKE_DIRECTORY "${third_party}")
file(CREATE_LINK /usr/include/boost "${third_party}/boost" SYMBOLIC)
set(TAMSOK_CROSS_THIRD_PARTY_INCLUDE "${third_party}")

set(CMAKE_FIND_ROOT_PATH /usr/${tamsok_mingw} "${third_party}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, in a prefix of this build tree's own (made by the first program run, in a few
# seconds; Wine lets concurrent first runs share the making). Its messages are off, Mono's
# and Gecko's installers are never offered, no menu entries are written into the user's
# home, and no display is used: the tests are console programs.
# wine64 is run directly: Debian's wine64 package has no launcher in /usr/bin (the wine
# package's), and needs none.
foreach(tool wine64 wineserver)
  string(TOUPPER "TAMSOK_${tool}" variable)
  find_program(${variable} ${tool} PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(${variable} ${tool})
endforeach()
if(TAMSOK_WINE64 AND TAMSOK_WINESERVER)
  set(TAMSOK_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  # What every Wine command of the build runs under.
  set(TAMSOK_WINE_ENVIRONMENT
      env -u DISPLAY -u WAYLAND_DISPLAY "WINEPREFIX=${TAMSOK_WINE_PREFIX}" WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMSOK_WINE_ENVIRONMENT} "${TAMSOK_WINE64}")
endif()
