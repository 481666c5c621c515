#include "demo_site.h"

#include <stdexcept>

namespace launcher_test {

std::unique_ptr<test_support::DevSite> start_demo_site()
{
    test_support::DevSite::Options options;
    options.start = false;
    options.write_settings = false;  // make-demo writes the site's settings itself
    auto site = std::make_unique<test_support::DevSite>(options);
    const int status = test_support::run_devsite(
        {"make-demo", site->root(), "--launcher", launcher_binary(), "--api-key", site->api_key()});
    if (status != 0)
        throw std::runtime_error("devsite make-demo failed with status " + std::to_string(status));
    site->start();
    return site;
}

Env client_env(const test_support::DevSite& site)
{
    Env env;
    for (const std::string& entry : site.client_environment()) {
        const auto eq = entry.find('=');
        env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

}  // namespace launcher_test
