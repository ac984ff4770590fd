# Cross-builds the Windows programs with mingw-w64. The -posix compilers carry std::thread and std::mutex
# (the -win32 ones of GCC 12 do not). GCC 12 has no <format>: the code formats with <charconv>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVANE_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw-w64 tree only; programs (the build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their C and C++ runtime and winpthreads, so they need no DLL beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The libraries Debian builds for Linux only, cross-built from its source packages into this prefix
# (scripts/windows-deps, which the tree's configure runs: cmake/ZorvaneWindowsDeps.cmake): searched beside
# the mingw-w64 tree, and their pkg-config files in place of the host's.
if(NOT ZORVANE_WINDOWS_DEPS)
    set(ZORVANE_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps/prefix)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${ZORVANE_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZORVANE_WINDOWS_DEPS)
set(ENV{PKG_CONFIG_LIBDIR} ${ZORVANE_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
