# The Debian package: `cpack -G DEB` in a build directory makes velmora_<version>_<arch>.deb of
# what `cmake --install` puts under /usr.

# The licence and the changelog where Debian looks for them; a plain install carries them too.
set(debian_changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
velmora_gzip(${debian_changelog_gz} ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog_gz})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debian_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PIC16F84 programmer for a serial port adapter")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora maintainers <maintainers@users.noreply.c-seed-9e674dd0.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary above it and indents it as Debian wants; the lines keep under 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velmora writes a PIC16F84 microcontroller (or a PIC16F84A, PIC16F83 or
PIC16C84) from an Intel HEX file through a simple write-only programming
adapter on a serial port: program memory, data EEPROM, ID locations and the
configuration word. It has a small window and a
command line (velmora program, check, ports) for use from Makefiles.

The package also holds velmora-sim, a simulated chip with its adapter on a
pseudo-terminal, for trying the tool without hardware.")

include(CPack)
