// A stand-in download service on a TestServer: GET /download/<id>?file=<path> answers the
// file ROOT/posts/<id>/<path> (404 plain text "not found" when absent or when the id or the
// path would leave ROOT/posts). A front handler may answer other requests first, such as
// the JSON service of the same site.
// PostSite wraps one for the game-side tests: the working directory is work/ inside a fresh
// temporary directory, so a test can tell whether anything beside it ("outside") was read or
// written, and the library is pointed at the server (site/ beside work/).
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "messages.h"
#include "network.h"
#include "support/digest.h"
#include "support/platform.h"
#include "support/test_server.h"
#include "tarvikapi/config.h"

namespace test_support {

class PostServer {
public:
    // Answers the requests it knows, std::nullopt for the rest.
    using Front = std::function<std::optional<Reply>(const Request&)>;

    // Creates ROOT/posts when missing.
    explicit PostServer(std::filesystem::path root, Front front = {});

    std::string origin() const { return server_.origin(); }
    TestServer& server() { return server_; }
    const TestServer& server() const { return server_; }

    std::filesystem::path file(const std::string& id, const std::string& path) const;
    // Writes (creating directories) or removes a file of post id.
    void put(const std::string& id, const std::string& path, const std::string& content) const;
    void remove(const std::string& id, const std::string& path) const;

    // GET requests so far that asked for this file (of any post).
    int fetches(const std::string& path) const;

private:
    Reply answer(const Request& request) const;

    std::filesystem::path root_;
    Front front_;
    TestServer server_;
};

class PostSite {
public:
    PostSite()
        : outer_(temp_.path()), server_(outer_ + "/site")
    {
        std::filesystem::create_directories(outer_ + "/work");
        std::filesystem::current_path(outer_ + "/work");
        test_support::set_env("TARVIK_PRIMARY_ORIGIN", server_.origin().c_str());
        test_support::set_env("TARVIK_MIRROR_ORIGIN", server_.origin().c_str());
        test_support::set_env("TARVIK_API_KEY", "abcdefghij0123456789ab");
        tarvikapi::init();
    }
    ~PostSite() { std::filesystem::current_path(outer_); }

    // A file of post id on the download service.
    void serve(const std::string& id, const std::string& path, const std::string& content)
    {
        server_.put(id, path, content);
    }
    void unserve(const std::string& id, const std::string& path) { server_.remove(id, path); }
    // Paths relative to the working directory.
    static void put(const std::string& path, const std::string& content) { write(path, content); }
    static std::string read(const std::string& path)
    {
        std::ifstream in(files::u8path(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string& path)
    {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(files::u8path(path), ec));
    }
    // The directory that holds the working directory (work/) and the site (site/).
    const std::string& outer() const { return outer_; }

    // How often the file path was asked for.
    int fetches(const std::string& path) const { return server_.fetches(path); }
    std::size_t request_count() const { return server_.server().request_count(); }

    network::LabelFn label()
    {
        return [this](const std::string& text) { labels.push_back(text); };
    }
    std::vector<std::string> labels;

    // "Ошибка зарузки! Попытка 1" .. 10, as a failed download reports it.
    static std::vector<std::string> failed_attempts()
    {
        std::vector<std::string> lines;
        for (int i = 1; i <= 10; ++i)
            lines.push_back(messages::failed_download_attempt(i));
        return lines;
    }

private:
    static void write(const std::string& path, const std::string& content)
    {
        const std::filesystem::path p = files::u8path(path);
        if (p.has_parent_path())
            std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }

    TempWorkDir temp_;
    FastRetries fast_;
    std::string outer_;
    PostServer server_;
};

}  // namespace test_support
