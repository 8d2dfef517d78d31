# Runs at install time (from cmake_install.cmake): writes the desktop entry with Exec set
# to the installed bundle's executable. Only now is the final prefix known: `cmake --install
# --prefix` and CPack choose it after the build. DESTDIR only moves where the file is
# written; the path inside it is the one the program will have once installed.
#
# Set by the caller: tamsok_desktop_template, tamsok_desktop_name (the entry's file name),
# tamsok_bundle_executable (relative to the prefix) and TAMSOK_BUNDLE_IDENTIFIER.

# Exec is a command line: a path with a reserved character is quoted, with `"`, `` ` ``, `$`
# and `\` escaped inside the quotes, and `%` (a field code) doubled. The whole value is then
# a string value of the file, where `\` itself is written `\\`.
function(tamsok_desktop_exec_value path out)
  if(path MATCHES "[\n\r]")
    message(FATAL_ERROR "desktop entry: the install path cannot contain a line break: ${path}")
  endif()
  string(REPLACE "%" "%%" value "${path}")
  if(value MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A relative prefix (`--prefix dir`) is taken from the working directory, as every other
# installed file's is; Exec is always an absolute path.
get_filename_component(tamsok_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
tamsok_desktop_exec_value("${tamsok_prefix}/${tamsok_bundle_executable}" TAMSOK_DESKTOP_EXEC)

set(tamsok_desktop_file "$ENV{DESTDIR}${tamsok_prefix}/share/applications/${tamsok_desktop_name}")
message(STATUS "Installing: ${tamsok_desktop_file}")
configure_file("${tamsok_desktop_template}" "${tamsok_desktop_file}" @ONLY)
file(CHMOD "${tamsok_desktop_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${tamsok_desktop_file}")
