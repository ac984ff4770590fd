# The Windows tree's libraries for zorvaned.exe that Debian packages for Linux only: scripts/windows-deps
# fetches their Debian source packages and cross-builds them into the prefix the toolchain file searches
# (ZORVANE_WINDOWS_DEPS, under this tree), once: a later configure finds its stamp and costs nothing.
option(ZORVANE_WINDOWS_SERVICE "Build zorvaned.exe, its libraries cross-built from Debian's sources at configure time" ON)
if(NOT ZORVANE_WINDOWS_SERVICE)
    return()
endif()
get_filename_component(zorvane_deps_dir ${ZORVANE_WINDOWS_DEPS} DIRECTORY)
# A change to the script or its files configures the tree again, and so builds the libraries again.
file(GLOB_RECURSE zorvane_deps_files ${PROJECT_SOURCE_DIR}/cmake/windows-deps/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows-deps
                                                              ${zorvane_deps_files})
message(STATUS "The libraries for zorvaned.exe in ${zorvane_deps_dir} (scripts/windows-deps)")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-deps ${zorvane_deps_dir} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "scripts/windows-deps ${zorvane_deps_dir} failed; -DZORVANE_WINDOWS_SERVICE=OFF builds the "
                        "Windows programs without zorvaned.exe")
endif()
file(STRINGS ${ZORVANE_WINDOWS_DEPS}/VERSIONS zorvane_deps_versions)
list(JOIN zorvane_deps_versions ", " zorvane_deps_versions)
message(STATUS "Cross-built from Debian's sources: ${zorvane_deps_versions}")
