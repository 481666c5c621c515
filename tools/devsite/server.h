// The site's two services on one HTTP server: the download service
// (GET /download/<post id>?file=<path>) and the JSON service (POST /api).
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace devsite {

using json = nlohmann::ordered_json;

struct ServeOptions {
    std::filesystem::path root;
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free port
    // End also when standard input reaches its end, so a server started by a test goes away
    // with the test even when the test dies.
    bool watch_stdin = false;
};

// Serves until SIGINT or SIGTERM; prints "devsite listening on http://HOST:PORT" once it
// accepts connections. Answers the exit status. Throws std::runtime_error when the site
// cannot be read or the address cannot be bound.
int serve(const ServeOptions& options);

// The JSON service's answer to one request body (exposed for the server and its tests).
class AccountStore;
struct ApiReply {
    int status = 200;
    json body;
};
ApiReply answer_api(const std::filesystem::path& root, AccountStore& accounts, const std::string& body);

// Whether a request that sent this Accept-Encoding may get a gzip body. Never throws.
bool accepts_gzip(const std::string& accept_encoding);
// Whether a file of this name is stored compressed already (.zip, .jar, .png, .gz, ...).
bool is_compressed_name(const std::string& name);
std::string gzip(const std::string& data);

}  // namespace devsite
