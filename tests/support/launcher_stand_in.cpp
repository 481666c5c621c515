// The launcher stand-in of the updater's tests, one program for every platform: adds one line,
// "started" and its arguments after a space each, to started.txt in its working directory,
// and exits 0. The whole file is replaced at once, so a reader never sees half a line.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

int main(int argc, char** argv)
{
    try {
        std::string line = "started";
        const std::vector<std::string> args = process::arguments(argc, argv);
        for (std::size_t i = 1; i < args.size(); ++i)
            line += " " + args[i];
        const std::string name = "started.txt";
        std::string before;
        if (std::filesystem::exists(files::u8path(name)))
            before = files::read_file(name);
        files::write_file_atomic(name, before + line + "\n");
    } catch (const std::exception& e) {
        std::cerr << "launcher stand-in: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
