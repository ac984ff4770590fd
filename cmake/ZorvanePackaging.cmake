# The packages: a .deb of the runtime component on Linux, a zip of it from the Windows cross build.
# `cpack -G DEB` (or `-G ZIP`) in a built tree writes them into the tree's packages/ directory.
set(ZORVANE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(ZORVANE_CONTACT "Zorvane developers <zorvane@example.org>")
set(ZORVANE_SUMMARY "reads 1-Wire thermometers through a serial adapter")
set(zorvane_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(zorvane_generated ${PROJECT_BINARY_DIR}/packaging)

if(WIN32)
    # The zip's top: the programs, a README in Russian and the licence.
    # With Windows line ends, so that every version of Notepad shows them as lines.
    configure_file(${zorvane_packaging}/windows/README.txt ${zorvane_generated}/README.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${zorvane_generated}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${zorvane_generated}/README.txt ${zorvane_generated}/LICENSE.txt DESTINATION . COMPONENT runtime)
    if(TARGET zorvaned)
        # The service's example configuration, and the licences of what the programs carry: the libraries
        # cross-built from Debian's sources (their copyright files from those), Chart.js and mingw-w64's
        # runtime (winpthreads), from the packages they come from.
        configure_file(${zorvane_packaging}/windows/zorvaned.toml ${zorvane_generated}/zorvaned.example.toml
                       @ONLY NEWLINE_STYLE CRLF)
        set(notices "Zorvane ${PROJECT_VERSION} for Windows carries these programs' and libraries' code.\n")
        string(APPEND notices "zorvaned.exe is linked with the libraries below, each built from Debian's source "
                              "package of the version named (apt-get source NAME=VERSION gives its source).\n")
        file(STRINGS ${ZORVANE_WINDOWS_DEPS}/VERSIONS zorvane_deps)
        set(notice_files "")
        foreach(line ${zorvane_deps})
            string(REPLACE " " ";" fields "${line}")
            list(GET fields 0 package)
            list(APPEND notice_files "${line}|${ZORVANE_WINDOWS_DEPS}/share/licenses/${package}")
        endforeach()
        # The header-only libraries are compiled into the programs, so their notices go with them too.
        list(APPEND notice_files
             "toml++ (zorvaned.exe), from Debian's libtomlplusplus-dev|/usr/share/doc/libtomlplusplus-dev/copyright"
             "nlohmann/json (zorvaned.exe, zorvane-cli.exe), from Debian's nlohmann-json3-dev|/usr/share/doc/nlohmann-json3-dev/copyright"
             "CLI11 (zorvane-cli.exe), from Debian's libcli11-dev|/usr/share/doc/libcli11-dev/copyright"
             "Chart.js (page/chart.js), from Debian's libjs-chart.js|/usr/share/doc/libjs-chart.js/copyright"
             "mingw-w64's runtime (winpthreads), in every program|/usr/share/doc/mingw-w64-x86-64-dev/copyright")
        foreach(entry ${notice_files})
            string(REPLACE "|" ";" parts "${entry}")
            list(GET parts 0 title)
            list(GET parts 1 file)
            file(READ ${file} text)
            string(APPEND notices "\n==============================================================================\n"
                                  "${title}\n==============================================================================\n${text}")
        endforeach()
        # The texts as they are (no variable taken out of them), with Windows line ends.
        string(REPLACE "\r\n" "\n" notices "${notices}")
        string(REPLACE "\n" "\r\n" notices "${notices}")
        file(WRITE ${zorvane_generated}/THIRD-PARTY.txt "${notices}")
        install(FILES ${zorvane_generated}/zorvaned.example.toml ${zorvane_generated}/THIRD-PARTY.txt DESTINATION .
                COMPONENT runtime)
    endif()
else()
    include(cmake/ZorvaneDebianFiles.cmake)
endif()

set(CPACK_PACKAGE_NAME zorvane)
set(CPACK_PACKAGE_VENDOR "Zorvane developers")
set(CPACK_PACKAGE_CONTACT "${ZORVANE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${ZORVANE_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZORVANE_SUMMARY}")
# The body under the synopsis; it must say more than the synopsis does.
file(READ ${zorvane_packaging}/debian/description.txt CPACK_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# Only the runtime component goes into a package; the library is for `cmake --install`.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME zorvane-${PROJECT_VERSION}-windows-x64)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The window needs Qt's platform plugins, which Qt's libraries only recommend; without them it does
    # not start on a system installed without recommended packages. zorvaned's page draws its chart with
    # the system's Chart.js, and the maintainer scripts make the service's user with systemd-sysusers.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
    if(TARGET zorvaned)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
               ", libjs-chart.js, systemd | systemd-standalone-sysusers | systemd-sysusers")
        set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${zorvane_packaging}/debian/conffiles
            ${zorvane_packaging}/debian/postinst ${zorvane_packaging}/debian/prerm ${zorvane_packaging}/debian/postrm)
        set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    endif()
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
endif()
include(CPack)
