# Every fuzz corpus replayed through its target in the ordinary test run (any compiler, the
# build's own sanitizers): fuzz_replay_<name> feeds tests/fuzz/corpus/<name> to fuzz_<name>.cpp.
# POSIX only: the zip and rule targets work in a POSIX scratch directory.
if(WIN32)
  return()
endif()
function(tarvik_add_fuzz_replay name)
  cmake_parse_arguments(R "" "" "LIBS" ${ARGN})
  set(target fuzz_replay_${name})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/replay.cpp)
  target_link_libraries(${target} PRIVATE ${R_LIBS})
  add_test(NAME ${target} COMMAND ${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  set_tests_properties(${target} PROPERTIES TIMEOUT 600)
endfunction()

tarvik_add_fuzz_replay(json_text LIBS tarvik_base)
tarvik_add_fuzz_replay(download_address LIBS tarvik_base)
tarvik_add_fuzz_replay(zip_extract LIBS tarvik_base PkgConfig::LIBZIP)
tarvik_add_fuzz_replay(local_path LIBS tarvik_base)
tarvik_add_fuzz_replay(rule_weighing LIBS tarvik_minecraft)
