# Fuzz targets: tests/fuzz/<name>_fuzz.cpp, seeds and regression inputs in
# tests/fuzz/corpus/<name>/.
#
# With FZ_FUZZ (clang only) each target is a libFuzzer program <name>_fuzz.
# Otherwise each is built as <name>_replay, a plain program that runs every
# input of its corpus once, and CTest replays the corpora.
file(GLOB FZ_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(source ${FZ_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  if(FZ_FUZZ)
    add_executable(${name}_fuzz ${source})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    # Coverage is wanted of the code under test, not of the checks around it.
    target_compile_options(${name}_fuzz PRIVATE -fno-sanitize=fuzzer-no-link)
    set(program ${name}_fuzz)
  elseif(FZ_TESTS)
    add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME FuzzCorpus.${name}
             COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(FuzzCorpus.${name} PROPERTIES LABELS fast)
    set(program ${name}_replay)
  else()
    continue()
  endif()
  target_link_libraries(${program} PRIVATE fz_tool fzcmd_commands)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
