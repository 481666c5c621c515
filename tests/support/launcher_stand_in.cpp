// The launcher stand-in of the updater's tests, one program for every platform: adds one line,
// "started" and its arguments after a space each, to started.txt in its working directory, in
// one write, and exits 0. (Appended in place: on Windows a file that a test is reading cannot be
// replaced, and the tests wait for the whole text they expect.)
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "process.h"

int main(int argc, char** argv)
{
    try {
        std::string line = "started";
        const std::vector<std::string> args = process::arguments(argc, argv);
        for (std::size_t i = 1; i < args.size(); ++i)
            line += " " + args[i];
        line += "\n";
        std::FILE* file = std::fopen("started.txt", "ab");
        if (!file || std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fclose(file) != 0) {
            std::cerr << "launcher stand-in: cannot write started.txt" << std::endl;
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "launcher stand-in: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
