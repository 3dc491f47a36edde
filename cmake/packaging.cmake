# Where an install puts things, the Debian package built from that, and the
# tests that check both. Included once from the top-level CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS fenzulik fzcmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compilers' notes, as
# Debian's own packaging does.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program fenzulik fzcmd)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
      endforeach()
    endif()")
endif()

# Debian keeps man pages and the changelog compressed (gzip -9n: no name or
# time stamp, so that the same page always gives the same bytes).
find_program(FZ_GZIP gzip)
# compressed(SOURCE NAME OUTPUT_VARIABLE): the file to install as NAME.gz,
# else, without gzip, the source itself.
function(compressed source name out)
  if(FZ_GZIP)
    set(output ${PROJECT_BINARY_DIR}/doc/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/doc/${name}
      COMMAND ${FZ_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/${name}
      DEPENDS ${source} VERBATIM)
    set(${out} ${output} PARENT_SCOPE)
  else()
    set(${out} ${source} PARENT_SCOPE)
  endif()
endfunction()
# fenzulik(1) is made from its template with the tool's facts (cmake/facts.cmake).
set(FZ_MAN_OUTPUTS)
foreach(page ${PROJECT_BINARY_DIR}/man/fenzulik.1 ${PROJECT_SOURCE_DIR}/man/fzcmd.1)
  get_filename_component(name ${page} NAME)
  compressed(${page} ${name} output)
  list(APPEND FZ_MAN_OUTPUTS ${output})
endforeach()
# A placeholder that reaches nobody: whoever hands the package on names
# themselves (README.md, Installing).
set(FZ_PLACEHOLDER "fenzulik developers <developers@fenzulik.invalid>")
set(FZ_MAINTAINER "${FZ_PLACEHOLDER}"
  CACHE STRING "The Maintainer field of the Debian package")
# Build trees configured before the placeholder kept the old local address,
# which no package may carry.
if(FZ_MAINTAINER MATCHES "@localhost>?$")
  set(FZ_MAINTAINER "${FZ_PLACEHOLDER}" CACHE STRING
    "The Maintainer field of the Debian package" FORCE)
endif()
# The changelog's sign-offs that carry the placeholder name the maintainer
# instead; the file is written again only when its text changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG)
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG fz_changelog)
string(REPLACE "\n -- ${FZ_PLACEHOLDER}  " "\n -- ${FZ_MAINTAINER}  " fz_changelog "${fz_changelog}")
set(FZ_CHANGELOG ${PROJECT_BINARY_DIR}/CHANGELOG)
set(fz_written "")
if(EXISTS ${FZ_CHANGELOG})
  file(READ ${FZ_CHANGELOG} fz_written)
endif()
if(NOT fz_written STREQUAL fz_changelog)
  file(WRITE ${FZ_CHANGELOG} "${fz_changelog}")
endif()
compressed(${FZ_CHANGELOG} changelog FZ_CHANGELOG_OUTPUT)
# The README too: Debian compresses what it keeps in /usr/share/doc.
compressed(${PROJECT_SOURCE_DIR}/README.md README.md FZ_README_OUTPUT)
# Built with the programs, so that an install after building only them
# finds everything it installs.
add_custom_target(install_docs ALL DEPENDS ${FZ_MAN_OUTPUTS} ${FZ_CHANGELOG_OUTPUT} ${FZ_README_OUTPUT})
add_dependencies(fenzulik install_docs)
add_dependencies(fzcmd install_docs)
install(FILES ${FZ_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES COPYRIGHT DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
if(FZ_GZIP)
  install(FILES ${FZ_CHANGELOG_OUTPUT} ${FZ_README_OUTPUT} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${FZ_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# Lintian's overrides are the package's alone: left out of a plain install.
# Each says why beside it.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME fenzulik
  COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fenzulik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FZ_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FZ_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put the bytes ${FZ_TAG} in front of every file a list names")
# No semicolon in here: CMake would split the text at it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
fenzulik reads a list file of file names and wildcard patterns and rewrites
each plain file they name in the current directory as the three bytes ${FZ_TAG}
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
# One package of everything, the overrides' component too.
set(CPACK_COMPONENTS_ALL Unspecified package)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Two packs of one commit are byte for byte the same: every time in the
# package is SOURCE_DATE_EPOCH, by default the last commit's time (else the
# changelog's latest entry's, in a tree without its history).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackDate.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [=[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE fz_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT fz_epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "@PROJECT_SOURCE_DIR@/CHANGELOG" -S Timestamp
      OUTPUT_VARIABLE fz_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(fz_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${fz_epoch}")
  endif()
endif()
]=] @ONLY)
include(CPack)

if(FZ_TESTS)
  # A test script ends with 77 when it cannot run here; it says why.
  set(FZ_SCRIPT_TESTS man_pages install_tree deb_package)
  foreach(name IN LISTS FZ_SCRIPT_TESTS)
    add_test(NAME Packaging.${name}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/${name}.sh
              ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
    set_tests_properties(Packaging.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS slow)
  endforeach()
  add_test(NAME Scripts.run_on_a_fresh_copy
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/scripts/run_fresh.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(Scripts.run_on_a_fresh_copy PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS slow)
  # The longest tests (seconds, roughly) start first in a run with no timings
  # of its own yet, instead of last.
  set_tests_properties(Packaging.deb_package PROPERTIES COST 30)
  set_tests_properties(Scripts.run_on_a_fresh_copy PROPERTIES COST 10)
endif()
