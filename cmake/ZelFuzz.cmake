# ZEL_FUZZ: a build of its own with Clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, holding the fuzz targets and the code they reach.

option(ZEL_FUZZ "Build the libFuzzer targets (needs clang++) instead of the product" OFF)
set(ZEL_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs as a test, in seconds")

if(ZEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ZEL_FUZZ needs Clang for libFuzzer; configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    if(ZEL_SANITIZE)
        message(FATAL_ERROR "ZEL_FUZZ brings its own sanitizers; leave ZEL_SANITIZE off")
    endif()
    # Everything is instrumented for coverage; only the fuzz targets get libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# zel_add_fuzzer(<name> SOURCES <files...> [LIBRARIES <libs...>])
# A libFuzzer target, and a test that runs it for ZEL_FUZZ_SECONDS on the seeds committed in
# fuzz/corpus/<name>/. New inputs go to a corpus in the build tree, crashes to artifacts/.
function(zel_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    set(target fuzz_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)

    set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
    file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
    add_test(NAME ${target}
             COMMAND ${target} -max_total_time=${ZEL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 -artifact_prefix=${work}/artifacts/ ${work}/corpus ${seeds})
    set_tests_properties(${target} PROPERTIES
        TIMEOUT 300
        ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
