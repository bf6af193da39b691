# The Debian package: everything `cmake --install` installs, below /usr, with the run-time
# dependencies that dpkg-shlibdeps reads from the binaries, so that it installs on a plain
# Debian system with apt.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelsetup)
set(CPACK_PACKAGE_VENDOR "ZelSetup")
set(CPACK_PACKAGE_CONTACT "ZelSetup developers <zelsetup@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installation-step plug-ins, a setup host and an HTML viewer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Plug-ins that copy files and directory trees, create shortcuts and start programs as the
steps of an installation, each with a roll-back that puts the disk back as it was; the
reference host zelsetup, which runs a setup described in a JSON file; the plug-in
interface header with a CMake package for authors of plug-ins and hosts; and
ZelQtHtmlTiniViewer, a small read-only HTML viewer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only the plug-ins' own dependencies are read from them; they are not libraries to link with.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES OFF)

include(CPack)
