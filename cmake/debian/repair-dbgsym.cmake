# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): the debug-symbols
# package it makes lists its files in md5sums by their paths in CPack's own folder, so that
# dpkg cannot check them, and it has no documentation folder. Each is made again with md5sums
# relative to the root, the symbol files not executable, and its documentation folder a link to
# that of the package its symbols are for, as Debian's own debug-symbols packages have it.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.ddeb$")
        continue()
    endif()
    get_filename_component(name ${package} NAME)
    string(REGEX REPLACE "_.*" "" package_name ${name})
    string(REGEX REPLACE "-dbgsym$" "" debugged ${package_name})
    set(root ${CPACK_TOPLEVEL_DIRECTORY}/repair-${package_name})
    file(REMOVE_RECURSE ${root})
    execute_process(COMMAND dpkg-deb -R ${package} ${root} COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE symbols RELATIVE ${root} ${root}/usr/*)
    list(SORT symbols)
    set(md5sums)
    foreach(file IN LISTS symbols)
        file(MD5 ${root}/${file} sum)
        string(APPEND md5sums "${sum}  ${file}\n")
        file(CHMOD ${root}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
    file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${debugged} ${root}/usr/share/doc/${package_name} SYMBOLIC)
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${root} ${package} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${root})
endforeach()
