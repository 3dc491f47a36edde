# The tool's facts (tool/facts.h) for what the build makes besides the
# programs: the man page and the package quote them, and the shell scripts of
# the benchmark and tests read them from facts.sh in the build tree.
# Included once from the top-level CMakeLists.txt.
set(FZ_FACTS_HEADER ${PROJECT_SOURCE_DIR}/tool/facts.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FZ_FACTS_HEADER})
file(STRINGS ${FZ_FACTS_HEADER} fz_fact_lines REGEX "^#define FZ_[A-Z_]+ \"[^\"]*\"$")
foreach(fz_fact IN ITEMS FZ_TAG FZ_WORK_LIST FZ_HOLDING_FILE FZ_RUN_DIRECTORY)
  set(${fz_fact})
  foreach(line IN LISTS fz_fact_lines)
    if(line MATCHES "^#define ${fz_fact} \"([^\"]*)\"$")
      set(${fz_fact} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if("${${fz_fact}}" STREQUAL "")
    message(FATAL_ERROR "tool/facts.h defines no ${fz_fact} on a line of its own")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/man/fenzulik.1.in ${PROJECT_BINARY_DIR}/man/fenzulik.1 @ONLY)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/facts.sh CONTENT "\
# Made by the build from tool/facts.h: the tool's facts for shell scripts.
FZ_TAG='${FZ_TAG}'
FZ_WORK_LIST='${FZ_WORK_LIST}'
FZ_HOLDING_FILE='${FZ_HOLDING_FILE}'
FZ_RUN_DIRECTORY='${FZ_RUN_DIRECTORY}'
")
