// The launcher: the window without arguments, the command line with them.
#include <string>
#include <vector>

#include "cli.h"
#include "process.h"
#include "window_main.h"

int main(int argc, char** argv)
{
    process::prepare_console();
    const std::vector<std::string> args = process::arguments(argc, argv);
    if (args.size() > 1)
        return launcher::run_cli(std::vector<std::string>(args.begin() + 1, args.end()));
    return launcher::run_window(argc, argv);
}
