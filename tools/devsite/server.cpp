#include "server.h"

#include <httplib.h>
#include <zlib.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "accounts.h"
#include "digest.h"
#include "files.h"
#include "json_text.h"
#include "site.h"

namespace fs = std::filesystem;

namespace devsite {

namespace {

// Bigger files go out unencoded rather than being compressed in memory.
constexpr std::uintmax_t max_gzip_bytes = 256u * 1024u * 1024u;
constexpr std::size_t piece_bytes = 64 * 1024;

// Neither type is one that httplib compresses on its own, so a body we encode is never
// encoded twice and the Content-Length we set is the one sent.
constexpr const char* json_type = "application/json; charset=utf-8";
constexpr const char* binary_type = "application/octet-stream";
constexpr const char* text_type = "text/plain; charset=utf-8";

std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

json refusal(const std::string& message)
{
    json answer = json::object();
    answer["code"] = 0;
    answer["message"] = message;
    return answer;
}

// A text member of the request, or nothing when it is missing or not a text.
std::optional<std::string> text_field(const json& request, const char* name)
{
    if (!request.contains(name))
        return std::nullopt;
    const json& value = request.at(name);
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return std::nullopt;
}

void not_found(httplib::Response& res)
{
    res.status = 404;
    res.set_content("not found\n", text_type);
}

// Encoded bodies of files served before, so repeated downloads of one file (benchmarks,
// many clients) do not compress it again. Entries are matched by the digest of the bytes
// read now: time stamps are too coarse to notice a file rewritten within a few milliseconds.
class GzipCache {
public:
    std::shared_ptr<const std::string> get(const fs::path& file)
    {
        const std::string content = files::read_file(files::to_utf8(file));
        const std::string digest = digest::sha256_hex(content);
        const std::string key = files::to_utf8(file);
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(key);
            if (it != entries_.end() && it->second.digest == digest)
                return it->second.body;
        }
        auto body = std::make_shared<const std::string>(gzip(content));
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            held_ -= it->second.body->size();
            entries_.erase(it);
        }
        if (held_ + body->size() > max_cached_bytes) {
            entries_.clear();
            held_ = 0;
        }
        entries_[key] = {digest, body};
        held_ += body->size();
        return body;
    }

private:
    static constexpr std::size_t max_cached_bytes = 256u * 1024u * 1024u;
    struct Entry {
        std::string digest;
        std::shared_ptr<const std::string> body;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::size_t held_ = 0;
};

void send_file(const httplib::Request& req, httplib::Response& res, const fs::path& file, GzipCache& cache)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        not_found(res);
        return;
    }
    const std::string name = files::to_utf8(file.filename());
    const char* type = ends_with(ascii_lower(name), ".json") ? json_type : binary_type;
    res.set_header("Vary", "Accept-Encoding");
    if (req.ranges.empty() && accepts_gzip(req.get_header_value("Accept-Encoding")) &&
        !is_compressed_name(name) && size <= max_gzip_bytes) {
        std::shared_ptr<const std::string> body;
        try {
            body = cache.get(file);
        } catch (const std::exception&) {
        }
        if (!body) {
            not_found(res);
            return;
        }
        res.set_header("Content-Encoding", "gzip");
        res.set_content(*body, type);
        return;
    }
    if (size == 0) {
        // httplib sends no length for an empty body of its own accord.
        res.set_header("Content-Length", "0");
        res.set_content(std::string(), type);
        return;
    }
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*stream) {
        not_found(res);
        return;
    }
    res.set_content_provider(
        static_cast<std::size_t>(size), type,
        [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min(length, piece_bytes));
            stream->clear();
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = stream->gcount();
            if (got <= 0)
                return false;  // the file shrank under us: end the connection
            return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
}

json search_posts(const Settings& settings, const std::string& prompt, const std::string& post_mode)
{
    json found = json::object();
    for (const auto& [id, post] : settings.posts.items()) {
        if (!post.is_object())
            continue;
        const std::string title = post.contains("title") && post["title"].is_string() ? post["title"].get<std::string>() : "";
        const std::string mode = post.contains("mode") && post["mode"].is_string() ? post["mode"].get<std::string>() : "";
        if (mode == post_mode && title.find(prompt) != std::string::npos)
            found[id] = post;
    }
    return found;
}

bool same_key(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

bool accepts_gzip(const std::string& accept_encoding)
{
    std::size_t start = 0;
    while (start <= accept_encoding.size()) {
        std::size_t end = accept_encoding.find(',', start);
        if (end == std::string::npos)
            end = accept_encoding.size();
        const std::string part = accept_encoding.substr(start, end - start);
        const std::size_t semi = part.find(';');
        const std::string coding = ascii_lower(trim(part.substr(0, semi)));
        if (coding == "gzip" || coding == "x-gzip" || coding == "*") {
            bool refused = false;
            if (semi != std::string::npos) {
                const std::string param = ascii_lower(trim(part.substr(semi + 1)));
                if (param.rfind("q=", 0) == 0) {
                    try {
                        refused = std::stod(param.substr(2)) <= 0.0;
                    } catch (const std::exception&) {
                        refused = true;
                    }
                }
            }
            if (!refused)
                return true;
        }
        start = end + 1;
    }
    return false;
}

bool is_compressed_name(const std::string& name)
{
    static const char* const tails[] = {".zip", ".jar", ".png", ".gz", ".tgz", ".jpg", ".jpeg", ".gif", ".webp",
                                        ".xz", ".bz2", ".7z", ".zst", ".br", ".rar", ".ogg", ".mp3", ".mp4"};
    const std::string lower = ascii_lower(name);
    for (const char* tail : tails)
        if (ends_with(lower, tail))
            return true;
    return false;
}

std::string gzip(const std::string& data)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    std::string out;
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate failed");
    return out;
}

ApiReply answer_api(const fs::path& root, AccountStore& accounts, const std::string& body)
{
    json request;
    try {
        request = json_text::parse(body);
    } catch (const json::exception&) {
        return {400, refusal("Некорректный запрос")};
    }
    if (!request.is_object())
        return {400, refusal("Некорректный запрос")};
    // Read on every request, so that a test may change the site while it runs.
    Settings settings = read_settings(root);
    const auto key = text_field(request, "api");
    if (!key || !same_key(*key, settings.api_key))
        return {403, refusal("Неверный ключ API")};
    const auto mode = text_field(request, "mode");
    if (!mode)
        return {400, refusal("Неизвестный режим запроса")};

    auto fields = [&](std::initializer_list<const char*> names) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> values;
        for (const char* name : names) {
            auto value = text_field(request, name);
            if (!value)
                return std::nullopt;
            values.push_back(std::move(*value));
        }
        return values;
    };
    const ApiReply bad_request{400, refusal("Некорректный запрос")};

    if (*mode == "get_launcher") {
        json answer = json::object();
        answer["code"] = 1;
        answer["postid"] = settings.launcher_post;
        return {200, answer};
    }
    if (*mode == "user_login" || *mode == "user_register") {
        const auto v = fields({"username", "password"});
        if (!v)
            return bad_request;
        return {200, *mode == "user_login" ? accounts.login((*v)[0], (*v)[1]) : accounts.register_user((*v)[0], (*v)[1])};
    }
    if (*mode == "auth_user") {
        const auto v = fields({"token"});
        if (!v)
            return bad_request;
        return {200, accounts.auth((*v)[0])};
    }
    if (*mode == "create_minecraft") {
        const auto v = fields({"username", "token"});
        if (!v)
            return bad_request;
        return {200, accounts.create_minecraft((*v)[1], (*v)[0])};
    }
    if (*mode == "set_skin") {
        const auto v = fields({"token"});
        if (!v || !request.contains("image"))
            return bad_request;
        return {200, accounts.set_skin((*v)[0], request["image"])};
    }
    if (*mode == "search_posts") {
        const auto v = fields({"prompt", "post_mode"});
        if (!v)
            return bad_request;
        return {200, search_posts(settings, (*v)[0], (*v)[1])};
    }
    if (*mode == "get_post") {
        const auto v = fields({"post_id"});
        if (!v)
            return bad_request;
        if (!settings.posts.contains((*v)[0]))
            return {200, refusal("Пост не найден")};
        return {200, settings.posts[(*v)[0]]};
    }
    return {400, refusal("Неизвестный режим запроса")};
}

namespace {

// The slow site of devsite.json's "delay_ms", read at every request like the rest of it.
void delay(const fs::path& root, int Settings::*which)
{
    int ms = 0;
    try {
        ms = read_settings(root).*which;
    } catch (const std::exception&) {
        return;  // the request itself reports a broken devsite.json
    }
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

#ifdef _WIN32
// Windows has no stop signals: Ctrl+C, Ctrl+Break and closing the console ask for the stop,
// and so does the end of standard input with --watch-stdin.
std::mutex stop_mutex;
std::condition_variable stop_changed;
bool stop_requested = false;

void request_stop()
{
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        stop_requested = true;
    }
    stop_changed.notify_all();
}

BOOL WINAPI on_console_event(DWORD)
{
    request_stop();
    return TRUE;
}
#endif

}  // namespace

int serve(const ServeOptions& options)
{
    const fs::path root = fs::absolute(options.root);
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        throw std::runtime_error("the site directory does not exist: " + files::to_utf8(root));
    read_settings(root);  // fail at start, not at the first request
    AccountStore accounts(root / accounts_name);
    GzipCache gzip_cache;

#ifdef _WIN32
    SetConsoleCtrlHandler(&on_console_event, TRUE);
#else
    // Signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
#endif

    httplib::Server server;
    // A larger body could not be parsed anyway: httplib refuses it (413) before reading it.
    server.set_payload_max_length(json_text::max_bytes);
    server.Get(R"(/download/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string post_id = req.matches[1];
        delay(root, &Settings::download_delay_ms);
        if (!req.has_param("file")) {
            not_found(res);
            return;
        }
        const auto file = resolve_post_file(root, post_id, req.get_param_value("file"));
        if (!file) {
            not_found(res);
            return;
        }
        send_file(req, res, *file, gzip_cache);
    });
    server.Post("/api", [&](const httplib::Request& req, httplib::Response& res) {
        delay(root, &Settings::api_delay_ms);
        ApiReply reply;
        try {
            reply = answer_api(root, accounts, req.body);
        } catch (const std::exception& e) {
            std::cerr << "devsite: " << e.what() << std::endl;
            reply = {500, refusal("Внутренняя ошибка сайта")};
        }
        res.status = reply.status;
        res.set_content(json_text::dump(reply.body), json_type);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            res.set_content(res.status == 404 ? "not found\n" : "error\n", text_type);
        }
    });

    const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                        : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port));

    std::atomic<bool> listener_done{false};
    std::thread listener([&] {
        server.listen_after_bind();
        listener_done = true;
    });
    while (!server.is_running() && !listener_done)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!server.is_running()) {
        listener.join();
        throw std::runtime_error("cannot serve on " + options.host + ":" + std::to_string(port));
    }
    const std::string shown_host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::cout << "devsite listening on http://" << shown_host << ":" << port << std::endl;

    if (options.watch_stdin) {
        // Detached: it may stay blocked in read() until the process ends.
        std::thread([] {
            char buffer[256];
#ifdef _WIN32
            while (::_read(0, buffer, sizeof buffer) > 0) {
            }
            request_stop();
#else
            while (::read(0, buffer, sizeof buffer) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
#endif
        }).detach();
    }

    int status = 0;
    for (;;) {
#ifdef _WIN32
        {
            std::unique_lock<std::mutex> lock(stop_mutex);
            if (stop_changed.wait_for(lock, std::chrono::milliseconds(200), [] { return stop_requested; }))
                break;
        }
#else
        const timespec tick{0, 200 * 1000 * 1000};
        const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM)
            break;
#endif
        if (listener_done) {
            std::cerr << "devsite: the server stopped by itself" << std::endl;
            status = 1;
            break;
        }
    }
    server.stop();
    listener.join();
    return status;
}

}  // namespace devsite
