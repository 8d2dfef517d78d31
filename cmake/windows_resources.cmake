# Tamso-K.exe's identity on Windows: its icon, application manifest and version resource
# (packaging/windows), compiled with windres into the executable, which is a GUI-subsystem
# program with a wide entry point. Included by cmake/windows.cmake; the build runs this same
# file with -P to draw the icon.
#
# The icon is drawn from the Linux desktop's SVG, as cmake/macos_icon.cmake draws the Mac's,
# so that every system shows one mark: each size by rsvg-convert (Debian's librsvg2-bin),
# else by ImageMagick, and the sizes joined into one .ico by ImageMagick (Debian's
# imagemagick), which keeps each as PNG data. Both are build machine tools, found also in a
# cross build.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  enable_language(RC)

  # The executable's version resource takes four numbers; the fourth is always 0.
  set(TAMSOK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(TAMSOK_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

  # tamsok_windows_icon(<out_var>): adds the rule that draws the .ico and sets <out_var> to it.
  function(tamsok_windows_icon out_var)
    set(ico "${CMAKE_BINARY_DIR}/generated/windows/Tamso-K.ico")
    set(${out_var} "${ico}" PARENT_SCOPE)
    if(TARGET tamsok_windows_icon)
      return()
    endif()
    find_program(TAMSOK_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH)
    find_program(TAMSOK_IMAGEMAGICK NAMES magick convert NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TAMSOK_IMAGEMAGICK)
      message(FATAL_ERROR "Tamso-K.exe's icon cannot be made without ImageMagick (magick or convert; "
                          "Debian's imagemagick): install it, or name it by its path with -DTAMSOK_IMAGEMAGICK=")
    endif()
    set(svg "${PROJECT_SOURCE_DIR}/packaging/linux/tamso-k.svg")
    add_custom_command(
      OUTPUT "${ico}"
      COMMAND "${CMAKE_COMMAND}" "-DTAMSOK_ICON_SVG=${svg}" "-DTAMSOK_ICON_OUTPUT=${ico}"
              "-DTAMSOK_ICON_WORK=${CMAKE_BINARY_DIR}/windows-icon" "-DTAMSOK_RSVG_CONVERT=${TAMSOK_RSVG_CONVERT}"
              "-DTAMSOK_IMAGEMAGICK=${TAMSOK_IMAGEMAGICK}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      DEPENDS "${svg}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/icon_drawing.cmake"
      COMMENT "Drawing Tamso-K.ico from ${svg}"
      VERBATIM)
    # One target that every executable carrying the icon waits for, so that it is drawn once.
    add_custom_target(tamsok_windows_icon DEPENDS "${ico}")
  endfunction()

  # tamsok_windows_identity(<target>): makes <target> a GUI-subsystem executable with a wide
  # entry point (wmain, whose arguments reach the program as UTF-8 through wide_text) carrying
  # Tamso-K.exe's icon, manifest and version resource. For the program, and for the test
  # executable that stands for an installed copy's.
  function(tamsok_windows_identity target)
    tamsok_windows_icon(TAMSOK_WINDOWS_ICON)
    set(generated "${CMAKE_BINARY_DIR}/generated/windows")
    set(TAMSOK_WINDOWS_MANIFEST "${generated}/Tamso-K.manifest")
    set(rc "${generated}/Tamso-K.rc")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/Tamso-K.manifest.in" "${TAMSOK_WINDOWS_MANIFEST}" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/Tamso-K.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${TAMSOK_WINDOWS_MANIFEST}" "${TAMSOK_WINDOWS_ICON}")
    add_dependencies(${target} tamsok_windows_icon)
    # WIN32_EXECUTABLE links with -mwindows: no console window opens when it starts.
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    target_link_options(${target} PRIVATE -municode)
  endfunction()

  # tamsok_windows_resources_test(<target>): the test windows_resources_<target>, that <target>,
  # made by tamsok_windows_identity, carries the GUI subsystem, the icon, the manifest's entries
  # and the version resource's values (cmake/windows_resources_check.cmake).
  function(tamsok_windows_resources_test target)
    if(NOT TAMSOK_BUILD_TESTS)
      return()
    endif()
    add_test(NAME windows_resources_${target}
             COMMAND "${CMAKE_COMMAND}" "-DTAMSOK_WINDRES=${CMAKE_RC_COMPILER}" "-DTAMSOK_OBJDUMP=${CMAKE_OBJDUMP}"
                     "-DTAMSOK_EXECUTABLE=$<TARGET_FILE:${target}>" "-DTAMSOK_VERSION=${PROJECT_VERSION}"
                     "-DTAMSOK_BUNDLE_IDENTIFIER=${TAMSOK_BUNDLE_IDENTIFIER}"
                     -P "${PROJECT_SOURCE_DIR}/cmake/windows_resources_check.cmake")
    set_tests_properties(windows_resources_${target} PROPERTIES LABELS "unit;windows" TIMEOUT 60)
  endfunction()
  return()
endif()

# Script mode: cmake -DTAMSOK_ICON_SVG=… -DTAMSOK_ICON_OUTPUT=… -DTAMSOK_ICON_WORK=…
#   -DTAMSOK_RSVG_CONVERT=… -DTAMSOK_IMAGEMAGICK=… -P windows_resources.cmake
foreach(setting TAMSOK_ICON_SVG TAMSOK_ICON_OUTPUT TAMSOK_ICON_WORK TAMSOK_IMAGEMAGICK)
  if(NOT ${setting})
    message(FATAL_ERROR "windows_resources.cmake: ${setting} is not set")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/icon_drawing.cmake")

file(REMOVE_RECURSE "${TAMSOK_ICON_WORK}")
file(MAKE_DIRECTORY "${TAMSOK_ICON_WORK}")
# The sizes Explorer, the taskbar and the title bar pick from at 100-200% scale; 256 is the
# largest an .ico holds.
set(renderer "${TAMSOK_IMAGEMAGICK}")
if(TAMSOK_RSVG_CONVERT)
  set(renderer "${TAMSOK_RSVG_CONVERT}")
endif()
set(pngs "")
foreach(size 16 20 24 32 40 48 64 96 128 256)
  set(png "${TAMSOK_ICON_WORK}/icon_${size}.png")
  icon_draw("${renderer}" ${size} "${png}")
  list(APPEND pngs "${png}")
endforeach()
set(assembled "${TAMSOK_ICON_WORK}/Tamso-K.ico")
icon_run("${TAMSOK_IMAGEMAGICK}" ${pngs} "ICO:${assembled}")

# An .ico opens with 0, 1 (an icon) and its image count, each 16 bits little-endian.
file(READ "${assembled}" head LIMIT 6 HEX)
if(NOT head STREQUAL "000001000a00")
  message(FATAL_ERROR "windows_resources.cmake: ${TAMSOK_IMAGEMAGICK} made no icon of 10 images "
                      "(${assembled} opens with ${head})")
endif()
cmake_path(GET TAMSOK_ICON_OUTPUT PARENT_PATH output_dir)
file(MAKE_DIRECTORY "${output_dir}")
file(COPY_FILE "${assembled}" "${TAMSOK_ICON_OUTPUT}")
