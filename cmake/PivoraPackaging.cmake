# The Debian package: the copyright and changelog it ships, and CPack's DEB generator
# (`cpack -G DEB` in the build tree, or scripts/package.sh). The files are installed under
# /usr; the program finds its library through its RUNPATH ($ORIGIN/../lib/pivora).
include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)

set(PIVORA_DEB_RELEASE 1)
set(PIVORA_DEB_VERSION ${PROJECT_VERSION}-${PIVORA_DEB_RELEASE})
set(pivora_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(pivora_docdir ${CMAKE_INSTALL_DATADIR}/doc/pivora)

# Debian wants every version to have its changelog entry.
file(STRINGS ${pivora_packaging}/changelog pivora_changelog_head LIMIT_COUNT 1)
if(NOT pivora_changelog_head MATCHES "^pivora \\(${PIVORA_DEB_VERSION}\\) ")
    message(WARNING "packaging/changelog does not start with an entry for ${PIVORA_DEB_VERSION}: "
        "${pivora_changelog_head}")
endif()

# gzip -9n: no name or time stamp, so the same changelog gives the same bytes.
set(pivora_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
add_custom_command(OUTPUT ${pivora_changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${pivora_packaging}/changelog ${pivora_changelog}
    COMMAND ${GZIP} -9nf ${pivora_changelog}
    DEPENDS ${pivora_packaging}/changelog
    VERBATIM)
add_custom_target(pivora_changelog ALL DEPENDS ${pivora_changelog}.gz)
install(FILES ${pivora_packaging}/copyright ${pivora_changelog}.gz DESTINATION ${pivora_docdir})
install(FILES ${pivora_packaging}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pivora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pivora)
set(CPACK_PACKAGE_VENDOR Lumenwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn JPEG photographs upright without re-encoding them")
# Lines of at most 80 characters, as apt shows them.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pivora turns JPEG photographs upright in bulk, losslessly. A folder's photos"
    "fill a thumbnail grid; a click queues a quarter or half turn, and Auto Rotate"
    "queues the turn each photo's EXIF Orientation tag asks for. A background"
    "worker turns each file block for block, sets its Orientation to upright, turns"
    "its Exif thumbnail and previews with it, and never leaves a half-written photo."
    "."
    "The batch mode (pivora --auto-rotate) does the same from a terminal, without a"
    "display, and can print its report as JSON Lines for scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PIVORA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pivora developers <dev@pivora.invalid>")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries come from dpkg-shlibdeps, which also reads liblwusr.so in the staging tree for
# what it needs; Qt's platform plugins are loaded at run time, where it cannot see them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/lib/pivora)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
