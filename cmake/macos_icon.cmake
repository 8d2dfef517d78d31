# The macOS bundle's application icon (Contents/Resources/Tamso-K.icns, named by Info.plist's
# CFBundleIconFile), drawn in the build from the Linux desktop's SVG so that both systems show
# one mark. Included by the packaging, which calls tamsok_macos_icon() for the bundle; the
# build runs this same file with -P to draw the sizes and assemble them.
#
# The tools, found on the build machine (also when cross-building):
#   - an SVG renderer for the PNG sizes: rsvg-convert (librsvg: Homebrew's librsvg, Debian's
#     librsvg2-bin), which draws the SVG as Linux desktops do; else ImageMagick's magick or
#     convert;
#   - an assembler: iconutil (Xcode's command line tools) on a Mac; where it is missing, as
#     on Linux for a cross build, png2icns (Debian's icnsutils).
# A macOS build always makes the icon and stops at configure time when a tool is missing (the
# bundle would be incomplete); elsewhere TAMSOK_MACOS_ICON=ON asks for it, with the same rule.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  option(TAMSOK_MACOS_ICON "Also make the macOS bundle's icon when not building for macOS (a macOS build always does)" OFF)

  # tamsok_macos_icon(<out_var> <svg> <icns>): adds the rule that draws <icns> from <svg> and
  # sets <out_var> to <icns>, for the bundle's targets to depend on; when the icon is not
  # made (not macOS and TAMSOK_MACOS_ICON off), sets it empty and adds nothing.
  function(tamsok_macos_icon out_var svg icns)
    set(${out_var} "" PARENT_SCOPE)
    if(NOT APPLE AND NOT TAMSOK_MACOS_ICON)
      return()
    endif()
    # Tools of the build machine, also in a cross build whose toolchain confines find_program
    # to the target's root.
    find_program(TAMSOK_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH)
    find_program(TAMSOK_IMAGEMAGICK NAMES magick convert NO_CMAKE_FIND_ROOT_PATH)
    find_program(TAMSOK_ICONUTIL iconutil NO_CMAKE_FIND_ROOT_PATH)
    find_program(TAMSOK_PNG2ICNS png2icns NO_CMAKE_FIND_ROOT_PATH)
    set(renderer "")
    if(TAMSOK_RSVG_CONVERT)
      set(renderer "${TAMSOK_RSVG_CONVERT}")
    elseif(TAMSOK_IMAGEMAGICK)
      set(renderer "${TAMSOK_IMAGEMAGICK}")
    endif()
    set(assembler "")
    if(TAMSOK_ICONUTIL)
      set(assembler "${TAMSOK_ICONUTIL}")
    elseif(TAMSOK_PNG2ICNS)
      set(assembler "${TAMSOK_PNG2ICNS}")
    endif()
    set(missing "")
    if(NOT renderer)
      string(APPEND missing "\n  an SVG renderer: rsvg-convert (Homebrew's librsvg on a Mac, Debian's librsvg2-bin), "
                            "or ImageMagick's magick or convert")
    endif()
    if(NOT assembler)
      string(APPEND missing "\n  an icns assembler: iconutil (Xcode's command line tools: xcode-select --install), "
                            "or png2icns (Debian's icnsutils)")
    endif()
    if(missing)
      message(FATAL_ERROR "The macOS bundle's icon ${icns} cannot be made without${missing}\n"
                          "Install what is missing, or name a tool by its path (-DTAMSOK_RSVG_CONVERT=, "
                          "-DTAMSOK_IMAGEMAGICK=, -DTAMSOK_ICONUTIL=, -DTAMSOK_PNG2ICNS=).")
    endif()

    cmake_path(GET icns FILENAME icns_name)
    add_custom_command(
      OUTPUT "${icns}"
      COMMAND "${CMAKE_COMMAND}" "-DTAMSOK_ICON_SVG=${svg}" "-DTAMSOK_ICON_OUTPUT=${icns}"
              "-DTAMSOK_ICON_WORK=${CMAKE_CURRENT_BINARY_DIR}/macos-icon" "-DTAMSOK_ICON_RENDERER=${renderer}"
              "-DTAMSOK_ICON_ASSEMBLER=${assembler}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
      DEPENDS "${svg}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/icon_drawing.cmake"
      COMMENT "Drawing ${icns_name} from ${svg}"
      VERBATIM)
    set(${out_var} "${icns}" PARENT_SCOPE)
  endfunction()
  return()
endif()

# Script mode: cmake -DTAMSOK_ICON_SVG=… -DTAMSOK_ICON_OUTPUT=… -DTAMSOK_ICON_WORK=…
#   -DTAMSOK_ICON_RENDERER=… -DTAMSOK_ICON_ASSEMBLER=… -P macos_icon.cmake
foreach(setting SVG OUTPUT WORK RENDERER ASSEMBLER)
  if(NOT TAMSOK_ICON_${setting})
    message(FATAL_ERROR "macos_icon.cmake: TAMSOK_ICON_${setting} is not set")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/icon_drawing.cmake")

file(REMOVE_RECURSE "${TAMSOK_ICON_WORK}")
file(MAKE_DIRECTORY "${TAMSOK_ICON_WORK}")
set(assembled "${TAMSOK_ICON_WORK}/icon.icns")
cmake_path(GET TAMSOK_ICON_ASSEMBLER STEM assembler_name)
if(assembler_name STREQUAL "iconutil")
  # An iconset: each point size at 1x and 2x, named as iconutil expects.
  set(iconset "${TAMSOK_ICON_WORK}/icon.iconset")
  file(MAKE_DIRECTORY "${iconset}")
  foreach(points 16 32 128 256 512)
    math(EXPR pixels2x "${points} * 2")
    icon_draw("${TAMSOK_ICON_RENDERER}" ${points} "${iconset}/icon_${points}x${points}.png")
    icon_draw("${TAMSOK_ICON_RENDERER}" ${pixels2x} "${iconset}/icon_${points}x${points}@2x.png")
  endforeach()
  icon_run("${TAMSOK_ICON_ASSEMBLER}" -c icns -o "${assembled}" "${iconset}")
else()
  # png2icns takes these sizes (64 pixels has no icns type of its own there).
  set(pngs "")
  foreach(pixels 16 32 128 256 512 1024)
    icon_draw("${TAMSOK_ICON_RENDERER}" ${pixels} "${TAMSOK_ICON_WORK}/icon_${pixels}.png")
    list(APPEND pngs "${TAMSOK_ICON_WORK}/icon_${pixels}.png")
  endforeach()
  icon_run("${TAMSOK_ICON_ASSEMBLER}" "${assembled}" ${pngs})
endif()

# An icns file opens with "icns" and its own length, big-endian.
file(SIZE "${assembled}" assembled_size)
file(READ "${assembled}" head LIMIT 8 HEX)
set(declared_size -1)
if(head MATCHES "^69636e73([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])$")
  math(EXPR declared_size "0x${CMAKE_MATCH_1}")
endif()
if(NOT declared_size EQUAL assembled_size)
  message(FATAL_ERROR "macos_icon.cmake: ${TAMSOK_ICON_ASSEMBLER} made no icns file (${assembled}: "
                      "${assembled_size} bytes, opening with ${head})")
endif()
cmake_path(GET TAMSOK_ICON_OUTPUT PARENT_PATH output_dir)
file(MAKE_DIRECTORY "${output_dir}")
file(COPY_FILE "${assembled}" "${TAMSOK_ICON_OUTPUT}")
