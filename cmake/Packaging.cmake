# What an installed Quorvex brings besides its programs (manual pages, shell completion, the
# Debian documentation files), and the Debian package CPack builds from it (scripts/package.sh).
include(GNUInstallDirs)

# Manual pages carry the version and are installed compressed, as Debian wants them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(QUORVEX_MAN_PAGES quorvex-cli.8 quorvex-to-ntfs.8 quorvex.8)
set(QUORVEX_MAN_OUTPUTS)
foreach(page ${QUORVEX_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page} VERBATIM)
  list(APPEND QUORVEX_MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(quorvex_man ALL DEPENDS ${QUORVEX_MAN_OUTPUTS})
install(FILES ${QUORVEX_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# bash-completion loads a file by the command's name: one file serves both commands.
foreach(command quorvex-cli quorvex-to-ntfs)
  install(FILES ${PROJECT_SOURCE_DIR}/data/completion/quorvex-cli.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
endforeach()

# Debian's documentation files: the copyright and a compressed changelog (a native package's).
set(QUORVEX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorvex)
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(quorvex_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${QUORVEX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvex developers <dev@quorvex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a volume between NTFS and FAT32 in place")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvex converts a disk volume from NTFS to FAT32 in place: nothing is\n copied to another disk and nothing is reformatted, and every file keeps its\n bytes, names and times. It also converts FAT12, FAT16 and FAT32 volumes to\n NTFS in place. It has a desktop wizard (quorvex) and a command line\n (quorvex-cli).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvex.invalid/")
# The exact libraries the programs link, as dpkg-shlibdeps finds them, and pkexec, through which
# the menu entry starts the wizard as root.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
