// The launcher: the window without arguments, the command line with them.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "launcher_messages.h"
#include "process.h"
#include "tarvikapi/config.h"
#include "window_main.h"

int main(int argc, char** argv)
{
    process::prepare_console();
    const std::vector<std::string> args = process::arguments(argc, argv);
    // An installed launcher started where there is no site.json works in the player's folder.
    try {
        tarvikapi::enter_player_folder();
    } catch (const std::exception& e) {
        std::cerr << launcher::messages::ERROR_PREFIX << e.what() << std::endl;
        return 1;
    }
    if (args.size() > 1)
        return launcher::run_cli(std::vector<std::string>(args.begin() + 1, args.end()));
    return launcher::run_window(argc, argv);
}
