# The Debian packages: everything `cmake --install` installs, below /usr, in two packages, as
# Debian keeps a program apart from what is needed to build against it: zelsetup (the component
# "runtime": the setup folder, the bin/ link, the viewer, the documentation and the manual
# pages) with the run-time dependencies that dpkg-shlibdeps reads from the binaries, so that it
# installs on a plain Debian system with apt; and zelsetup-dev (the component "development": the
# plug-in interface header and the CMake package), which needs zelsetup of the same version. The
# binaries are stripped; their debug symbols are in zelsetup-dbgsym.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelsetup)
set(CPACK_PACKAGE_VENDOR "ZelSetup")
set(CPACK_PACKAGE_CONTACT "ZelSetup developers <zelsetup@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Each description is its first line, the summary, and lines of at most 80 characters.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zelsetup)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "installation-step plug-ins, a setup host and an HTML viewer
Plug-ins that copy files and directory trees, create shortcuts and start
programs as the steps of an installation, each with a roll-back that puts the
disk back as it was; the reference host zelsetup, which runs a setup
described in a JSON file; and ZelQtHtmlTiniViewer, a small read-only HTML
viewer.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/repair-dbgsym.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zelsetup-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zelsetup (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "plug-in interface of ZelSetup, to build plug-ins and hosts against
The header that declares the calling interface between a setup host and its
installation-step plug-ins, and the CMake package that find_package(ZelSetup)
finds: the interface, the installed host zelsetup and its setup folder.")

# Only the plug-ins' own dependencies are read from them; they are not libraries to link with.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES OFF)

include(CPack)
