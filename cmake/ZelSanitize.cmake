# ZEL_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer for everything built here, so
# that the hosts that dlopen the plug-ins are instrumented executables themselves.

option(ZEL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(ZEL_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "ZEL_SANITIZE needs GCC or Clang")
    endif()
    # Undefined behaviour ends the program, so a test cannot pass over it with a line on stderr.
    set(ZEL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${ZEL_SANITIZE_FLAGS})
    add_link_options(-fsanitize=address,undefined)
endif()
