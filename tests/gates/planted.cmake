# Shows that source_gates.cmake catches what it is there for: each planted file, alone in a
# tree of its own below WORK_DIR, must fail the gate and be named in its message; a comment
# that names a gated call must pass.
# Run as: cmake -D GATE=<source_gates.cmake> -D WORK_DIR=<scratch directory> -P planted.cmake
set(missed "")
function(plant name path content expect_failure)
  set(tree "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/${path}" "${content}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${tree} -P ${GATE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${tree}")
  if(expect_failure AND (status EQUAL 0 OR NOT err MATCHES "${path}"))
    set(missed "${missed}\n  ${name}: ${path} passed the gate" PARENT_SCOPE)
  elseif(NOT expect_failure AND NOT status EQUAL 0)
    set(missed "${missed}\n  ${name}: ${path} failed the gate: ${err}" PARENT_SCOPE)
  endif()
endfunction()

plant(cout libs/minecraft/planted.cpp "void f() { std::cout << \"x\" << std::endl\; }" TRUE)
plant(cerr libs/tarvikapi/planted.cpp "void f() { std::cerr << \"x\"\; }" TRUE)
plant(printf libs/base/trust/planted.cpp "void f() { std::printf(\"x\")\; }" TRUE)
plant(rename libs/minecraft/planted.cpp "void f() { std::rename(\"a\", \"b\")\; }" TRUE)
plant(fs_rename libs/base/transfer/planted.cpp "void f() { fs::rename(from, to, ec)\; }" TRUE)
plant(move_file libs/base/storage/planted.cpp "void f() { MoveFileExW(a, b, 0)\; }" TRUE)
plant(spawn libs/minecraft/planted.cpp "void f() { posix_spawnp(&pid, \"java\", nullptr, nullptr, argv, env)\; }" TRUE)
plant(system libs/base/storage/planted.cpp "void f() { std::system(\"ls\")\; }" TRUE)
plant(ifdef libs/base/transfer/planted.cpp "#ifdef _WIN32\nint x\;\n#endif" TRUE)
plant(if_defined libs/minecraft/include/planted.h "#if defined(__linux__)\nint x\;\n#endif" TRUE)
plant(comment libs/minecraft/quiet.cpp "// std::cout, rename( and #ifdef _WIN32 in a comment\nint x\;" FALSE)
plant(homes libs/base/diagnostics/quiet.cpp "void f() { std::cout << \"x\"\; }" FALSE)

if(missed)
  message(FATAL_ERROR "The source gates missed:${missed}")
endif()
