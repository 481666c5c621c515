// The real stand-in site for tests: DevSite runs `devsite serve` as a child process on a free
// port over a site directory of its own, and offers small helpers so that a test writes the
// site it needs in a few lines (posts, files, devsite.json, ZIP archives, digests).
// Functions throw std::runtime_error saying what failed.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/digest.h"

namespace test_support {

class Child;

using ordered_json = nlohmann::ordered_json;

// $TARVIK_BUILD_DIR/tools/devsite/devsite
std::string devsite_binary();
// Runs devsite with these arguments and waits; answers its exit status.
int run_devsite(const std::vector<std::string>& args);

struct ZipItem {
    std::string name;      // "/"-separated; ending in "/" for a directory entry
    std::string content;   // the bytes; for a symbolic link, its target
    unsigned mode = 0644;  // unix permission bits (0755 for directories unless given)
    bool symlink = false;
};
// Writes the archive with libzip, unix permission bits in each entry's attributes.
void write_zip(const std::string& path, const std::vector<ZipItem>& items);
// The entries of an archive in their order, with content and unix permission bits
// (and symlink set for link entries).
std::vector<ZipItem> read_zip(const std::string& path);

// site.json for the client in dir, with any two origins (a DevSite, a TestServer...).
void write_client_settings(const std::string& dir, const std::string& primary_origin,
                           const std::string& mirror_origin, const std::string& api_key);

class DevSite {
public:
    static constexpr const char* default_api_key = "devsitetestkey00000000";

    struct Options {
        std::string root;  // empty: a fresh temporary directory, removed afterwards
        std::string api_key = default_api_key;
        std::string launcher_post = "1";
        bool write_settings = true;  // write devsite.json (keep an existing one with false)
        bool start = true;
    };

    DevSite();
    explicit DevSite(Options options);
    ~DevSite();  // stops the server; removes the directory when it made it
    DevSite(const DevSite&) = delete;
    DevSite& operator=(const DevSite&) = delete;

    // Starts `devsite serve --root DIR --port N --watch-stdin` (N: the last port, or 0 at
    // first) and waits for its "devsite listening on" line. The server ends with the test
    // process even when that dies without stopping it.
    void start();
    // Sends the signal (SIGTERM by default), then waits (SIGKILL after 20 s); answers the
    // exit status, or -1 when it was not running.
    int stop(int signal = SIGTERM);
    void restart() { stop(); start(); }
    bool running() const { return child_ != nullptr; }

    const std::string& root() const { return root_; }
    int port() const { return port_; }
    std::string origin() const;  // "http://127.0.0.1:PORT"
    const std::string& api_key() const { return api_key_; }

    // devsite.json, read and written whole; the server reads it on every request.
    ordered_json settings() const;
    void write_settings(const ordered_json& settings);
    // Adds or replaces a post object: {"title": title, "mode": mode, extra members...}.
    void add_post(const std::string& id, const std::string& title, const std::string& mode = "dev",
                  const ordered_json& extra = ordered_json::object());
    void set_launcher_post(const std::string& id);

    // DIR/posts/<post>/<path>, as a path on disk.
    std::string file_path(const std::string& post, const std::string& path) const;
    // Writes a file of a post (parents created); answers its path on disk.
    std::string put_file(const std::string& post, const std::string& path, std::string_view content);
    std::string put_json(const std::string& post, const std::string& path, const ordered_json& value);
    std::string put_zip(const std::string& post, const std::string& path, const std::vector<ZipItem>& items);
    // "<origin>/download/<post>?file=<path>"
    std::string download_url(const std::string& post, const std::string& path) const;

    // site.json for the client in dir: this site as the primary origin and, unless another
    // is given, as the mirror origin too; this site's API key.
    void write_client_settings(const std::string& dir = ".", const std::string& mirror_origin = {}) const;
    // The same settings as environment entries for a child program ("NAME=value").
    std::vector<std::string> client_environment(const std::string& mirror_origin = {}) const;

private:
    std::string root_;
    bool own_root_ = false;
    std::string api_key_;
    int port_ = 0;
    std::unique_ptr<Child> child_;
};

}  // namespace test_support
