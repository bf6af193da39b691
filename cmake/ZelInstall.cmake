# The installed layout: the bin/zelsetup link, the plug-in interface header with a CMake
# package (find_package(ZelSetup)) for plug-in and host authors, the docs, the manual pages and
# the example setup. The setup folder itself is installed by the plug-ins and by zelsetup
# (cmake/ZelPlugin.cmake, tools/zelsetup/). The header and the CMake package are the component
# "development", everything else "runtime": the Debian package makes two packages of them.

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
install(TARGETS zel_plugininterface EXPORT ZelSetupTargets COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/plugin_support/plugininterface.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelsetup
        COMPONENT development)

install(EXPORT ZelSetupTargets NAMESPACE ZelSetup:: DESTINATION ${ZEL_INSTALL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZelSetupConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/ZelSetupConfig.cmake
    INSTALL_DESTINATION ${ZEL_INSTALL_CMAKE_DIR}
    PATH_VARS ZEL_INSTALL_SETUP_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ZelSetupConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ZelSetupConfig.cmake ${CMAKE_BINARY_DIR}/package/ZelSetupConfigVersion.cmake
        DESTINATION ${ZEL_INSTALL_CMAKE_DIR} COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ZEL_INSTALL_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${ZEL_INSTALL_DOC_DIR} FILES_MATCHING PATTERN "*.md"
        PATTERN "*.schema.json" PATTERN man EXCLUDE)
# The demo setup, to run against the installed setup folder. The modes are set here rather
# than taken from the checkout, whose umask may have left files group-writable; its
# programs are shell scripts.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo DESTINATION ${ZEL_INSTALL_DOC_DIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual pages, and the copyright and change log that each package's documentation folder
# holds; compressed as Debian keeps them, without a name or time in the gzip header, so that
# every build makes the same bytes.
find_program(ZEL_GZIP gzip REQUIRED)
set(zel_man_pages ${PROJECT_SOURCE_DIR}/docs/man/zelsetup.1 ${PROJECT_SOURCE_DIR}/docs/man/ZelQtHtmlTiniViewer.1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
set(zel_compressed)
foreach(file IN LISTS zel_man_pages ITEMS ${CMAKE_BINARY_DIR}/package/changelog)
    get_filename_component(name ${file} NAME)
    set(compressed ${CMAKE_BINARY_DIR}/package/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${file} ${CMAKE_BINARY_DIR}/package/gzip-${name}
        COMMAND ${ZEL_GZIP} -9nf ${CMAKE_BINARY_DIR}/package/gzip-${name}
        COMMAND ${CMAKE_COMMAND} -E rename ${CMAKE_BINARY_DIR}/package/gzip-${name}.gz ${compressed}
        DEPENDS ${file}
        VERBATIM)
    list(APPEND zel_compressed ${compressed})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${zel_compressed})
install(FILES ${CMAKE_BINARY_DIR}/package/zelsetup.1.gz ${CMAKE_BINARY_DIR}/package/ZelQtHtmlTiniViewer.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(doc_dir zelsetup zelsetup-dev)
    set(component runtime)
    if(doc_dir STREQUAL zelsetup-dev)
        set(component development)
    endif()
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${doc_dir} COMPONENT ${component})
endforeach()
