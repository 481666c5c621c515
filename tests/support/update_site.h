// A small stand-in site for the updater's tests: POST /api answers get_launcher with a post
// id, GET /download/<post id>?file=<path> serves <root>/posts/<post id>/<path>.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "files.h"
#include "support/digest.h"
#include "support/platform.h"
#include "support/post_site.h"
#include "support/test_server.h"

namespace update_test {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using test_support::sha256_hex;

inline void write_file(const fs::path& path, const std::string& content)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of the launcher stand-in program of the build tree (support/launcher_stand_in.cpp):
// started, it adds "started" and its arguments, one line, to started.txt in its working folder.
inline std::string launcher_stand_in()
{
    const char* dir = std::getenv("TARVIK_BUILD_DIR");
#ifdef _WIN32
    const std::string name = "/tests/support/launcher_stand_in.exe";
#else
    const std::string name = "/tests/support/launcher_stand_in";
#endif
    const std::string path = test_support::program_path(std::string(dir ? dir : ".") + name);
    std::string bytes = read_file(files::u8path(path));
    if (bytes.empty())
        throw std::runtime_error("the launcher stand-in is missing: " + path);
    return bytes;
}

// A temporary directory that is not the working directory.
class ScratchDir {
public:
    ScratchDir() : path_(files::u8path(test_support::make_temp_dir("tarvik-site-"))) {}
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class FakeSite {
public:
    // serve_files false: the JSON service answers, the download service has nothing.
    explicit FakeSite(std::string post_id = "17", bool serve_files = true)
        : post_id_(std::move(post_id)), serve_files_(serve_files),
          server_(root_.path(), [this](const test_support::Request& r) { return front(r); })
    {
    }

    std::string origin() const { return server_.origin(); }
    const std::string& post_id() const { return post_id_; }
    test_support::TestServer& server() { return server_.server(); }

    // Puts a file into the launcher's post.
    void put(const std::string& path, const std::string& content) const { server_.put(post_id_, path, content); }
    void put_json(const std::string& path, const json& doc) const { put(path, doc.dump()); }

    // GET requests that asked for this file of the post.
    int fetches(const std::string& path) const { return server_.fetches(path); }

private:
    std::optional<test_support::Reply> front(const test_support::Request& r) const
    {
        if (r.method == "POST" && r.path == "/api") {
            const json body = json::parse(r.body, nullptr, false);
            if (body.is_object() && body.value("mode", "") == "get_launcher")
                return test_support::Reply::json(200, json{{"postid", post_id_}}.dump());
            return test_support::Reply::json(400, R"({"code": 1, "message": "unknown mode"})");
        }
        if (!serve_files_)
            return test_support::Reply::text(404, "not found");
        return std::nullopt;
    }

    std::string post_id_;
    bool serve_files_;
    ScratchDir root_;
    test_support::PostServer server_;
};

// A manifest entry for content served at "bin/<path>".
inline json file_entry(const std::string& path, const std::string& content, const std::string& os = "all")
{
    return json{{"os", os}, {"hash", sha256_hex(content)}, {"url", "bin/" + path}};
}

}  // namespace update_test
