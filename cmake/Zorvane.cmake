# Helpers shared by every directory of the project.

# Our own code builds with every warning on; ZORVANE_WERROR (on in scripts/test and CI) makes them errors.
# A user's build stays warnings-only, so a new compiler's false positive cannot stop it.
function(zorvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
        $<$<BOOL:${ZORVANE_WERROR}>:-Werror>)
endfunction()

# zorvane_add_test(name SOURCES a.cpp ... LIBS lib ...): one GoogleTest executable, registered with CTest.
function(zorvane_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    zorvane_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
