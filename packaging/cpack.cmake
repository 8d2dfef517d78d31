# The Debian package: `cpack -G DEB` in a build directory. It holds what the "app" install
# component holds (the bundle under /usr/lib/tamso-k, the tamso-k command and its manual
# page, the desktop entry, the icon, the software centres' metadata, the copyright file and
# the change log), its lintian overrides, and nothing that the build makes for tests.

set(CPACK_PACKAGE_NAME "tamso-k")
set(CPACK_PACKAGE_VENDOR "Tamso-K developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop launcher of the Tamso-K studio, a browser application")
# Debian keeps each line of the long description under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Tamso-K runs the studio, a browser application, as a desktop
application. Started from the desktop or with the tamso-k command, it serves
the studio on 127.0.0.1:39147 and opens it in the web browser; the server ends
by itself a little after the last studio tab has closed.")
set(CPACK_PACKAGE_CONTACT "${TAMSOK_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)

# The "app" component, from this build directory, and the package's own lintian overrides
# ("debian"), in one package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};app;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

# The desktop entry names the executable by the path it has once the package is installed,
# which it takes from the install prefix: staging with DESTDIR keeps that prefix /usr while
# the files land in CPack's directory. The DEB generator stages this way by itself; this
# keeps it so for any other generator.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMSOK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop tools the program runs by absolute path: zenity for its dialogs (kdialog where
# zenity is missing, as on KDE), xdg-open for the browser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zenity | kdialog, xdg-utils")
# Everything the program shows is Korean: without a CJK font every dialog, the tab title and
# the studio show boxes. The program runs without it, so it is recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")

include(CPack)
