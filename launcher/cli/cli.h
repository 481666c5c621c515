// The launcher's command line: the library's operations for scripts and headless machines.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// Runs one command (the arguments after the program name) and answers the exit status:
// 0 on success, 1 on a failure, which is told in one line on standard error (a library's
// failure after "Ошибка: "); "play" answers the game's own status. With the site down it
// runs offline from the registry, told in one line on standard error. Label texts go to
// standard output, a progress bar to standard error when it is a terminal. Ctrl+C during
// install, check, update or refresh cancels the operation (what is in place stays whole)
// and answers 130, told in one line on standard error ("Установка отменена", ...).
int run_cli(const std::vector<std::string>& args);

// The text of "launcher --help".
std::string help_text();

}  // namespace launcher
