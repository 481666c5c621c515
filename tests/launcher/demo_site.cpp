#include "demo_site.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "files.h"
#include "support/test_server.h"

namespace fs = std::filesystem;

namespace launcher_test {

namespace {

// The demo as make-demo writes it (some hundred megabytes), made once per test program and
// kind and copied for each site, so that a case may change its copy freely.
struct DemoTemplate {
    std::unique_ptr<test_support::DevSite> site;  // never started: its directory is the template
    std::string public_key;
};

DemoTemplate make_template(bool sign)
{
    test_support::DevSite::Options options;
    options.start = false;
    options.write_settings = false;  // make-demo writes the site's settings itself
    DemoTemplate made{std::make_unique<test_support::DevSite>(options), {}};
    std::vector<std::string> args = {"make-demo", made.site->root(), "--launcher", launcher_binary(), "--api-key",
                                     made.site->api_key()};
    if (sign)
        args.push_back("--sign");
    test_support::CaptureStdout out;
    const int status = test_support::run_devsite(args);
    const std::string printed = out.finish();
    if (status != 0)
        throw std::runtime_error("devsite make-demo failed with status " + std::to_string(status));
    if (sign) {
        // Its last line is the site's public key.
        const std::size_t end = printed.find_last_not_of('\n');
        const std::size_t begin = printed.rfind('\n', end);
        made.public_key = printed.substr(begin == std::string::npos ? 0 : begin + 1,
                                         end - (begin == std::string::npos ? 0 : begin + 1) + 1);
    }
    return made;
}

// Copies the tree below from into the existing folder to, links as links. (MinGW's fs::copy
// refuses a folder that exists.)
void copy_tree(const fs::path& from, const fs::path& to)
{
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_symlink())
            fs::copy_symlink(it->path(), target);
        else if (it->is_directory())
            fs::create_directories(target);
        else
            fs::copy_file(it->path(), target);
    }
}

const DemoTemplate& demo_template(bool sign)
{
    static std::mutex mutex;
    static std::map<bool, DemoTemplate> made;  // removed with the program's static objects
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(sign);
    if (it == made.end())
        it = made.emplace(sign, make_template(sign)).first;
    return it->second;
}

}  // namespace

std::unique_ptr<test_support::DevSite> start_demo_site(std::string* public_key)
{
    const DemoTemplate& demo = demo_template(public_key != nullptr);
    test_support::DevSite::Options options;
    options.start = false;
    options.write_settings = false;
    auto site = std::make_unique<test_support::DevSite>(options);
    copy_tree(files::u8path(demo.site->root()), files::u8path(site->root()));
    if (public_key)
        *public_key = demo.public_key;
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
