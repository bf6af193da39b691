# The installed layout: the bin/zelsetup link, the plug-in interface header with a CMake
# package (find_package(ZelSetup)) for plug-in and host authors, the docs and the example
# setup. The setup folder itself is installed by the plug-ins and by zelsetup
# (cmake/ZelPlugin.cmake, tools/zelsetup/).

include(CMakePackageConfigHelpers)

set(ZEL_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelsetup)
set(ZEL_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZelSetup)

# bin/zelsetup is a relative symbolic link to the setup folder's zelsetup, made here and
# installed as a link. zelsetup takes its own directory from /proc/self/exe, which names the
# real file, so it finds plugins/ and translations/ beside that.
if(UNIX)
    file(RELATIVE_PATH zel_link_text ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/zelsetup/zelsetup)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
    file(CREATE_LINK ${zel_link_text} ${CMAKE_BINARY_DIR}/install-links/zelsetup SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/install-links/zelsetup DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ZelSetup::PluginInterface: the calling interface a plug-in or a host compiles against,
# included as <zelsetup/plugininterface.h>.
add_library(zel_plugininterface INTERFACE)
set_target_properties(zel_plugininterface PROPERTIES EXPORT_NAME PluginInterface)
target_include_directories(zel_plugininterface INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(zel_plugininterface INTERFACE cxx_std_11)
install(TARGETS zel_plugininterface EXPORT ZelSetupTargets)
install(FILES ${PROJECT_SOURCE_DIR}/plugin_support/plugininterface.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelsetup)

install(EXPORT ZelSetupTargets NAMESPACE ZelSetup:: DESTINATION ${ZEL_INSTALL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZelSetupConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/ZelSetupConfig.cmake
    INSTALL_DESTINATION ${ZEL_INSTALL_CMAKE_DIR}
    PATH_VARS ZEL_INSTALL_SETUP_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZelSetupConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZelSetupConfig.cmake ${CMAKE_BINARY_DIR}/package/ZelSetupConfigVersion.cmake
        DESTINATION ${ZEL_INSTALL_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ZEL_INSTALL_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${ZEL_INSTALL_DOC_DIR} FILES_MATCHING PATTERN "*.md")
# The demo setup, to run against the installed setup folder. The modes are set here rather
# than taken from the checkout, whose umask may have left files group-writable; its
# programs are shell scripts.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo DESTINATION ${ZEL_INSTALL_DOC_DIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
