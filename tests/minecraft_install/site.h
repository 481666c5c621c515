// A stand-in site for installation tests: the JSON service's post search on one server (the
// primary origin) and the download service on another (the mirror origin), both serving
// DIR/posts/<id>/<path> for GET /download/<id>?file=<path> (404 plain text when absent).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "minecraft/game.h"
#include "support/test_server.h"
#include "zip/zip_builder.h"

namespace test_support {

class Site {
public:
    using json = nlohmann::ordered_json;

    explicit Site(std::filesystem::path root)
        : root_(std::move(root)), primary_([this](const Request& r) { return answer(r); }),
          mirror_([this](const Request& r) { return answer(r); })
    {
        std::filesystem::create_directories(root_ / "posts");
    }

    json catalogue = json::object();

    // Points the library at this site and loads the catalogue through the post search.
    void init()
    {
        ::setenv("TARVIK_PRIMARY_ORIGIN", primary_.origin().c_str(), 1);
        ::setenv("TARVIK_MIRROR_ORIGIN", mirror_.origin().c_str(), 1);
        ::setenv("TARVIK_API_KEY", "abcdefghijklmnopqrstuv", 1);
        minecraft::init();
        primary_.clear_requests();
    }

    std::filesystem::path file(const std::string& id, const std::string& path) const
    {
        return root_ / "posts" / id / path;
    }
    void put(const std::string& id, const std::string& path, const std::string& content) const
    {
        const auto p = file(id, path);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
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
    void remove(const std::string& id, const std::string& path) const { std::filesystem::remove(file(id, path)); }

    // "id file" of every download the mirror served or refused, in order.
    std::vector<std::string> fetched() const
    {
        std::vector<std::string> list;
        const std::string prefix = "/download/";
        for (const Request& r : mirror_.requests())
            list.push_back(r.path.rfind(prefix, 0) == 0
                               ? url_decode(r.path.substr(prefix.size())) + " " + r.query_value("file")
                               : r.target);  // a request outside the download service
        return list;
    }
    void clear() { mirror_.clear_requests(); primary_.clear_requests(); }
    std::vector<Request> primary_requests() const { return primary_.requests(); }

private:
    Reply answer(const Request& r)
    {
        if (r.method == "POST" && r.path == "/api")
            return Reply::json(200, catalogue.dump());
        const std::string prefix = "/download/";
        if (r.method == "GET" && r.path.rfind(prefix, 0) == 0) {
            const std::string id = url_decode(r.path.substr(prefix.size()));
            const std::string path = r.query_value("file");
            std::error_code ec;
            const auto p = file(id, path);
            if (files::is_confined(id) && files::is_confined(path) && std::filesystem::is_regular_file(p, ec))
                return Reply::text(200, files::read_file(p.string()), "application/octet-stream");
        }
        return Reply::text(404, "not found");
    }

    std::filesystem::path root_;
    TestServer primary_;
    TestServer mirror_;
};

}  // namespace test_support
