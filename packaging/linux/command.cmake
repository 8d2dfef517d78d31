# Runs at install time (from cmake_install.cmake): writes the tamso-k command, which starts
# the installed bundle's executable by its absolute path. As for the desktop entry, only now
# is the final prefix known; DESTDIR only moves where the file is written.
#
# Set by the caller: tamsok_command_template, tamsok_bundle_executable (relative to the
# prefix), tamsok_zenity and tamsok_kdialog.

# A path as one shell word: single-quoted, each `'` written as `'\''`.
function(tamsok_shell_word variable path)
  string(REPLACE "'" "'\\''" quoted "${path}")
  set(${variable} "'${quoted}'" PARENT_SCOPE)
endfunction()
get_filename_component(tamsok_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
tamsok_shell_word(TAMSOK_COMMAND_EXEC "${tamsok_prefix}/${tamsok_bundle_executable}")
# The alert's tools, at the paths the program itself uses.
tamsok_shell_word(TAMSOK_COMMAND_ZENITY "${tamsok_zenity}")
tamsok_shell_word(TAMSOK_COMMAND_KDIALOG "${tamsok_kdialog}")

set(tamsok_command_file "$ENV{DESTDIR}${tamsok_prefix}/bin/tamso-k")
message(STATUS "Installing: ${tamsok_command_file}")
configure_file("${tamsok_command_template}" "${tamsok_command_file}" @ONLY)
file(CHMOD "${tamsok_command_file}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${tamsok_command_file}")
