# Runs at install time (from cmake_install.cmake): writes the manual page, compressed as
# Debian keeps it, with FILES naming the installed bundle. As for the command, only now is
# the final prefix known; DESTDIR only moves where the file is written.
#
# Set by the caller: tamsok_manual_template (the page configured at build time, all but the
# bundle's path), tamsok_manual_work (a folder of the build tree for the uncompressed page),
# tamsok_install_bundle_dir (relative to the prefix) and tamsok_gzip.

get_filename_component(tamsok_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# A backslash is roff's escape character; in text it is written \e.
string(REPLACE "\\" "\\e" TAMSOK_MANUAL_BUNDLE "${tamsok_prefix}/${tamsok_install_bundle_dir}")
set(tamsok_manual_file "$ENV{DESTDIR}${tamsok_prefix}/share/man/man1/tamso-k.1.gz")
# The uncompressed page is named after its destination: installs of one build tree into
# different places at the same time (a package built while another install runs) must not
# write each other's page.
string(SHA1 tamsok_manual_key "${tamsok_manual_file}")
set(tamsok_manual_page "${tamsok_manual_work}/tamso-k.1.${tamsok_manual_key}")
configure_file("${tamsok_manual_template}" "${tamsok_manual_page}" @ONLY)

message(STATUS "Installing: ${tamsok_manual_file}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${tamsok_prefix}/share/man/man1")
# -n leaves the name and time out, so the same text always gives the same bytes.
execute_process(COMMAND "${tamsok_gzip}" -9nc "${tamsok_manual_page}" OUTPUT_FILE "${tamsok_manual_file}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${tamsok_manual_page}")
file(CHMOD "${tamsok_manual_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${tamsok_manual_file}")
