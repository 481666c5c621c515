// A stand-in download service on a TestServer: GET /download/<id>?file=<path> answers the
// file ROOT/posts/<id>/<path> (404 plain text "not found" when absent or when the id or the
// path would leave ROOT/posts). A front handler may answer other requests first, such as
// the JSON service of the same site.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/test_server.h"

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

}  // namespace test_support
