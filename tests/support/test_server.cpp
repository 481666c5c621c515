#include "test_server.h"

#include <fcntl.h>
#include <zlib.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "network.h"
#include "support/platform.h"

namespace fs = std::filesystem;

namespace test_support {

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* standard_reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

std::string Request::header(const std::string& name) const
{
    const std::string wanted = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == wanted)
            return v;
    return {};
}

bool Request::has_header(const std::string& name) const
{
    const std::string wanted = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == wanted)
            return true;
    return false;
}

std::string url_decode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Request::query_value(const std::string& name) const
{
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string part = query.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (url_decode(part.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : url_decode(part.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

Reply Reply::text(int status, std::string body, std::string type)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(type));
    return r;
}

Reply Reply::json(int status, std::string body)
{
    return text(status, std::move(body), "application/json");
}

Reply Reply::redirect(const std::string& location, int status)
{
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    return r;
}

std::string gzip_compress(const std::string& data)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = deflate(&zs, Z_FINISH);
        out.append(buffer, sizeof buffer - zs.avail_out);
    } while (rc == Z_OK);
    deflateEnd(&zs);
    return out;
}

TestServer::TestServer(Handler handler) : handler_(std::move(handler))
{
    sockets_.start([this](int fd) { serve(fd); });
}

TestServer::~TestServer()
{
    stop();
}

void TestServer::stop()
{
    sockets_.stop();
}

void TestServer::set_handler(Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::string TestServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<Request> TestServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t TestServer::request_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void TestServer::clear_requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

namespace {

// Reads one request from fd; `data` holds what arrived beyond the previous request.
// False when the connection ended before a whole head arrived.
bool read_request(SocketServer& sockets, int fd, std::string& data, Request& req)
{
    char buffer[65536];
    std::size_t head_end = data.find("\r\n\r\n");
    while (head_end == std::string::npos) {
        const std::size_t n = sockets.receive(fd, buffer, sizeof buffer);
        if (n == 0)
            return false;
        data.append(buffer, n);
        head_end = data.find("\r\n\r\n");
    }
    req.raw_head = data.substr(0, head_end + 4);
    std::istringstream lines(data.substr(0, head_end));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::istringstream first(line);
    std::string version;
    first >> req.method >> req.target >> version;
    const std::size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        req.headers.emplace_back(line.substr(0, colon), value);
    }
    data.erase(0, head_end + 4);
    const std::string cl = req.header("Content-Length");
    const std::size_t want = cl.empty() ? 0 : std::stoul(cl);
    while (data.size() < want) {
        const std::size_t n = sockets.receive(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    req.body = data.substr(0, std::min(want, data.size()));
    data.erase(0, req.body.size());
    return true;
}

}  // namespace

void TestServer::set_keep_alive(bool keep)
{
    keep_alive_ = keep;
}

std::size_t TestServer::connection_count() const
{
    return connections_;
}

void TestServer::serve(int fd)
{
    ++connections_;
    std::string data;
    // By default one request per connection and every reply closes it; with keep-alive a
    // connection serves requests until the client closes it or a reply has to end it.
    for (bool more = true; more && sockets_.running();) {
        Request req;
        if (!read_request(sockets_, fd, data, req))
            break;
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
            handler = handler_;
        }
        Reply reply = handler ? handler(req) : Reply::text(404, "no handler");
        // A body without a length, or one cut short, ends only with the connection.
        more = keep_alive_ && !reply.cut_after && reply.length == Reply::Length::automatic;
        std::string body = reply.gzip ? gzip_compress(reply.body) : reply.body;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           (reply.reason.empty() ? standard_reason(reply.status) : reply.reason) + "\r\n";
        for (const auto& [k, v] : reply.headers)
            head += k + ": " + v + "\r\n";
        if (reply.gzip)
            head += "Content-Encoding: gzip\r\n";
        if (reply.length == Reply::Length::automatic)
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        else if (reply.length == Reply::Length::custom)
            head += "Content-Length: " + reply.content_length + "\r\n";
        head += more ? "\r\n" : "Connection: close\r\n\r\n";
        bool ok = sockets_.send(fd, head.data(), head.size());
        if (ok && reply.stall_after_headers.count() > 0)
            std::this_thread::sleep_for(reply.stall_after_headers);
        if (ok && reply.stall.count() > 0)
            std::this_thread::sleep_for(reply.stall);
        if (ok && reply.before_body)
            reply.before_body();
        std::size_t sent = 0;
        if (ok && req.method != "HEAD") {
            const std::size_t n = reply.cut_after ? std::min(*reply.cut_after, body.size()) : body.size();
            const std::size_t part = reply.part_size > 0 ? reply.part_size : std::max<std::size_t>(n, 1);
            while (sent < n && sockets_.running()) {
                if (sent > 0 && reply.between_parts.count() > 0)
                    std::this_thread::sleep_for(reply.between_parts);
                const std::size_t len = std::min(part, n - sent);
                if (!sockets_.send(fd, body.data() + sent, len)) {
                    ok = false;
                    break;
                }
                sent += len;
                if (reply.after_part)
                    reply.after_part(sent);
            }
        }
        if (reply.after_body)
            reply.after_body(sent);
        more = more && ok;
    }
    sockets_.close_connection(fd);
}

namespace {

void flush_streams()
{
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

CaptureStdout::CaptureStdout(int fd) : fd_(fd)
{
    flush_streams();
    path_ = make_temp_file("tarvik-capture-");
#ifdef _WIN32
    const int file = ::_wopen(files::u8path(path_).c_str(), _O_WRONLY | _O_BINARY);
#else
    const int file = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
#endif
    if (file < 0)
        throw std::runtime_error("cannot open " + path_);
    saved_ = ::dup(fd_);
    ::dup2(file, fd_);
    ::close(file);
}

std::string CaptureStdout::finish()
{
    if (!done_) {
        flush_streams();
        ::dup2(saved_, fd_);
        ::close(saved_);
        done_ = true;
    }
    std::ifstream in(files::u8path(path_), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

CaptureStdout::~CaptureStdout()
{
    finish();
    std::error_code ec;
    fs::remove(files::u8path(path_), ec);
}

TempWorkDir::TempWorkDir()
{
    path_ = make_temp_dir("tarvik-test-");
    previous_ = files::to_utf8(fs::current_path());
    fs::current_path(files::u8path(path_));
}

TempWorkDir::~TempWorkDir()
{
    std::error_code ec;
    fs::current_path(files::u8path(previous_), ec);
    fs::remove_all(files::u8path(path_), ec);
}

namespace {
network::RetryPolicy saved_policy;
}

FastRetries::FastRetries(std::chrono::milliseconds timeout)
{
    saved_policy = network::retry_policy();
    network::RetryPolicy p = saved_policy;
    p.pause = std::chrono::milliseconds(0);
    p.download_timeout = timeout;
    p.connect_timeout = timeout;
    p.stall_timeout = timeout;
    network::set_retry_policy(p);
}

FastRetries::~FastRetries()
{
    network::set_retry_policy(saved_policy);
}

}  // namespace test_support
