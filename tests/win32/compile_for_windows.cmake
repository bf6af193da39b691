# Compiles every product translation unit for 64-bit Windows, run as a test with cmake -P:
# syntax only, as there are no Qt libraries for Windows here, against the Qt headers at hand.
# Fails on any error or warning and names each unit with its outcome.
#
#   -DCOMPILER=<MinGW-w64 g++> -DWINDRES=<its windres> -DUNITS=<file written at generation time>
#   -DQT_INCLUDE_ROOT=<dir>
#   -DSOURCE_DIR=<project source> -DBINARY_DIR=<project build> -DFLAGS=<flags of every unit>
#
# UNITS calls zel_windows_unit(target sources definitions include-directories) once per
# product target, with what the target is built with here, and zel_windows_resources(scripts)
# once. Of a target's include directories only the project's own (as -I) and Qt's (as -isystem,
# as the real build takes them) are kept: the others (GLib, Qt's Linux mkspecs, /usr/include)
# are Linux ones that a Windows compile must not see. Resource objects go to the working
# directory.

cmake_minimum_required(VERSION 3.25)

# Outcome of one unit, named relative to the source tree, in the global lists units and failed.
function(zel_windows_outcome source result output)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE shown)
    set_property(GLOBAL APPEND PROPERTY units ${shown})
    # A warning that is not an error would leave the result 0; the flags make it one, and any
    # output at all counts as a failure too.
    if(result EQUAL 0 AND output STREQUAL "")
        message(STATUS "PASS ${shown}")
    else()
        message(STATUS "FAIL ${shown}\n${output}")
        set_property(GLOBAL APPEND PROPERTY failed ${shown})
    endif()
endfunction()

function(zel_windows_unit target sources definitions includes)
    set(include_flags "")
    list(REMOVE_DUPLICATES includes)
    foreach(dir IN LISTS includes)
        cmake_path(IS_PREFIX QT_INCLUDE_ROOT "${dir}" NORMALIZE in_qt)
        cmake_path(IS_PREFIX SOURCE_DIR "${dir}" NORMALIZE in_source)
        cmake_path(IS_PREFIX BINARY_DIR "${dir}" NORMALIZE in_binary)
        if(in_qt)
            list(APPEND include_flags -isystem "${dir}")
        elseif(in_source OR in_binary)
            list(APPEND include_flags "-I${dir}")
        endif()
    endforeach()
    list(REMOVE_ITEM definitions "")
    list(TRANSFORM definitions PREPEND -D)
    string(REPLACE ";" " " shown_flags "${FLAGS};${definitions};${include_flags}")
    message(STATUS "${target}: ${shown_flags}")
    foreach(source IN LISTS sources)
        execute_process(COMMAND ${COMPILER} ${FLAGS} ${definitions} ${include_flags} ${source}
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        zel_windows_outcome(${source} "${result}" "${output}")
    endforeach()
endfunction()

# A resource script names its files relative to its own folder.
function(zel_windows_resources scripts)
    foreach(script IN LISTS scripts)
        cmake_path(GET script PARENT_PATH folder)
        cmake_path(GET script STEM name)
        execute_process(COMMAND ${WINDRES} -I ${folder} -i ${script} -O coff -o ${name}_rc.o
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        zel_windows_outcome(${script} "${result}" "${output}")
    endforeach()
endfunction()

include(${UNITS})

get_property(units GLOBAL PROPERTY units)
get_property(failed GLOBAL PROPERTY failed)
list(LENGTH units count)
list(LENGTH failed failures)
if(failures GREATER 0)
    list(JOIN failed ", " names)
    message(FATAL_ERROR "${failures} of ${count} units do not compile for Windows: ${names}")
endif()
message(STATUS "all ${count} units compile for Windows")
