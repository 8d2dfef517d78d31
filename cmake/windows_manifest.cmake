# tamsok_common_controls(<target>): embeds cmake/windows/common-controls.manifest in a
# Windows executable as its application manifest (resource 1 of type RT_MANIFEST, 24), so
# that it gets Common Controls 6 and with them the task dialog. For the executables of the
# build that show Windows' dialogs, not for the program, whose own manifest asks for the same
# and more. An executable carries one application manifest.
enable_language(RC)

function(tamsok_common_controls target)
  set(manifest "${PROJECT_SOURCE_DIR}/cmake/windows/common-controls.manifest")
  set(rc "${CMAKE_BINARY_DIR}/generated/common-controls.rc")
  # windres reads the path as a C string, from the build folder.
  file(CONFIGURE OUTPUT "${rc}" CONTENT "1 24 \"@manifest@\"\n" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${manifest}")
endfunction()
