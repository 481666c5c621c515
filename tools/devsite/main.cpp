// devsite: the stand-in for the site's JSON service and download service.
//   devsite serve --root DIR [--host H] [--port N] [--watch-stdin]
//   devsite make-demo DIR --launcher PROGRAM --api-key KEY [--sign]
//   devsite keygen DIR
//   devsite sign DIR [--key FILE] [--expires YYYY-MM-DDTHH:MM:SSZ] [POST...]
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "demo.h"
#include "files.h"
#include "server.h"
#include "signer.h"

namespace {

int usage()
{
    std::cerr << "usage:\n"
                 "  devsite serve --root DIR [--host H] [--port N] [--watch-stdin]\n"
                 "  devsite make-demo DIR --launcher PROGRAM --api-key KEY [--sign]\n"
                 "  devsite keygen DIR\n"
                 "  devsite sign DIR [--key FILE] [--expires YYYY-MM-DDTHH:MM:SSZ] [POST...]\n";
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

int run_make_demo(const std::vector<std::string>& all)
{
    std::vector<std::string> args;
    bool sign = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i >= 2 && all[i] == "--sign")
            sign = true;
        else
            args.push_back(all[i]);
    }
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
    if (sign) {
        // A key made once per site directory and kept, so clients that trust it stay valid.
        const auto key_file = o.root / devsite::private_key_name;
        std::error_code ec;
        const std::string public_key = std::filesystem::exists(key_file, ec) ? devsite::public_key_of(key_file)
                                                                             : devsite::generate_key(o.root);
        devsite::SignOptions so;
        so.root = o.root;
        devsite::sign_posts(so);
        std::cout << public_key << std::endl;
    }
    return 0;
}

int run_keygen(const std::vector<std::string>& args)
{
    if (args.size() != 3 || args[2].rfind("--", 0) == 0)
        return usage();
    std::cout << devsite::generate_key(files::u8path(args[2])) << std::endl;
    return 0;
}

int run_sign(const std::vector<std::string>& args)
{
    std::vector<std::pair<std::string, std::string>> opts;
    std::vector<std::string> positional;
    if (!parse_options(args, 2, {"--key", "--expires"}, opts, positional) || positional.empty())
        return usage();
    devsite::SignOptions o;
    o.root = files::u8path(positional[0]);
    o.posts.assign(positional.begin() + 1, positional.end());
    o.key_file = files::u8path(option(opts, "--key"));
    for (const auto& [name, value] : opts)
        if (name == "--expires")
            o.expires = value;
    for (const std::string& id : devsite::sign_posts(o))
        std::cout << "devsite: signed post " << id << std::endl;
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
        if (args[1] == "keygen")
            return run_keygen(args);
        if (args[1] == "sign")
            return run_sign(args);
    } catch (const std::exception& e) {
        std::cerr << "devsite: " << e.what() << std::endl;
        return 1;
    }
    return usage();
}
