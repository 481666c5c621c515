// integrity_bench <work dir> <sums file> <post id> [runs]
// Serves an assembly manifest built from `sha256sum` output (paths relative to
// <work dir>/minecraft) on 127.0.0.1, runs check_tac in <work dir> and prints the best
// wall time of the runs in seconds. Fails when a run does not answer true or reports
// anything but the start and end of the check.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "minecraft/integrity.h"
#include "tarvikapi/config.h"

using json = nlohmann::ordered_json;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: integrity_bench <work dir> <sums file> <post id> [runs]\n";
        return 2;
    }
    const std::string id = argv[3];
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;

    // Built as text: inserting 10,000 members into an ordered_json one by one is quadratic.
    std::string hash = "{", recovery = "{";
    std::ifstream sums(argv[2]);
    for (std::string line; std::getline(sums, line);) {
        if (line.size() < 67)
            continue;
        const std::string key = json("/" + line.substr(66)).dump();  // "<64 hex>  <path>"
        const char* sep = hash.size() > 1 ? ", " : "";
        hash += sep + key + ": \"" + line.substr(0, 64) + "\"";
        recovery += sep + key + ": " + json("files/" + line.substr(66)).dump();
    }
    const std::string body = R"({"name": "bench", "loader": "fabric", "tarvikac": {"enable": true, "hash": )" + hash +
                             R"(}, "recovery": )" + recovery + "}}}";

    httplib::Server server;
    server.Get(R"(/download/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("file") == ".launcher/info.json")
            // Not a compressible type, so the stand-in server spends no time on brotli.
            res.set_content(body, "application/octet-stream");
        else
            res.status = 404;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::filesystem::current_path(argv[1]);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ::setenv("TARVIK_PRIMARY_ORIGIN", origin.c_str(), 1);
    ::setenv("TARVIK_MIRROR_ORIGIN", origin.c_str(), 1);
    ::setenv("TARVIK_API_KEY", "benchbenchbenchbench00", 1);
    tarvikapi::init();

    double best = 1e300;
    int status = 0;
    for (int i = 0; i < runs; ++i) {
        std::vector<std::string> labels;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = minecraft::check_tac(id, {}, [&](const std::string& t) { labels.push_back(t); });
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok || labels != std::vector<std::string>{"Проверка файлов...", "Проверка завершена!"}) {
            std::cerr << "check_tac answered " << ok << " with " << labels.size() << " messages\n";
            for (const std::string& l : labels)
                std::cerr << "  " << l << "\n";
            status = 1;
            break;
        }
        best = std::min(best, took.count());
    }
    server.stop();
    listener.join();
    if (status == 0)
        std::printf("%.3f\n", best);
    return status;
}
