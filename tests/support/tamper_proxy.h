// A man in the middle for the plain-HTTP mirror: a server on 127.0.0.1 that passes every
// request on to the real site and hands back its answer, except for the files a test picks,
// whose bodies it rewrites (or withholds) in flight. It counts what it changed.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/test_server.h"

namespace test_support {

// tampered cut, or padded with spaces, to the length of original: a change in flight that
// keeps the size the signed index gives, so that only the digest tells it (a body of another
// size is stopped at that size, a failed attempt).
std::string same_size(std::string tampered, const std::string& original);

class TamperProxy {
public:
    // A new body for the one the site sent; std::nullopt answers 404 as if the file were gone.
    using Rewrite = std::function<std::optional<std::string>(const std::string& body)>;

    explicit TamperProxy(std::string upstream_origin);

    std::string origin() const { return server_.origin(); }
    TestServer& server() { return server_; }

    // Rewrites the file `path` (as "?file=" names it, decoded) of post `post` from now on.
    void rewrite(const std::string& post, const std::string& path, Rewrite rewrite);
    // Its body replaced by `content`, or the file withheld.
    void replace(const std::string& post, const std::string& path, const std::string& content);
    void remove(const std::string& post, const std::string& path);
    // The file answered with a redirect to location instead (a bomb's server, say).
    void redirect(const std::string& post, const std::string& path, const std::string& location);
    void clear();
    // How many answers were changed so far.
    int tampered() const;

private:
    Reply answer(const Request& request);

    std::string upstream_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Rewrite> rules_;
    std::map<std::pair<std::string, std::string>, std::string> redirects_;
    int tampered_ = 0;
    TestServer server_;
};

}  // namespace test_support
