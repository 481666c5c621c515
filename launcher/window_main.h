// The launcher's window as a program: the application object, the library's initialisation
// and the window. Built only with Qt; without it the launcher is its command line alone.
#pragma once

namespace launcher {

// Runs the window until it is closed and answers the exit status.
int run_window(int argc, char** argv);

}  // namespace launcher
