# zel_add_plugin(): one installation-step plug-in, a MODULE library that exports
# exactly doWork, undoWork and cleanUp and carries its own copy of plugin_support.

set(ZEL_PLUGIN_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/plugin_exports.map)

# zel_add_plugin(<deliverable> [NOT_SHIPPED] SOURCES <files...> [TRANSLATIONS <ts files...>] [LIBRARIES <libs...>])
# NOT_SHIPPED: a plug-in for the tests only, built as a setup author would build theirs, into
# the plugins/ folder of the current binary directory; neither in the setup folder nor installed.
function(zel_add_plugin target)
    cmake_parse_arguments(ARG "NOT_SHIPPED" "" "SOURCES;TRANSLATIONS;LIBRARIES" ${ARGN})
    set(output_dir ${ZEL_PLUGIN_OUTPUT_DIR})
    if(ARG_NOT_SHIPPED)
        set(output_dir ${CMAKE_CURRENT_BINARY_DIR}/plugins)
    endif()

    add_library(${target} MODULE ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${output_dir}
        RUNTIME_OUTPUT_DIRECTORY ${output_dir})
    target_link_libraries(${target} PRIVATE plugin_support ${ARG_LIBRARIES})
    if(NOT ARG_NOT_SHIPPED)
        set_property(GLOBAL APPEND PROPERTY ZEL_PLUGINS ${target})
    endif()

    if(UNIX AND NOT APPLE)
        # Hidden visibility still leaves some standard-library template instances
        # global; the version script makes everything but the three exports local.
        target_link_options(${target} PRIVATE
            "LINKER:--version-script=${ZEL_PLUGIN_VERSION_SCRIPT}"
            "LINKER:--no-undefined")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZEL_PLUGIN_VERSION_SCRIPT})
    endif()

    if(ARG_TRANSLATIONS)
        set_source_files_properties(${ARG_TRANSLATIONS} PROPERTIES
            OUTPUT_LOCATION ${ZEL_TRANSLATION_OUTPUT_DIR})
        qt_add_lrelease(${target} TS_FILES ${ARG_TRANSLATIONS} QM_FILES_OUTPUT_VARIABLE qm_files)
        install(FILES ${qm_files} DESTINATION ${ZEL_INSTALL_SETUP_DIR}/translations)
    endif()

    if(NOT ARG_NOT_SHIPPED)
        install(TARGETS ${target}
            LIBRARY DESTINATION ${ZEL_INSTALL_SETUP_DIR}/plugins
            RUNTIME DESTINATION ${ZEL_INSTALL_SETUP_DIR}/plugins)
    endif()
endfunction()
