# The power-loss pass: a run of the tool recorded at the block level on ext4
# (with and without a journal), the ext2 layout and xfs, then every crash
# state of it checked; on ext2 also with a flush after each system call.
# The recording file system needs libfuse3; without it the tests say so and
# are skipped.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
endif()
set(FZ_POWERLOSS_DIR ${PROJECT_SOURCE_DIR}/tests/powerloss)
add_executable(fz_crashlog ${FZ_POWERLOSS_DIR}/crashlog.cpp)
add_executable(fz_noexchange ${FZ_POWERLOSS_DIR}/noexchange.cpp)
add_executable(fz_stepsync ${FZ_POWERLOSS_DIR}/stepsync.cpp)
set(FZ_POWERLOSS_TOOLS fz_crashlog fz_noexchange fz_stepsync)
if(FUSE3_FOUND)
  add_executable(fz_logfs ${FZ_POWERLOSS_DIR}/logfs.cpp)
  target_link_libraries(fz_logfs PRIVATE PkgConfig::FUSE3)
  list(APPEND FZ_POWERLOSS_TOOLS fz_logfs)
else()
  message(STATUS "libfuse3 not found (package libfuse3-dev): the power-loss tests are skipped")
endif()
set_target_properties(${FZ_POWERLOSS_TOOLS} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(fenzulik_tests ${FZ_POWERLOSS_TOOLS})

# A test that cannot run here (not root, no /dev/fuse, no loop device, no
# libfuse3, no mkfs.xfs) ends with 77 and says why.
set(FZ_POWERLOSS_SKIP "")
if(FZ_SANITIZE)
  # The sanitizers watch the tool's memory; the states it leaves on disk are
  # the normal build's pass.
  set(FZ_POWERLOSS_SKIP --skip "the power-loss pass runs in the normal build")
endif()
foreach(case IN ITEMS "ext4" "ext4-nojournal" "ext2" "xfs" "ext4;--refuse-exchange" "ext4-nojournal;--refuse-exchange"
                      "ext2;--refuse-exchange" "xfs;--refuse-exchange" "ext2;--step-sync" "ext2;--busy"
                      "ext4;--busy" "xfs;--busy")
  list(GET case 0 fs)
  set(name ${fs})
  if(case MATCHES "refuse")
    set(name ${name}_exchange_refused)
  endif()
  if(case MATCHES "step-sync")
    set(name ${name}_step_sync)
  endif()
  if(case MATCHES "busy")
    set(name ${name}_other_data_unsynced)
  endif()
  string(REPLACE "-" "_" name ${name})
  list(REMOVE_AT case 0)
  add_test(NAME PowerLoss.${name}
    COMMAND bash ${FZ_POWERLOSS_DIR}/run.sh --build ${CMAKE_BINARY_DIR} ${FZ_POWERLOSS_SKIP} ${case} ${fs})
  # The longest tests of all start first, so that they do not end the run
  # alone: COST is CTest's order when it has no times of its own yet.
  set(cost 20)
  if(name MATCHES "step_sync")
    set(cost 60)
  endif()
  set_tests_properties(PowerLoss.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS slow COST ${cost})
endforeach()
# The harness itself: a tagger that writes in the wrong order must be caught,
# and one that frees the former content only after the directory flush must
# pass where nothing but that order protects it. Neither keeps a record of
# its run, so a run again may tag a file twice: at most twice is their verdict.
add_test(NAME PowerLoss.catches_a_broken_tagger
  COMMAND bash ${FZ_POWERLOSS_DIR}/run.sh --build ${CMAKE_BINARY_DIR} ${FZ_POWERLOSS_SKIP}
          --tagger ${FZ_POWERLOSS_DIR}/broken_tagger.sh --at-most-twice --expect-losses ext4)
set_tests_properties(PowerLoss.catches_a_broken_tagger PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS slow COST 20)
add_test(NAME PowerLoss.passes_a_careful_tagger_without_a_journal
  COMMAND bash ${FZ_POWERLOSS_DIR}/run.sh --build ${CMAKE_BINARY_DIR} ${FZ_POWERLOSS_SKIP}
          --tagger ${FZ_POWERLOSS_DIR}/careful_tagger.sh --at-most-twice ext4-nojournal ext2)
set_tests_properties(PowerLoss.passes_a_careful_tagger_without_a_journal PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS slow COST 20)
# The tool built to take the work list one file a batch: the batched order of
# calls with a flush of each kind for every file.
add_executable(fz_one_a_batch ${PROJECT_SOURCE_DIR}/tool/main.cpp)
target_link_libraries(fz_one_a_batch PRIVATE fz_tool)
target_compile_definitions(fz_one_a_batch PRIVATE FZ_BATCH_FILES=1)
set_target_properties(fz_one_a_batch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(fenzulik_tests fz_one_a_batch)
foreach(fs IN ITEMS "ext4" "xfs")
  add_test(NAME PowerLoss.${fs}_one_file_a_batch
    COMMAND bash ${FZ_POWERLOSS_DIR}/run.sh --build ${CMAKE_BINARY_DIR} ${FZ_POWERLOSS_SKIP}
            --tagger ${CMAKE_BINARY_DIR}/fz_one_a_batch ${fs})
  set_tests_properties(PowerLoss.${fs}_one_file_a_batch PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS slow COST 20)
endforeach()
