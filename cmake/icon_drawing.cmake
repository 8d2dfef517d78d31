# What the scripts that draw the program's icons (macos_icon.cmake, windows_resources.cmake)
# share in script mode: running a tool, and drawing the SVG as a square PNG.

cmake_path(GET CMAKE_SCRIPT_MODE_FILE FILENAME icon_script)

# Runs a tool; its output is shown only when it fails.
function(icon_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${icon_script}: ${command}\nfailed (${status}):\n${out}")
  endif()
endfunction()

# Draws TAMSOK_ICON_SVG as a square PNG of <size> pixels with <renderer>: rsvg-convert, or
# else ImageMagick.
function(icon_draw renderer size png)
  cmake_path(GET renderer STEM renderer_name)
  if(renderer_name STREQUAL "rsvg-convert")
    icon_run("${renderer}" -w ${size} -h ${size} -o "${png}" "${TAMSOK_ICON_SVG}")
  else()
    # ImageMagick: drawn large with a transparent background, then scaled down; PNG32 keeps
    # the alpha channel in small sizes that would otherwise become a palette.
    icon_run("${renderer}" -background none -density 1200 "${TAMSOK_ICON_SVG}" -resize ${size}x${size}
             "PNG32:${png}")
  endif()
endfunction()
