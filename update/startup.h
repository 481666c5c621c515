// The updater's start-up and end, as the program runs them; split out so tests can run the
// steps in-process.
#pragma once

#include <string>

class QApplication;

namespace updater {

// The application look: "Fusion" and, when readable, themes/default/style.qss.
void apply_theme(QApplication& app);

// Writes the error to standard error, then shows the critical box "Ошибка запуска" with it
// and answers 1, the exit status. Needs the application object.
int report_startup_failure(const std::string& error);
// The box alone, for a caller that wrote the error already.
int show_startup_failure(const std::string& error);

// The whole program: the service client, the application, the window, the event loop.
// Does not return: ends the process with the loop's value (see the source for why).
[[noreturn]] void run(int argc, char** argv);

}  // namespace updater
