# The whole-program harnesses in tests/scripts: a run stopped at each of its
# system calls, runs killed at random on real file systems, and the holding
# name raced with the tool's renames slowed. Each ends with 77 and says why
# where it cannot run.
add_executable(fz_stop_at ${PROJECT_SOURCE_DIR}/tests/support/fz_stop_at.cpp)
target_include_directories(fz_stop_at PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(fz_stop_at PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(fenzulik_tests fz_stop_at)
set(FZ_SCRIPTS_DIR ${PROJECT_SOURCE_DIR}/tests/scripts)

# Every third call for each signal, the six together every call; on a tmpfs
# too, where the copies are built ahead in batches.
foreach(case IN ITEMS KILL TERM INT HUP SEGV ABRT "KILL;/dev/shm" "TERM;/dev/shm")
  list(GET case 0 sig)
  set(name SIG${sig})
  set(where "")
  if(case MATCHES "/")
    list(GET case 1 base)
    set(name ${name}_on_tmpfs)
    set(where --base ${base})
  endif()
  add_test(NAME KillEveryCall.${name}
    COMMAND bash ${FZ_SCRIPTS_DIR}/kill_every_call.sh --build ${CMAKE_BINARY_DIR} ${where} ${sig})
  set_tests_properties(KillEveryCall.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS slow)
endforeach()
# The harness itself: a tagger that finishes an interrupted run must pass.
add_test(NAME KillEveryCall.passes_a_resuming_tagger
  COMMAND bash ${FZ_SCRIPTS_DIR}/kill_every_call.sh --build ${CMAKE_BINARY_DIR}
          --tagger ${FZ_SCRIPTS_DIR}/resuming_tagger.py --step 7 KILL TERM SEGV)
set_tests_properties(KillEveryCall.passes_a_resuming_tagger PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS slow)

# SIGKILL at random instants, a plain run and a full disk on each file
# system; as root, with loop devices (and FUSE for exfat and ntfs).
set(FZ_KILL_RANDOM_SKIP "")
if(FZ_SANITIZE)
  # What a kill leaves on disk is the normal build's check.
  set(FZ_KILL_RANDOM_SKIP --skip "the kills on real file systems run in the normal build")
endif()
foreach(fs IN ITEMS ext4 ext4-nojournal ext2 xfs btrfs tmpfs exfat ntfs)
  string(REPLACE "-" "_" name ${fs})
  add_test(NAME KillRandom.${name}
    COMMAND bash ${FZ_SCRIPTS_DIR}/kill_random.sh --build ${CMAKE_BINARY_DIR} ${FZ_KILL_RANDOM_SKIP} ${fs})
  set_tests_properties(KillRandom.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS slow COST 20)
endforeach()
add_test(NAME KillRandom.passes_a_resuming_tagger
  COMMAND bash ${FZ_SCRIPTS_DIR}/kill_random.sh --build ${CMAKE_BINARY_DIR} ${FZ_KILL_RANDOM_SKIP}
          --tagger ${FZ_SCRIPTS_DIR}/resuming_tagger.py ext4 tmpfs)
set_tests_properties(KillRandom.passes_a_resuming_tagger PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS slow COST 20)

# The holding name raced with the tool's renames, links and unlinks slowed:
# another process making TEMP.TMP anew, or saving listed files; on a tmpfs
# too, where the copies are built unnamed and linked as TEMP.TMP.
foreach(case IN ITEMS holding saves "holding;/dev/shm" "saves;/dev/shm")
  list(GET case 0 race)
  set(name ${race})
  set(where "")
  if(case MATCHES "/")
    list(GET case 1 base)
    set(name ${name}_on_tmpfs)
    set(where --base ${base})
  endif()
  add_test(NAME HoldingRace.${name}
    COMMAND bash ${FZ_SCRIPTS_DIR}/holding_race.sh --build ${CMAKE_BINARY_DIR} ${where} ${race})
  set_tests_properties(HoldingRace.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS slow COST 20)
endforeach()
# The harness itself: a tagger that heeds no other process must lose a save.
add_test(NAME HoldingRace.catches_a_tagger_that_loses_saves
  COMMAND bash ${FZ_SCRIPTS_DIR}/holding_race.sh --build ${CMAKE_BINARY_DIR}
          --tagger ${FZ_SCRIPTS_DIR}/resuming_tagger.py --expect-failure saves)
set_tests_properties(HoldingRace.catches_a_tagger_that_loses_saves PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS slow COST 20)
