// devsite: the stand-in for the site's JSON service and download service.
//   devsite serve --root DIR [--host H] [--port N] [--watch-stdin]
//   devsite make-demo DIR --launcher PROGRAM --api-key KEY
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "demo.h"
#include "files.h"
#include "server.h"

namespace {

int usage()
{
    std::cerr << "usage:\n"
                 "  devsite serve --root DIR [--host H] [--port N] [--watch-stdin]\n"
                 "  devsite make-demo DIR --launcher PROGRAM --api-key KEY\n";
    return 2;
}

// Splits "--name value" pairs; answers false on anything it does not know.
bool parse_options(const std::vector<std::string>& args, std::size_t first,
                   const std::vector<std::string>& known, std::vector<std::pair<std::string, std::string>>& out,
                   std::vector<std::string>& positional)
{
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) == 0) {
            bool ok = false;
            for (const auto& k : known)
                ok = ok || k == a;
            if (!ok || i + 1 >= args.size()) {
                std::cerr << "devsite: unknown option or missing value: " << a << "\n";
                return false;
            }
            out.emplace_back(a, args[++i]);
        } else {
            positional.push_back(a);
        }
    }
    return true;
}

std::string option(const std::vector<std::pair<std::string, std::string>>& opts, const std::string& name,
                   const std::string& fallback = {})
{
    for (const auto& [k, v] : opts)
        if (k == name)
            return v;
    return fallback;
}

int run_serve(const std::vector<std::string>& args)
{
    std::vector<std::string> rest;
    devsite::ServeOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i >= 2 && args[i] == "--watch-stdin")
            o.watch_stdin = true;
        else
            rest.push_back(args[i]);
    }
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::string> positional;
    if (!parse_options(rest, 2, {"--root", "--host", "--port"}, opts, positional) || !positional.empty())
        return usage();
    const std::string root = option(opts, "--root");
    if (root.empty())
        return usage();
    o.root = files::u8path(root);
    o.host = option(opts, "--host", "127.0.0.1");
    const std::string port = option(opts, "--port", "0");
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || value < 0 || value > 65535) {
        std::cerr << "devsite: bad port: " << port << "\n";
        return 2;
    }
    o.port = static_cast<int>(value);
    return devsite::serve(o);
}

int run_make_demo(const std::vector<std::string>& args)
{
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::string> positional;
    if (!parse_options(args, 2, {"--launcher", "--api-key"}, opts, positional) || positional.size() != 1)
        return usage();
    devsite::DemoOptions o;
    o.root = files::u8path(positional[0]);
    o.launcher_program = files::u8path(option(opts, "--launcher"));
    o.api_key = option(opts, "--api-key");
    if (o.launcher_program.empty() || o.api_key.empty())
        return usage();
    devsite::make_demo(o);
    std::cout << "devsite: demo site written to " << files::to_utf8(o.root) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2)
        return usage();
    try {
        if (args[1] == "serve")
            return run_serve(args);
        if (args[1] == "make-demo")
            return run_make_demo(args);
    } catch (const std::exception& e) {
        std::cerr << "devsite: " << e.what() << std::endl;
        return 1;
    }
    return usage();
}
