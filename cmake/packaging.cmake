# Where an install puts things, the Debian package built from that, and the
# tests that check both. Included once from the top-level CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS fenzulik fzcmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian keeps man pages compressed (gzip -n: no name or time stamp, so that
# the same page always gives the same bytes).
set(FZ_MAN_PAGES fenzulik.1 fzcmd.1)
find_program(FZ_GZIP gzip)
set(FZ_MAN_OUTPUTS)
foreach(page IN LISTS FZ_MAN_PAGES)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(FZ_GZIP)
    set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}
      COMMAND ${FZ_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${page}
      DEPENDS ${source} VERBATIM)
  else()
    set(output ${source})
  endif()
  list(APPEND FZ_MAN_OUTPUTS ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${FZ_MAN_OUTPUTS})
install(FILES ${FZ_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES COPYRIGHT DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fenzulik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(FZ_MAINTAINER "fenzulik developers <fenzulik@localhost>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${FZ_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FZ_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put the bytes %AO in front of every file a list names")
# No semicolon in here: CMake would split the text at it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
fenzulik reads a list file of file names and wildcard patterns and rewrites
each plain file they name in the current directory as the three bytes %AO
followed by its former content. Content, name, owner, group and permission
bits are kept, and a run that is killed at any instant loses no file's
content. The small command interpreter fzcmd comes with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
find_program(FZ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FZ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the package's Depends field is not computed")
endif()
include(CPack)

if(FZ_TESTS)
  # A test script ends with 77 when it cannot run here; it says why.
  set(FZ_SCRIPT_TESTS man_pages install_tree deb_package)
  foreach(name IN LISTS FZ_SCRIPT_TESTS)
    add_test(NAME Packaging.${name}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/${name}.sh
              ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
    set_tests_properties(Packaging.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
  add_test(NAME Scripts.run_on_a_fresh_copy
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/scripts/run_fresh.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(Scripts.run_on_a_fresh_copy PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
