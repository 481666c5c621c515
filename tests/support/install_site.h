// A stand-in site for installation tests: the JSON service's post search on one server (the
// primary origin) and the download service on another (the mirror origin), both serving
// DIR/posts/<id>/<path> for GET /download/<id>?file=<path> (404 plain text when absent).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "minecraft/game.h"
#include "support/platform.h"
#include "support/post_site.h"
#include "support/test_server.h"
#include "support/zip_builder.h"

namespace test_support {

class Site {
public:
    using json = nlohmann::ordered_json;

    explicit Site(std::filesystem::path root)
        : root_(std::move(root)), primary_(root_, [this](const Request& r) { return front(r); }),
          mirror_(root_, [this](const Request& r) { return front(r); })
    {
    }

    json catalogue = json::object();
    // Answers first, when it gives an answer: a test's own reply for some file. Set it before
    // the first request.
    std::function<std::optional<Reply>(const Request&)> intercept;

    // Points the library at this site and loads the catalogue through the post search.
    void init()
    {
        test_support::set_env("TARVIK_PRIMARY_ORIGIN", primary_.origin().c_str());
        test_support::set_env("TARVIK_MIRROR_ORIGIN", mirror_.origin().c_str());
        test_support::set_env("TARVIK_API_KEY", "abcdefghijklmnopqrstuv");
        minecraft::init();
        primary_.server().clear_requests();
    }

    std::filesystem::path file(const std::string& id, const std::string& path) const { return mirror_.file(id, path); }
    void put(const std::string& id, const std::string& path, const std::string& content) const
    {
        mirror_.put(id, path, content);
    }
    void put_json(const std::string& id, const std::string& path, const json& document) const
    {
        put(id, path, document.dump());
    }
    void put_zip(const std::string& id, const std::string& path, const std::vector<ZipEntry>& entries) const
    {
        const auto p = file(id, path);
        std::filesystem::create_directories(p.parent_path());
        make_zip(p.string(), entries);
    }
    void remove(const std::string& id, const std::string& path) const { mirror_.remove(id, path); }

    // "id file" of every download the mirror served or refused, in order.
    std::vector<std::string> fetched() const
    {
        std::vector<std::string> list;
        const std::string prefix = "/download/";
        for (const Request& r : mirror_.server().requests())
            list.push_back(r.path.rfind(prefix, 0) == 0
                               ? url_decode(r.path.substr(prefix.size())) + " " + r.query_value("file")
                               : r.target);  // a request outside the download service
        return list;
    }
    void clear() { mirror_.server().clear_requests(); primary_.server().clear_requests(); }
    std::vector<Request> primary_requests() const { return primary_.server().requests(); }

private:
    std::optional<Reply> front(const Request& r) const
    {
        if (intercept)
            if (std::optional<Reply> reply = intercept(r))
                return reply;
        if (r.method == "POST" && r.path == "/api")
            return Reply::json(200, catalogue.dump());
        return std::nullopt;
    }

    std::filesystem::path root_;
    PostServer primary_;
    PostServer mirror_;
};

}  // namespace test_support
