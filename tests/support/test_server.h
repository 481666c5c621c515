// An HTTP server on 127.0.0.1 for tests, on a free port, that answers each request with
// whatever Reply the test's handler gives: any status and body, gzip, no or a false
// Content-Length, a redirect, a cut connection, a stall. It records every request.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/socket_server.h"

namespace test_support {

struct Request {
    std::string method;
    std::string target;  // as sent: path and query, still encoded
    std::string path;    // target before "?"
    std::string query;   // target after "?", still encoded
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    std::string raw_head;  // the request line and headers, byte for byte

    // The first header of that name (case-insensitive), or "".
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    // Decoded query member (first one; "+" reads as a space, as in forms), or "".
    std::string query_value(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string reason;  // empty: a standard one
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool gzip = false;  // compress the body and send Content-Encoding: gzip
    enum class Length { automatic, none, custom } length = Length::automatic;
    std::string content_length;           // sent as is with Length::custom
    std::optional<std::size_t> cut_after;  // close after this many body bytes
    std::chrono::milliseconds stall{0};    // wait before the body
    std::chrono::milliseconds stall_after_headers{0};
    // Called once the head has gone out, before any of the body; may block, to hold the
    // answer there until the test has seen what it waits for.
    std::function<void()> before_body;
    // Trickle: the body goes out in parts of this many bytes with a pause between them.
    std::size_t part_size = 0;
    std::chrono::milliseconds between_parts{0};
    // Called after each part has gone out, with the body bytes sent so far; may block, to
    // hold an answer halfway until the test has seen what it waits for.
    std::function<void(std::size_t sent)> after_part;
    // Called once the body's sending ended, whole or not (the client went), with the bytes sent.
    std::function<void(std::size_t sent)> after_body;

    static Reply text(int status, std::string body, std::string type = "text/plain");
    static Reply json(int status, std::string body);
    static Reply redirect(const std::string& location, int status = 302);
};

std::string gzip_compress(const std::string& data);
std::string url_decode(const std::string& text);

class TestServer {
public:
    using Handler = std::function<Reply(const Request&)>;

    explicit TestServer(Handler handler = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void set_handler(Handler handler);
    int port() const { return sockets_.port(); }
    std::string origin() const;  // "http://127.0.0.1:PORT"

    std::vector<Request> requests() const;
    std::size_t request_count() const;
    void clear_requests();
    void stop();

    // Off by default: every reply ends with "Connection: close". On: a connection serves
    // one request after another until the client closes it (a cut reply or one without a
    // length still closes it).
    void set_keep_alive(bool keep);
    // Connections accepted so far.
    std::size_t connection_count() const;

private:
    void serve(int fd);

    std::atomic<bool> keep_alive_{false};
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Request> requests_;
    SocketServer sockets_{64};
};

// Captures what the process writes to standard output (std::cout and stdio) meanwhile;
// with fd 2, standard error (std::cerr, std::clog and stdio) instead.
class CaptureStdout {
public:
    explicit CaptureStdout(int fd = 1);
    ~CaptureStdout();
    std::string finish();  // stops capturing and answers the text

private:
    int fd_ = 1;
    int saved_ = -1;
    std::string path_;
    bool done_ = false;
};

// A fresh temporary directory that becomes the working directory; removed afterwards.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

// Test retry policy: no pauses and short time limits, restored afterwards.
class FastRetries {
public:
    explicit FastRetries(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~FastRetries();
};

}  // namespace test_support
