#include "window_main.h"

#include <iostream>

namespace launcher {

int run_window(int, char**)
{
    std::cerr << "launcher: this build has no window (built without Qt); see launcher --help" << std::endl;
    return 1;
}

}  // namespace launcher
