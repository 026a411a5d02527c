# The Debian package, made by `cpack -G DEB` (or `make package`) from what `cmake --install`
# installs. Its version is the project's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellbrand)
set(CPACK_PACKAGE_VENDOR "The Quellbrand developers")
set(CPACK_PACKAGE_CONTACT "The Quellbrand developers <quellbrand@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look inside CDF archives and change an entry's bytes")
# Debian wants the lines of the long description under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Quellbrand opens CDF archives, data files that pack many named
entries behind a table of names, offsets and sizes. In one window it lists
an archive's entries, saves any entry's bytes to a file and writes another
file's bytes over an entry in place. The companion program quellbrand-cli
does the same and more from scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its window-system plugins at run time, where dpkg-shlibdeps cannot see them, and
# Qt's GUI library only recommends them: without them the window cannot start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian's layout wants the manual pages and the changelog compressed in the package.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_files.cmake)
include(CPack)
