# The Debian package (scripts/package): the app, its web-process extension, its resources and
# the desktop files, installed under /usr; library dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvamall)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
include(${CMAKE_CURRENT_LIST_DIR}/debianVersion.cmake)
set(CPACK_DEBIAN_PACKAGE_VERSION ${CORVAMALL_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "Corva Trade")
set(CPACK_PACKAGE_CONTACT "Corva Trade <app@corvadin.co.kr>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Duty-free department store online shop")
set(CPACK_PACKAGE_DESCRIPTION
    "The app of the duty-free department store's online shop: the store's mobile site in a web "
    "container joined to the desktop (login kept, app links, notifications).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
