# Runs at install time (from cmake_install.cmake): writes the tamso-k command, which starts
# the installed bundle's executable by its absolute path. As for the desktop entry, only now
# is the final prefix known; DESTDIR only moves where the file is written.
#
# Set by the caller: tamsok_command_template and tamsok_bundle_executable (relative to the
# prefix).

# The path as one shell word: single-quoted, each `'` written as `'\''`.
get_filename_component(tamsok_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
string(REPLACE "'" "'\\''" TAMSOK_COMMAND_EXEC "${tamsok_prefix}/${tamsok_bundle_executable}")
set(TAMSOK_COMMAND_EXEC "'${TAMSOK_COMMAND_EXEC}'")

set(tamsok_command_file "$ENV{DESTDIR}${tamsok_prefix}/bin/tamso-k")
message(STATUS "Installing: ${tamsok_command_file}")
configure_file("${tamsok_command_template}" "${tamsok_command_file}" @ONLY)
file(CHMOD "${tamsok_command_file}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${tamsok_command_file}")
