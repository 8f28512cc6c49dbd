# Installing (cmake --install BUILD --prefix P) and the Debian package
# (cpack -G DEB in the build directory).
#
# Installs each program that this build makes, its manual page, its bash
# completion, the file-format pages, and the package's copyright and
# changelog. Included from the top-level CMakeLists.txt after every program
# target is defined.
include(GNUInstallDirs)

set(ZANTIPOR_PROGRAMS zantipor zantipor-sim zantipor-trap zantipor-board zantipor-log)
set(ZANTIPOR_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(_zantipor_pages zantipor-files.5)
foreach(prog IN LISTS ZANTIPOR_PROGRAMS)
  if(NOT TARGET ${prog})
    continue()
  endif()
  install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${PROJECT_SOURCE_DIR}/doc/man/${prog}.1)
    list(APPEND _zantipor_pages ${prog}.1)
  endif()
  # zantipor-sim and zantipor-trap take the tool's words after their own
  # options: one file completes all three, installed under each name so that bash-completion finds
  # it for either.
  set(_completion ${PROJECT_SOURCE_DIR}/completion/${prog})
  if(prog STREQUAL "zantipor-sim" OR prog STREQUAL "zantipor-trap")
    set(_completion ${PROJECT_SOURCE_DIR}/completion/zantipor)
  endif()
  if(EXISTS ${_completion})
    install(FILES ${_completion} DESTINATION ${ZANTIPOR_COMPLETIONS_DIR} RENAME ${prog})
  endif()
endforeach()
if(TARGET zantipor-board)
  list(APPEND _zantipor_pages zantipor-board.toml.5)
endif()

# Manual pages go compressed, as man reads them and Debian ships them
# (gzip -9n: no name or time stamp, the same bytes on every build).
find_program(ZANTIPOR_GZIP gzip)
set(_zantipor_man_files)
foreach(page IN LISTS _zantipor_pages)
  set(_src ${PROJECT_SOURCE_DIR}/doc/man/${page})
  if(ZANTIPOR_GZIP)
    set(_out ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${ZANTIPOR_GZIP} ${_src} ${_out}
      DEPENDS ${_src}
      VERBATIM)
  else()
    set(_out ${_src})
  endif()
  list(APPEND _zantipor_man_files ${_out})
  string(REGEX MATCH "[0-9]$" _section ${page})
  install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()

# The package's own documents: Debian's changelog of a native package.
set(_changelog ${PROJECT_SOURCE_DIR}/doc/debian/changelog)
file(STRINGS ${_changelog} _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^zantipor \\(${PROJECT_VERSION}\\) ")
  message(WARNING "doc/debian/changelog does not begin with version ${PROJECT_VERSION}: "
                  "add an entry for it before making a package")
endif()
if(ZANTIPOR_GZIP)
  set(_changelog_gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(OUTPUT ${_changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${ZANTIPOR_GZIP} ${_changelog} ${_changelog_gz}
    DEPENDS ${_changelog}
    VERBATIM)
  list(APPEND _zantipor_man_files ${_changelog_gz})
  install(FILES ${_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(zantipor_docs ALL DEPENDS ${_zantipor_man_files})

# --- Debian package --------------------------------------------------------
set(CPACK_PACKAGE_NAME zantipor)
set(CPACK_PACKAGE_VENDOR "ZANTIPOR developers")
set(CPACK_PACKAGE_CONTACT "ZANTIPOR developers <dev@zantipor.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SPI flash service tool for Caldrune x86 boards")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg names the build machine's architecture; a 32-bit x86 build (the i386
# preset) makes an i386 package.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "i386-linux-gnu")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary above is the first line; CPack indents these lines and marks
# the empty one between paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zantipor works on the SPI NOR flash of single-board computers built on
the Caldrune x86 system-on-chip family: it updates and verifies the BIOS
while keeping the board's own records (MAC addresses, production
information, CPU serial number, PLL settings, keyboard-controller
firmware), moves the internal flash-disk image, and reads and writes each
record.

zantipor-sim runs the same tool against a simulated board kept in a
directory, and zantipor-board creates, shows and changes such boards.")
include(CPack)
