#include "demo_site.h"

#include <stdexcept>

#include "support/test_server.h"

namespace launcher_test {

std::unique_ptr<test_support::DevSite> start_demo_site(std::string* public_key)
{
    test_support::DevSite::Options options;
    options.start = false;
    options.write_settings = false;  // make-demo writes the site's settings itself
    auto site = std::make_unique<test_support::DevSite>(options);
    std::vector<std::string> args = {"make-demo", site->root(), "--launcher", launcher_binary(), "--api-key",
                                     site->api_key()};
    if (public_key)
        args.push_back("--sign");
    test_support::CaptureStdout out;
    const int status = test_support::run_devsite(args);
    const std::string printed = out.finish();
    if (status != 0)
        throw std::runtime_error("devsite make-demo failed with status " + std::to_string(status));
    if (public_key) {
        // Its last line is the site's public key.
        const std::size_t end = printed.find_last_not_of('\n');
        const std::size_t begin = printed.rfind('\n', end);
        *public_key = printed.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
    }
    site->start();
    return site;
}

Env client_env(const test_support::DevSite& site, const std::string& signing_key)
{
    Env env;
    if (!signing_key.empty())
        env.emplace_back("TARVIK_SIGNING_KEYS", signing_key);
    for (const std::string& entry : site.client_environment()) {
        const auto eq = entry.find('=');
        env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

}  // namespace launcher_test
