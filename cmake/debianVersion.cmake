# The package's version names the Debian release it was built on (3.2.0~deb13): the library
# dependencies dpkg-shlibdeps finds are that release's, so each release gets its own package.
# Included where the name is needed (the package, its test): it only sets variables.
cmake_host_system_information(RESULT CORVAMALL_DEBIAN_RELEASE QUERY DISTRIB_VERSION_ID)
set(CORVAMALL_DEB_VERSION "${PROJECT_VERSION}~deb${CORVAMALL_DEBIAN_RELEASE}")
set(CORVAMALL_DEB_FILE "corvamall_${CORVAMALL_DEB_VERSION}_amd64.deb")
