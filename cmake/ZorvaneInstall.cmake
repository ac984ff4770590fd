# What `cmake --install` puts where. Two components: "runtime" (the programs and what a desktop needs to
# show them; the packages carry this one) and "development" (the link as a static library with its
# platform layer, its header as <zorvane/onewire.h>, a CMake package and a pkg-config file).
# Destinations are relative, so `cmake --install --prefix DIR` stays inside DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The Windows zip is unpacked and run where it lies: the programs sit at its top, beside the README.
if(WIN32)
    set(zorvane_program_dir .)
else()
    set(zorvane_program_dir ${CMAKE_INSTALL_BINDIR})
endif()
foreach(program zorvane zorvane-cli zorvane-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${zorvane_program_dir} COMPONENT runtime)
    endif()
endforeach()

# The service, and the page it serves (where its --page-dir points by default). In the Windows zip both
# sit at its top, the page (with the chart library) in "page" beside the program, where it looks for it.
if(WIN32 AND TARGET zorvaned)
    install(TARGETS zorvaned RUNTIME DESTINATION . COMPONENT runtime)
    set(zorvane_page ${ZORVANE_PAGE_BUILD_DIR})
    install(FILES ${zorvane_page}/index.html ${zorvane_page}/app.js ${zorvane_page}/style.css ${zorvane_page}/lang-en.json
                  ${zorvane_page}/chart.js
            DESTINATION page COMPONENT runtime)
elseif(NOT WIN32)
    set(zorvane_page ${ZORVANE_PAGE_BUILD_DIR})
    install(FILES ${zorvane_page}/index.html ${zorvane_page}/app.js ${zorvane_page}/style.css ${zorvane_page}/lang-en.json
            DESTINATION ${CMAKE_INSTALL_DATADIR}/zorvane/page COMPONENT runtime)
    if(TARGET zorvaned)
        install(TARGETS zorvaned RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
    endif()
endif()

# --- The link for other programs ----------------------------------------------------------------------
if(WIN32)
    set(zorvane_platform_library zorvane_platform_win32)
else()
    set(zorvane_platform_library zorvane_platform_posix)
endif()
set(zorvane_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZorvaneOneWire)

if(TARGET ${zorvane_platform_library})
    set_target_properties(zorvane_onewire PROPERTIES EXPORT_NAME onewire)
    set_target_properties(zorvane_platform_headers PROPERTIES EXPORT_NAME platform_headers)
    set_target_properties(${zorvane_platform_library} PROPERTIES EXPORT_NAME platform)
    # In the tree a program picks its platform library itself; an installed link comes with the one it was
    # built for, so a consumer links Zorvane::onewire alone.
    target_link_libraries(zorvane_onewire INTERFACE $<INSTALL_INTERFACE:Zorvane::platform>)
    target_include_directories(zorvane_onewire INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

    install(TARGETS zorvane_onewire zorvane_platform_headers ${zorvane_platform_library}
            EXPORT ZorvaneOneWireTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    install(FILES ${PROJECT_SOURCE_DIR}/onewire/onewire.h
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zorvane COMPONENT development)
    install(EXPORT ZorvaneOneWireTargets NAMESPACE Zorvane:: DESTINATION ${zorvane_package_dir}
            COMPONENT development)

    configure_file(${PROJECT_SOURCE_DIR}/cmake/ZorvaneOneWireConfig.cmake.in
                   ${PROJECT_BINARY_DIR}/package/ZorvaneOneWireConfig.cmake @ONLY)
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ZorvaneOneWireConfigVersion.cmake
                                     VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/package/ZorvaneOneWireConfig.cmake
                  ${PROJECT_BINARY_DIR}/package/ZorvaneOneWireConfigVersion.cmake
            DESTINATION ${zorvane_package_dir} COMPONENT development)

    # pkg-config: paths relative to the file itself, so the prefix given at install time is the one used.
    set(zorvane_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    file(RELATIVE_PATH zorvane_pc_to_prefix /${zorvane_pc_dir} /)
    string(REGEX REPLACE "/$" "" zorvane_pc_to_prefix "${zorvane_pc_to_prefix}")
    get_target_property(zorvane_platform_output ${zorvane_platform_library} OUTPUT_NAME)
    if(NOT zorvane_platform_output)
        set(zorvane_platform_output ${zorvane_platform_library})
    endif()
    if(WIN32)
        set(zorvane_pc_system_libs " -lwinmm")
    else()
        set(zorvane_pc_system_libs "")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/zorvane-onewire.pc.in ${PROJECT_BINARY_DIR}/package/zorvane-onewire.pc
                   @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/zorvane-onewire.pc DESTINATION ${zorvane_pc_dir}
            COMPONENT development)
endif()
