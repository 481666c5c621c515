# Fails when code in libs/ goes around one of the base's gates:
# - standard output or standard error written outside diagnostics/ (diagnostics::line is the
#   one way out, so the program's listener sees every line);
# - a file renamed outside storage/files.cpp (files::place_file, write_file_atomic and
#   move_tree are the landings beside a target);
# - a program started outside platform/process.cpp (process::spawn_file and its kin);
# - a platform #if outside the platform units (platform/, storage/files.cpp and its header, storage/paths.cpp).
# Comments are left out of the scan. Run as: cmake -D SOURCE_DIR=<repository> -P source_gates.cmake
file(GLOB_RECURSE sources ${SOURCE_DIR}/libs/*.cpp ${SOURCE_DIR}/libs/*.h)
set(output_home "/libs/base/diagnostics/")
set(rename_home "/libs/base/storage/files\\.cpp$")
set(spawn_home "/libs/base/platform/process\\.cpp$")
set(platform_homes "/libs/base/platform/|/libs/base/storage/files\\.cpp$|/libs/base/storage/include/files\\.h$|/libs/base/storage/paths\\.cpp$")

set(output_pattern "std::(cout|cerr|clog|printf|puts)|(^|[^A-Za-z0-9_:.])(printf|puts|putchar|perror)[ \t]*\\(|f(printf|puts|write)[ \t]*\\([ \t]*(stdout|stderr)")
set(rename_pattern "(^|[^A-Za-z0-9_])(rename|_wrename|renameat2?|MoveFileW?|MoveFileExW?|ReplaceFileW?)[ \t]*\\(")
set(spawn_pattern "(^|[^A-Za-z0-9_])(posix_spawnp?|fork|vfork|execl[pe]?|execv[pe]?|execvpe|system|popen|_popen|_wpopen|CreateProcessW?|ShellExecuteW?|ShellExecuteExW?|_w?spawn[lv]p?e?)[ \t]*\\(|QProcess")
set(platform_pattern "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[^\n]*(_WIN32|_WIN64|__linux__|__APPLE__|__unix__|__MINGW32__|__MINGW64__|__CYGWIN__|_MSC_VER|_POSIX_VERSION)")

set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # The code of the line: a // comment and the text of a /* ... */ on one line left out.
    string(REGEX REPLACE "/\\*.*\\*/" "" code "${line}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    string(REGEX REPLACE "^[ \t]*\\*.*$" "" code "${code}")
    if(code MATCHES "${output_pattern}" AND NOT source MATCHES "${output_home}")
      string(APPEND found "\n  ${source}:${number}: standard output outside diagnostics: ${line}")
    endif()
    if(code MATCHES "${rename_pattern}" AND NOT source MATCHES "${rename_home}")
      string(APPEND found "\n  ${source}:${number}: rename outside files.cpp: ${line}")
    endif()
    if(code MATCHES "${spawn_pattern}" AND NOT source MATCHES "${spawn_home}")
      string(APPEND found "\n  ${source}:${number}: a program started outside process.cpp: ${line}")
    endif()
    if(code MATCHES "${platform_pattern}" AND NOT source MATCHES "${platform_homes}")
      string(APPEND found "\n  ${source}:${number}: platform #if outside the platform units: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Code in libs/ around a gate of the base:${found}")
endif()
