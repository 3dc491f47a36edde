# The whole-program harnesses in tests/scripts: a run stopped at each of its
# system calls, runs killed at random on real file systems, and the holding
# name raced with the tool's renames slowed. Each ends with 77 and says why
# where it cannot run.
add_executable(fz_stop_at ${PROJECT_SOURCE_DIR}/tests/support/fz_stop_at.cpp)
set_target_properties(fz_stop_at PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(fenzulik_tests fz_stop_at)
set(FZ_SCRIPTS_DIR ${PROJECT_SOURCE_DIR}/tests/scripts)
