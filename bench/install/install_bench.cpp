// Installs one assembly from the site named by TARVIK_PRIMARY_ORIGIN / TARVIK_MIRROR_ORIGIN
// into the working directory and prints the wall time and the peak resident set size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "minecraft/install.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: install_bench <post id>\n");
        return 2;
    }
    try {
        minecraft::init();
        bool finished = false;
        const auto start = std::chrono::steady_clock::now();
        minecraft::install_version(
            argv[1], {}, [&](bool ok) { finished = ok; }, [](const std::string&) {});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("install_seconds %.3f\npeak_rss_kib %ld\n", took.count(), usage.ru_maxrss);
        return finished ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "install_bench: %s\n", e.what());
        return 1;
    }
}
