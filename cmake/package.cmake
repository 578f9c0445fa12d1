# The Debian package (scripts/package): the app, its web-process extension, its resources and
# the desktop files, installed under /usr; library dependencies found by dpkg-shlibdeps. The
# files a Debian package carries beside them (copyright, changelog, manual page) come from
# packaging/.
set(CORVAMALL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The changelog's latest entry is the version being packaged, as in any Debian package.
file(STRINGS ${CORVAMALL_PACKAGING_DIR}/changelog _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^corvamall \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: its first entry is not version ${PROJECT_VERSION} "
                      "(${_changelog_head}); add an entry for this version")
endif()

# Compressed as Debian policy wants them: gzip -9, no name or time stamp in the header.
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CORVAMALL_PACKAGING_DIR}/corvamall.1.in ${_pkg_out}/corvamall.1 @ONLY)
add_custom_command(OUTPUT ${_pkg_out}/corvamall.1.gz
  COMMAND gzip -9nfk ${_pkg_out}/corvamall.1
  DEPENDS ${_pkg_out}/corvamall.1)
add_custom_command(OUTPUT ${_pkg_out}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CORVAMALL_PACKAGING_DIR}/changelog ${_pkg_out}/changelog
  COMMAND gzip -9nf ${_pkg_out}/changelog
  DEPENDS ${CORVAMALL_PACKAGING_DIR}/changelog)
add_custom_target(corvamall_package_docs ALL
  DEPENDS ${_pkg_out}/corvamall.1.gz ${_pkg_out}/changelog.gz)
# Built with the app, so a build of the app alone (BUILD_TARGETS) can still be packaged.
if(TARGET corvamall)
  add_dependencies(corvamall corvamall_package_docs)
endif()
install(FILES ${_pkg_out}/corvamall.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CORVAMALL_PACKAGING_DIR}/copyright ${_pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvamall)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvamall)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
include(${CMAKE_CURRENT_LIST_DIR}/debianVersion.cmake)
set(CPACK_DEBIAN_PACKAGE_VERSION ${CORVAMALL_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "Corva Trade")
set(CPACK_PACKAGE_CONTACT "Corva Trade <app@corvadin.co.kr>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Duty-free department store online shop")
# One string (a list would reach the control file with its ";" separators), in lines short
# enough for the control file: CPack does not wrap them.
set(CPACK_PACKAGE_DESCRIPTION
    "The app of the duty-free department store's online shop: the store's mobile
site in a web container joined to the desktop. The login is kept between
runs, corvamall:// links open the app, and push messages arrive as desktop
notifications while the window is not in front.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The keyring keeps the login; GStreamer's plugins decode and play the store's sounds.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
