# What a Debian system expects beside the programs: the desktop entry, its icon and the AppStream
# metainfo, man pages, and under /usr/share/doc/zorvane the copyright file and a compressed changelog.
set(ZORVANE_RELEASE_DATE 2026-12-24)

install(FILES ${zorvane_packaging}/zorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT runtime)
install(FILES ${zorvane_packaging}/zorvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT runtime)
configure_file(${zorvane_packaging}/io.github.zorvane.Zorvane.metainfo.xml.in
               ${zorvane_generated}/io.github.zorvane.Zorvane.metainfo.xml @ONLY)
install(FILES ${zorvane_generated}/io.github.zorvane.Zorvane.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)

# copyright in the machine-readable format, its licence text taken from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE zorvane_license_lines)
set(zorvane_license_text "")
set(zorvane_after_notice FALSE)
foreach(line IN LISTS zorvane_license_lines)
    if(zorvane_after_notice)
        if(line STREQUAL "")
            string(APPEND zorvane_license_text " .\n")
        else()
            string(APPEND zorvane_license_text " ${line}\n")
        endif()
    elseif(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(zorvane_copyright_holder "${CMAKE_MATCH_1}")
        set(zorvane_after_notice TRUE)
    endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" zorvane_license_text "${zorvane_license_text}")
configure_file(${zorvane_packaging}/debian/copyright.in ${zorvane_generated}/copyright @ONLY)
install(FILES ${zorvane_generated}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# changelog.gz: a native package's changelog, compressed without a time stamp.
execute_process(COMMAND env LC_ALL=C date -u -R -d "${ZORVANE_RELEASE_DATE} 00:00:00"
                OUTPUT_VARIABLE ZORVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${zorvane_packaging}/debian/changelog.in ${zorvane_generated}/changelog @ONLY)
set(zorvane_compressed ${zorvane_generated}/changelog.gz)

# The simulator's man page is made from its --help at build time.
find_program(ZORVANE_HELP2MAN help2man)
set(zorvane_man_pages "")
if(ZORVANE_HELP2MAN)
    set(zorvane_man_zorvane-sim "simulated passive 1-Wire adapter with DS18B20 thermometers on a pseudo-terminal")
    foreach(program zorvane-sim)
        if(TARGET ${program})
            set(page ${zorvane_generated}/${program}.1)
            add_custom_command(OUTPUT ${page}.gz
                COMMAND ${ZORVANE_HELP2MAN} --no-info --locale=C.UTF-8 --version-string=${PROJECT_VERSION}
                        "--name=${zorvane_man_${program}}" --output=${page} $<TARGET_FILE:${program}>
                COMMAND gzip -9nf ${page}
                DEPENDS ${program} VERBATIM)
            list(APPEND zorvane_man_pages ${page}.gz)
        endif()
    endforeach()
else()
    message(STATUS "help2man not found: no man pages")
endif()

# The hand-written pages carry the fallbacks that let them read in any locale.
set(zorvane_man_fallbacks ${zorvane_packaging}/man_fallbacks.roff)
file(READ ${zorvane_man_fallbacks} ZORVANE_MAN_FALLBACKS)
string(STRIP "${ZORVANE_MAN_FALLBACKS}" ZORVANE_MAN_FALLBACKS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zorvane_man_fallbacks})

# The window's page and zorvane-cli's are written by hand.
foreach(program zorvane zorvane-cli)
    set(page ${zorvane_generated}/${program}.1)
    configure_file(${zorvane_packaging}/${program}.1.in ${page} @ONLY)
    add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nkf ${page} DEPENDS ${page} VERBATIM)
    list(APPEND zorvane_man_pages ${page}.gz)
endforeach()

# The service: its unit, its system user, the example configuration (a conffile, so an edited one
# survives upgrades) and its hand-written man page. The configuration's home is /etc whatever the
# prefix; the unit runs the program from /usr/sbin, where the package puts it.
set(zorvane_service ${zorvane_packaging}/service)
set(zorvane_service_man_page "")
if(TARGET zorvaned)
    install(FILES ${zorvane_service}/zorvaned.service DESTINATION lib/systemd/system COMPONENT runtime)
    install(FILES ${zorvane_service}/zorvane.sysusers DESTINATION lib/sysusers.d RENAME zorvane.conf COMPONENT runtime)
    install(FILES ${zorvane_service}/zorvane.tmpfiles DESTINATION lib/tmpfiles.d RENAME zorvane.conf COMPONENT runtime)
    install(FILES ${zorvane_service}/zorvaned.toml DESTINATION /etc/zorvane COMPONENT runtime)
    install(FILES ${zorvane_service}/zorvane-alerts.yml DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
    set(page ${zorvane_generated}/zorvaned.8)
    configure_file(${zorvane_service}/zorvaned.8.in ${page} @ONLY)
    add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nkf ${page} DEPENDS ${page} VERBATIM)
    set(zorvane_service_man_page ${page}.gz)
    install(FILES ${zorvane_service_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT runtime)
endif()

add_custom_command(OUTPUT ${zorvane_compressed}
    COMMAND gzip -9nkf ${zorvane_generated}/changelog
    DEPENDS ${zorvane_generated}/changelog VERBATIM)
add_custom_target(zorvane_package_files ALL DEPENDS ${zorvane_compressed} ${zorvane_man_pages} ${zorvane_service_man_page})
install(FILES ${zorvane_compressed} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${zorvane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
