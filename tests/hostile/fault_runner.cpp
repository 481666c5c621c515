// Runs one operation under a file-size limit (a full disk, as the process sees it), with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG instead of killing us.
//   fault_runner LIMIT_BYTES download URL PATH     one download_file
//   fault_runner LIMIT_BYTES try URL PATH          try_download, label texts printed
//   fault_runner LIMIT_BYTES state SIZE            rewrites the registry, ver.xt and token.xt
//   fault_runner LIMIT_BYTES install ID            initialises the library, installs ID (labels printed)
// Prints what happened on standard output: "ok", "error: <message>", "true", "false".
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "files.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "network.h"

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoull(argv[1], nullptr, 10);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    const std::string op = argv[2];
    try {
        if (op == "download" && argc == 5) {
            network::download_file(argv[3], argv[4]);
            std::cout << "ok" << std::endl;
        } else if (op == "try" && argc == 5) {
            const bool ok = network::try_download(argv[3], argv[4], {},
                                                  [](const std::string& text) { std::cout << text << "\n"; });
            std::cout << (ok ? "true" : "false") << std::endl;
        } else if (op == "state") {
            const std::size_t size = std::strtoull(argv[3], nullptr, 10);
            for (const auto& write : {+[](std::size_t n) { minecraft::write_registry({{"big", {{"title", std::string(n, 'x')}}}}); },
                                      +[](std::size_t n) { files::write_file_atomic("ver.xt", std::string(n, '7')); },
                                      +[](std::size_t n) { files::write_file_atomic("token.xt", std::string(n, 't'), true); }}) {
                try {
                    write(size);
                    std::cout << "ok" << std::endl;
                } catch (const std::exception& e) {
                    std::cout << "error: " << e.what() << std::endl;
                }
            }
        } else if (op == "install") {
            minecraft::init();
            minecraft::install_version(argv[3], {}, [](bool ok) { std::cout << "finish " << ok << std::endl; },
                                       [](const std::string& text) { std::cout << "label " << text << std::endl; });
            std::cout << "ok" << std::endl;
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << std::endl;
    }
    return 0;
}
