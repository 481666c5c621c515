#include "network.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics.h"
#include "digest.h"
#include "files.h"
#include "messages.h"
#include "cancel_detail.h"
#include "network_detail.h"
#include "json_text.h"
#include "platform.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace network {

namespace {

const char* const user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr long max_redirects = 30;

std::mutex settings_mutex;
std::string ca_bundle_path;

RetryPolicy policy_from_environment()
{
    RetryPolicy policy;
    auto read_ms = [](const char* name) -> std::optional<std::chrono::milliseconds> {
        const char* value = std::getenv(name);
        if (!value || !*value)
            return std::nullopt;
        char* end = nullptr;
        const long long ms = std::strtoll(value, &end, 10);
        if (*end != '\0' || ms < 0)
            return std::nullopt;
        return std::chrono::milliseconds(ms);
    };
    if (auto pause = read_ms("TARVIK_RETRY_PAUSE_MS"))
        policy.pause = *pause;
    if (auto timeout = read_ms("TARVIK_TIMEOUT_MS")) {
        policy.download_timeout = *timeout;
        policy.connect_timeout = *timeout;
        policy.stall_timeout = *timeout;
    }
    return policy;
}

RetryPolicy& current_policy()
{
    static RetryPolicy policy = policy_from_environment();
    return policy;
}

bool is_cancelled(const std::shared_ptr<CancelToken::State>& state)
{
    return detail::is_cancelled(state.get());
}

bool is_paused(const std::shared_ptr<CancelToken::State>& state)
{
    return detail::is_paused(state.get());
}

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// DNS answers and TLS sessions are shared by every handle of the process, so a new
// connection to a known host skips the lookup and resumes its TLS session.
std::mutex share_locks[CURL_LOCK_DATA_LAST];

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    share_locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void*)
{
    share_locks[data].unlock();
}

CURLSH* shared_caches()
{
    // Never freed: a detached thread may still be in a transfer when the process ends.
    static CURLSH* const share = [] {
        global_init();
        CURLSH* s = curl_share_init();
        if (s) {
            curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &lock_share);
            curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &unlock_share);
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return s;
    }();
    return share;
}

// Easy handles between transfers. Their transfers run on the transfer thread's multi handle
// (detail::perform), whose connection cache keeps the connections: one document after another
// goes over one connection while the server keeps it open, transfers side by side share an
// HTTP/2 connection or each have one of their own. Only without that thread does a handle
// keep its own connections (across curl_easy_reset too). A process-wide list rather than one handle per
// thread: MinGW runs thread_local destructors after the thread's TLS block is freed, so a
// handle cleaned up at thread exit would be read from freed memory.
class HandlePool {
public:
    static HandlePool& get()
    {
        // Never destroyed: a detached thread may still be in a transfer when the process ends.
        static HandlePool* const pool = new HandlePool;
        return *pool;
    }

    CURL* take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                CURL* handle = idle_.back();
                idle_.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* handle)
    {
        curl_easy_reset(handle);  // forgets the transfer's options and callbacks; keeps the connections
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idle_.size() < max_idle) {
                idle_.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

private:
    static constexpr std::size_t max_idle = 16;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

// One transfer's handle, given back to the pool afterwards.
class Lease {
public:
    Lease()
    {
        global_init();
        handle_ = HandlePool::get().take();
        if (!handle_)
            throw std::runtime_error("cannot start an HTTP transfer");
    }
    ~Lease() { HandlePool::get().give_back(handle_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_; }

private:
    CURL* handle_ = nullptr;
};

// A transfer slower than this on average over a whole stall window fails like a stall: a
// server that drips a byte now and then would otherwise hold the caller for ever.
constexpr curl_off_t min_bytes_per_second = 1024;

// State shared by the callbacks of one transfer.
struct Transfer {
    std::chrono::milliseconds stall_limit{0};
    Clock::time_point last_data = Clock::now();
    curl_off_t last_sent = 0;  // a request body going out counts as activity too
    bool stalled = false;
    // The speed window runs from the first byte either way (before it, the stall limit alone
    // holds): the bytes moved in all, and when the current window began.
    std::optional<Clock::time_point> window_start;
    curl_off_t moved = 0;
    curl_off_t window_bytes = 0;
    bool slow = false;
    std::shared_ptr<CancelToken::State> cancel;  // the token of the thread that set it up
    bool cancelled = false;
    bool pausable = false;  // a pause of the operation stops it (downloads and documents)
    bool paused = false;
    std::exception_ptr error;  // raised inside a callback, rethrown after the transfer
    std::string failure;       // our own reason for aborting

    // Bytes arrived (head or body) or went out.
    void data(curl_off_t bytes)
    {
        last_data = Clock::now();
        if (!window_start) {
            window_start = last_data;
            window_bytes = moved;
        }
        moved += bytes;
    }
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* t = static_cast<Transfer*>(user);
    if (is_cancelled(t->cancel)) {
        t->cancelled = true;
        return 1;
    }
    if (t->pausable && is_paused(t->cancel)) {
        t->paused = true;
        return 1;
    }
    if (sent != t->last_sent) {
        // After a redirect the request body goes out again, counted from 0.
        t->data(sent > t->last_sent ? sent - t->last_sent : sent);
        t->last_sent = sent;
    }
    if (t->stall_limit.count() <= 0)
        return 0;
    const Clock::time_point now = Clock::now();
    const bool limited = t->cancel && t->cancel->speed_limit.load() > 0;
    if (limited) {
        // Under the operation's speed limit a transfer may wait its turn for long; while the
        // limit holds transfers back, that counts as activity, and there is no least speed.
        const Clock::time_point waited{Clock::duration(t->cancel->last_throttle.load())};
        if (now - waited < t->stall_limit && waited > t->last_data)
            t->last_data = waited;
    }
    if (now - t->last_data > t->stall_limit) {
        t->stalled = true;
        return 1;
    }
    if (!limited && t->window_start && now - *t->window_start > t->stall_limit) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *t->window_start).count();
        if ((t->moved - t->window_bytes) * 1000 < min_bytes_per_second * ms) {
            // Nothing in the window's second half: the answer stopped rather than dripped (a
            // head and then silence), and the stall check above says so within the limit.
            if (t->last_data - *t->window_start < t->stall_limit / 2)
                return 0;
            t->slow = true;
            return 1;
        }
        t->window_start = now;
        t->window_bytes = t->moved;
    }
    return 0;
}

int on_socket_option(void* user, curl_socket_t, curlsocktype)
{
    // Counts connection set-up as activity, so the stall clock starts once connected.
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return CURL_SOCKOPT_OK;
}

bool starts_with_scheme(const std::string& url, std::string_view scheme)
{
    if (url.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    return true;
}

void configure(CURL* c, const std::string& url, Transfer& transfer, std::chrono::milliseconds connect_limit)
{
    // libcurl would guess a scheme for a bare host and speaks many protocols; we speak two.
    if (!is_http_url(url))
        throw std::runtime_error("refused the address " + printable_url(url) + ": only http:// and https:// addresses are fetched");
    transfer.cancel = detail::current_control();
    curl_easy_setopt(c, CURLOPT_SHARE, shared_caches());
    const std::string encoded = encode_url(url);
    curl_easy_setopt(c, CURLOPT_URL, encoded.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    // HTTP/2 where a TLS server offers it; HTTP/1.1 connections stay open between requests.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Receive size; pieces stay 8192 (on_file_body). Under a speed limit, smaller hand-overs
    // keep each wait for the limit short.
    const bool limited = transfer.cancel && transfer.cancel->speed_limit.load() > 0;
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, limited ? 16384L : 65536L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &on_socket_option);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &transfer);
    {
        std::lock_guard<std::mutex> lock(settings_mutex);
        if constexpr (platform::current.os == platform::windows_platform.os) {
            // OpenSSL checks the certificates, with the Windows certificate store loaded into it;
            // a bundle's certificates are added to that store, not put in its place.
            curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
            if (!ca_bundle_path.empty())
                curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle_path.c_str());
        } else if (!ca_bundle_path.empty()) {
            // Extra certificates beside the system's own store.
            curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle_path.c_str());
            curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
    }
}

// "30 s", "1.5 s".
std::string seconds_text(std::chrono::milliseconds span)
{
    const auto ms = span.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string describe(CURLcode code, const Transfer& transfer, const char* errbuf, const std::string& address)
{
    const std::string url = printable_url(address);
    if (!transfer.failure.empty())
        return transfer.failure + " (" + url + ")";
    if (transfer.stalled)
        return "no data within the time limit (" + url + ")";
    if (transfer.slow)
        return "less than 1 KiB/s over " + seconds_text(transfer.stall_limit) + " (" + url + ")";
    std::string text = curl_easy_strerror(code);
    // libcurl 7.88 reports a header line past its 100 KiB limit as running out of memory.
    if (code == CURLE_OUT_OF_MEMORY)
        text = "the answer's headers are too large, or memory ran out";
    if (errbuf && *errbuf)
        text += std::string(": ") + errbuf;
    return text + " (" + url + ")";
}

// "16 MiB" for whole mebibytes, else the bytes.
std::string size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t mib = 1024 * 1024;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

// A retry pause, which a cancellation of the thread's token ends at once.
void sleep_for(std::chrono::milliseconds pause)
{
    const std::shared_ptr<CancelToken::State> state = detail::current_control();
    if (pause.count() > 0) {
        if (state) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->changed.wait_for(lock, pause, [&] { return state->flag.load(); });
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    throw_if_cancelled();
}

// Reads a JSON body whole, capped, with no header of our own.
struct BodyTransfer : Transfer {
    std::string body;
    bool keep = true;  // false: the answer is received and thrown away
    std::uint64_t expected_size = unknown_size;
};

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<BodyTransfer*>(user);
    const size_t n = size * count;
    t->data(static_cast<curl_off_t>(n));
    if (!detail::throttle(t->cancel.get(), n)) {
        if (is_cancelled(t->cancel)) {
            t->cancelled = true;
            return 0;
        }
        if (t->pausable) {
            t->paused = true;
            return 0;
        }
    }
    if (!t->keep)
        return n;
    if (n > json_text::max_bytes - t->body.size()) {
        t->failure = "the answer is larger than " + size_text(json_text::max_bytes);
        return 0;
    }
    if (t->expected_size != unknown_size && n > t->expected_size - t->body.size()) {
        t->failure = "the answer is larger than the " + std::to_string(t->expected_size) + " bytes expected";
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// The answer's head counts as data for the stall limit and the speed window.
size_t on_body_header(char*, size_t size, size_t count, void* user)
{
    static_cast<BodyTransfer*>(user)->data(static_cast<curl_off_t>(size * count));
    return size * count;
}

std::string fetch_body(CURL* c, BodyTransfer& transfer, const std::string& url)
{
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_body_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    transfer.last_data = Clock::now();
    const CURLcode code = detail::perform(c, url);
    if (code != CURLE_OK && transfer.cancelled)
        throw Cancelled();
    if (code != CURLE_OK && transfer.paused)
        throw detail::Paused();
    if (code != CURLE_OK)
        throw std::runtime_error(describe(code, transfer, errbuf, url));
    // Like the size cap: a document nested this deep would overflow the stack in its first copy.
    if (json_text::too_deep(transfer.body))
        throw std::runtime_error("the answer is nested deeper than " + std::to_string(json_text::max_depth) +
                                 " levels (" + printable_url(url) + ")");
    return std::move(transfer.body);
}

}  // namespace


RetryPolicy retry_policy()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    return current_policy();
}

void set_retry_policy(const RetryPolicy& policy)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    current_policy() = policy;
}

void set_ca_bundle(const std::string& path)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    ca_bundle_path = path;
}

bool is_http_url(const std::string& url)
{
    return starts_with_scheme(url, "http://") || starts_with_scheme(url, "https://");
}

std::string printable_url(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const std::size_t host = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", host);
    const std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < host)
        return url;
    return url.substr(0, host) + "***" + url.substr(at);
}

std::string encode_url(const std::string& url)
{
    static const char hex[] = "0123456789ABCDEF";
    auto allowed = [](unsigned char ch) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
            return true;
        return std::strchr("-._~:/?#[]@!$&'()*+,;=%", ch) != nullptr && ch != '\0';
    };
    std::string out;
    out.reserve(url.size());
    for (unsigned char ch : url) {
        if (allowed(ch)) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

struct DocumentsAhead::Early {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<std::string> body;
    CancelToken own;
};

namespace {

std::mutex early_mutex;
std::map<std::string, std::shared_ptr<DocumentsAhead::Early>> early_documents;

// The early answer for url, taken: waits for it when it is still under way.
std::optional<std::string> take_early(const std::string& url)
{
    std::shared_ptr<DocumentsAhead::Early> early;
    {
        std::lock_guard<std::mutex> lock(early_mutex);
        const auto it = early_documents.find(url);
        if (it == early_documents.end())
            return std::nullopt;
        early = it->second;
        early_documents.erase(it);
    }
    std::unique_lock<std::mutex> lock(early->mutex);
    early->changed.wait(lock, [&] { return early->done; });
    return std::move(early->body);
}

}  // namespace

DocumentsAhead::DocumentsAhead(const std::vector<std::string>& urls)
{
    const std::shared_ptr<CancelToken::State> control = detail::current_control();
    {
        std::lock_guard<std::mutex> lock(early_mutex);
        for (const std::string& url : urls) {
            if (early_documents.count(url))
                continue;
            auto early = std::make_shared<Early>();
            early_documents.emplace(url, early);
            early_.emplace_back(url, early);
        }
    }
    const RetryPolicy policy = retry_policy();
    for (const auto& [url, early] : early_) {
        try {
            threads_.emplace_back([url = url, early = early, policy] {
                std::optional<std::string> body;
                try {
                    const CancelScope scope(early->own);
                    BodyTransfer transfer;
                    transfer.stall_limit = policy.stall_timeout;
                    Lease handle;
                    configure(handle.get(), url, transfer, policy.connect_timeout);
                    body = fetch_body(handle.get(), transfer, url);
                } catch (...) {
                    // the caller's own attempt tells
                }
                {
                    std::lock_guard<std::mutex> lock(early->mutex);
                    early->body = std::move(body);
                    early->done = true;
                }
                early->changed.notify_all();
            });
        } catch (const std::exception&) {
            // no thread: the caller's attempt fetches it
            std::lock_guard<std::mutex> lock(early->mutex);
            early->done = true;
        }
    }
    if (control) {
        // The caller's operation: its cancel ends the early fetches too.
        link_ = std::make_unique<CancelLink>([early = early_] {
            for (const auto& entry : early)
                entry.second->own.cancel();
        });
    }
}

DocumentsAhead::~DocumentsAhead()
{
    link_.reset();
    for (const auto& entry : early_)
        entry.second->own.cancel();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    std::lock_guard<std::mutex> lock(early_mutex);
    for (const auto& [url, early] : early_) {
        const auto it = early_documents.find(url);
        if (it != early_documents.end() && it->second == early)
            early_documents.erase(it);
    }
}

namespace {

std::optional<std::string> get_sized_text(const std::string& url, const std::function<bool(const std::string&)>& accept,
                                          std::uint64_t expected_size)
{
    const RetryPolicy policy = retry_policy();
    std::optional<std::string> early = take_early(url);
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
        detail::wait_while_paused();
        std::optional<std::string> body;
        if (attempt == 1 && early) {
            body = std::move(early);
            early.reset();
            if ((expected_size == unknown_size || body->size() == expected_size) && accept(*body))
                return body;
            diagnostics::line(messages::failed_document_attempt(attempt));
            sleep_for(policy.pause);
            continue;
        }
        try {
            BodyTransfer transfer;
            transfer.stall_limit = policy.stall_timeout;
            transfer.expected_size = expected_size;
            transfer.pausable = true;
            Lease handle;
            configure(handle.get(), url, transfer, policy.connect_timeout);
            body = fetch_body(handle.get(), transfer, url);
        } catch (const Cancelled&) {
            throw;
        } catch (const detail::Paused&) {
            --attempt;  // the same attempt once the operation goes on
            continue;
        } catch (const std::exception&) {
        }
        // A body short of its size is cut, not another document.
        if (body && (expected_size == unknown_size || body->size() == expected_size) && accept(*body))
            return body;
        diagnostics::line(messages::failed_document_attempt(attempt));
        sleep_for(policy.pause);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> get_text(const std::string& url, const std::function<bool(const std::string&)>& accept)
{
    return get_sized_text(url, accept, unknown_size);
}

namespace {

// The document in a body, or nothing when it does not parse.
std::optional<json> parsed(const std::string& body)
{
    try {
        return json_text::parse(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<json> get_json(const std::string& url)
{
    std::optional<json> document;
    get_text(url, [&](const std::string& body) { return (document = parsed(body)).has_value(); });
    return document;
}

std::optional<json> get_json_checked(const std::string& url, const std::string& expected_digest,
                                     std::uint64_t expected_size)
{
    std::optional<json> document;
    get_sized_text(url, [&](const std::string& body) {
        const std::string digest = digest::sha256_hex(body);
        if (digest != expected_digest)
            throw DigestMismatch("the answer from " + printable_url(url) + " has the digest " + digest + ", not " +
                                 expected_digest);
        return (document = parsed(body)).has_value();
    }, expected_size);
    return document;
}

namespace {

struct FileTransfer : Transfer {
    CURL* handle = nullptr;
    std::string save_path;
    std::string temp_path;  // the file the body goes to until it is complete
    const ProgressFn* progress = nullptr;
    std::FILE* file = nullptr;
    bool opened = false;
    std::int64_t total = 0;
    std::int64_t received = 0;
    std::uint64_t max_bytes = unlimited;
    std::uint64_t expected_size = unknown_size;
    std::uint64_t room = 0;  // bytes that may be written before the disk is asked again
    bool disk_full = false;
    std::string content_length;  // of the latest response
    bool have_content_length = false;
    std::string etag, last_modified, content_range;  // of the latest response
    digest::Sha256Stream* digest = nullptr;  // fed with every byte written, when a digest is expected
    detail::Partial* resume = nullptr;  // in: what an earlier attempt kept; out: what this one keeps
    std::int64_t offset = 0;            // the bytes asked to be left out (Range), 0 for all
    std::string validator;              // of the answer the body comes in
};

std::string_view header_value(std::string_view line, std::size_t colon)
{
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// A whole number of at most 18 digits, or -1.
std::int64_t whole_number(std::string_view text)
{
    if (text.empty() || text.size() > 18)
        return -1;
    std::int64_t n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

// Whether a Content-Range value ("bytes 100-199/200") covers the body from `from` to its end.
bool range_from(std::string_view value, std::int64_t from)
{
    if (value.substr(0, 6) != "bytes ")
        return false;
    value.remove_prefix(6);
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    const std::int64_t first = whole_number(value.substr(0, dash));
    const std::int64_t last = whole_number(value.substr(dash + 1, slash - dash - 1));
    const std::string_view whole = value.substr(slash + 1);
    if (first != from || last < first)
        return false;
    return whole == "*" || whole_number(whole) == last + 1;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<FileTransfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    t->data(static_cast<curl_off_t>(n));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or an interim answer): forget the old headers.
        t->have_content_length = false;
        t->content_length.clear();
        t->etag.clear();
        t->last_modified.clear();
        t->content_range.clear();
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return n;
    std::string name(line.substr(0, colon));
    for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "content-length") {
        t->content_length = std::string(header_value(line, colon));
        t->have_content_length = true;
    } else if (name == "etag") {
        t->etag = std::string(header_value(line, colon));
    } else if (name == "last-modified") {
        t->last_modified = std::string(header_value(line, colon));
    } else if (name == "content-range") {
        t->content_range = std::string(header_value(line, colon));
    }
    return n;
}

// Takes over the file an earlier attempt kept, to append the rest to: the digest is fed with
// what it holds, the counts start after it. False when the file is not what was kept.
bool resume_kept(FileTransfer& t)
{
    detail::Partial& kept = *t.resume;
    std::FILE* file = files::open_file(kept.temp_path, "r+b");
    if (!file)
        return false;
    std::vector<char> buffer(1 << 20);
    std::int64_t read = 0;
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n == 0)
            break;
        if (t.digest)
            t.digest->update(buffer.data(), n);
        read += static_cast<std::int64_t>(n);
    }
    if (std::ferror(file) || read != kept.bytes || std::fseek(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        if (t.digest)
            t.digest->reset();
        return false;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    t.file = file;
    t.temp_path = std::move(kept.temp_path);
    kept.temp_path.clear();
    kept.bytes = 0;
    t.received = t.offset;
    t.total = t.total > 0 ? t.offset + t.total : 0;
    t.opened = true;
    return true;
}

// A size the signed index lists is the file's length, whatever the answer announced (an
// encoded body announces its encoded length): the progress reports go by it.
void use_listed_size(FileTransfer& t)
{
    if (t.expected_size != unknown_size)
        t.total = static_cast<std::int64_t>(t.expected_size);
}

// Checks the status and Content-Length, then creates or empties the target.
bool open_target(FileTransfer& t)
{
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) {
        t.failure = "the server answered HTTP " + std::to_string(status);
        return false;
    }
    if (t.have_content_length) {
        const std::string& v = t.content_length;
        bool digits = !v.empty() && v.size() <= 18;
        for (char ch : v)
            digits = digits && ch >= '0' && ch <= '9';
        if (!digits) {
            t.failure = "the Content-Length \"" + v + "\" is not a whole number";
            return false;
        }
        t.total = std::stoll(v);
    } else {
        t.total = 0;
    }
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(files::u8path(t.save_path), ec))) {
        t.failure = "cannot write " + t.save_path + ": it is a directory";
        return false;
    }
    // A weak ETag may not stand in If-Range.
    t.validator = !t.etag.empty() && t.etag.rfind("W/", 0) != 0 ? t.etag : t.last_modified;
    if (t.offset > 0) {
        // The rest of what an earlier attempt kept, or (another answer) the whole file anew.
        const bool rest = status == 206 && range_from(t.content_range, t.offset);
        if (rest && resume_kept(t)) {
            use_listed_size(t);
            return true;
        }
        t.resume->clear();
        t.offset = 0;
        if (status == 206) {
            t.failure = "the server answered another range than asked for";
            return false;
        }
    }
    try {
        t.file = files::create_beside(t.save_path, t.temp_path);
    } catch (const std::exception& e) {
        t.failure = e.what();
        return false;
    }
    std::setvbuf(t.file, nullptr, _IONBF, 0);
    t.opened = true;
    use_listed_size(t);
    return true;
}

// Keeps the target's file system above its floor. The free space is asked again once the
// bytes written since the last answer pass a sixteenth of the room it left (at most 8 MiB),
// so transfers side by side together cannot pass the floor by much, and every write is
// asked about once the floor is near.
bool keep_disk_floor(FileTransfer& t, std::size_t n)
{
    if (n <= t.room) {
        t.room -= n;
        return true;
    }
    const std::optional<files::DiskSpace> space = files::disk_space(t.temp_path);
    if (!space) {
        t.room = 0;  // nothing to go by: the write's own failure will tell
        return true;
    }
    const std::uintmax_t floor = files::download_floor(space->capacity);
    if (space->available < floor || space->available - floor < n) {
        t.disk_full = true;
        t.failure = messages::disk_full(t.save_path);
        return false;
    }
    t.room = std::min<std::uintmax_t>((space->available - floor - n) / 16, std::uintmax_t{8} << 20);
    return true;
}

size_t on_file_body(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<FileTransfer*>(user);
    const size_t n = size * count;
    t->data(static_cast<curl_off_t>(n));
    if (is_cancelled(t->cancel)) {
        t->cancelled = true;
        return 0;
    }
    if (is_paused(t->cancel) || !detail::throttle(t->cancel.get(), n)) {
        t->cancelled = is_cancelled(t->cancel);
        t->paused = !t->cancelled;
        return 0;
    }
    if (!t->opened && !open_target(*t))
        return 0;
    if (n > t->max_bytes - static_cast<std::uint64_t>(t->received)) {
        t->failure = "the file is larger than " + size_text(t->max_bytes);
        return 0;
    }
    if (t->expected_size != unknown_size && n > t->expected_size - static_cast<std::uint64_t>(t->received)) {
        t->failure = "the file is larger than the " + std::to_string(t->expected_size) + " bytes expected";
        return 0;
    }
    if (!keep_disk_floor(*t, n))
        return 0;
    // libcurl hands over up to 64 KiB at once (more after decoding); the progress callback
    // still sees pieces of at most 8192 bytes. One write per hand-over instead of one per
    // piece keeps the download as fast as curl's own; a failing callback discards it all.
    if (std::fwrite(data, 1, n, t->file) != n) {
        t->failure = "cannot write " + t->save_path + ": " + std::strerror(errno);
        return 0;
    }
    if (t->digest)
        t->digest->update(data, n);  // so the landed file need not be read again
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min<size_t>(8192, n - done);
        done += piece;
        t->received += static_cast<std::int64_t>(piece);
        if (t->progress && *t->progress) {
            try {
                (*t->progress)(t->received, t->total);
            } catch (...) {
                t->error = std::current_exception();
                return 0;
            }
        }
    }
    return n;
}

}  // namespace

namespace detail {

Partial::Partial(Partial&& other) noexcept
    : temp_path(std::move(other.temp_path)), bytes(other.bytes), validator(std::move(other.validator))
{
    other.temp_path.clear();
    other.bytes = 0;
}

Partial& Partial::operator=(Partial&& other) noexcept
{
    if (this != &other) {
        clear();
        temp_path = std::move(other.temp_path);
        bytes = other.bytes;
        validator = std::move(other.validator);
        other.temp_path.clear();
        other.bytes = 0;
    }
    return *this;
}

Partial::~Partial()
{
    clear();
}

void Partial::clear()
{
    std::error_code ec;
    if (!temp_path.empty())
        fs::remove(files::u8path(temp_path), ec);
    temp_path.clear();
    bytes = 0;
    validator.clear();
}

struct FileAttempt::State {
    FileTransfer transfer;
    std::string url;
    std::string expected_digest;
    std::unique_ptr<digest::Sha256Stream> digest;
    bool hold = false;
    Slist headers;
    char errbuf[CURL_ERROR_SIZE] = {0};
};

FileAttempt::FileAttempt(const Download& download, const ProgressFn& progress, std::chrono::milliseconds limit,
                         bool hold, Partial* resume)
    : state_(std::make_unique<State>())
{
    FileTransfer& t = state_->transfer;
    t.resume = resume;
    t.pausable = true;
    t.stall_limit = limit;
    t.save_path = download.target;
    t.progress = &progress;
    t.max_bytes = download.max_bytes;
    t.expected_size = download.expected_size;
    state_->url = download.url;
    state_->expected_digest = download.expected_digest;
    state_->hold = hold;
    if (!download.expected_digest.empty()) {
        state_->digest = std::make_unique<digest::Sha256Stream>();
        t.digest = state_->digest.get();
    }
}

FileAttempt::~FileAttempt()
{
    FileTransfer& t = state_->transfer;
    if (t.file)
        std::fclose(t.file);
    std::error_code ec;
    if (!t.temp_path.empty())
        fs::remove(files::u8path(t.temp_path), ec);
}

void FileAttempt::prepare(CURL* c)
{
    FileTransfer& t = state_->transfer;
    {
        const fs::path parent = files::u8path(t.save_path).parent_path();
        try {
            if (!parent.empty())
                files::make_directories(files::to_utf8(parent));
        } catch (const std::exception&) {
            // a real failure shows when the temporary file is created
        }
    }
    configure(c, state_->url, t, t.stall_limit);
    t.handle = c;
    state_->headers.reset(curl_slist_append(nullptr, (std::string("User-Agent: ") + user_agent).c_str()));
    if (t.resume && !t.resume->empty()) {
        // Only the rest, and only of the same file: another one comes whole (200).
        std::error_code ec;
        const auto size = fs::file_size(files::u8path(t.resume->temp_path), ec);
        if (!ec && t.resume->bytes > 0 && size == static_cast<std::uintmax_t>(t.resume->bytes) &&
            !t.resume->validator.empty() && t.resume->validator.find_first_of("\r\n") == std::string::npos) {
            t.offset = t.resume->bytes;
            curl_slist* list = state_->headers.release();
            list = curl_slist_append(list, ("Range: bytes=" + std::to_string(t.offset) + "-").c_str());
            list = curl_slist_append(list, ("If-Range: " + t.resume->validator).c_str());
            state_->headers.reset(list);
        } else {
            t.resume->clear();
        }
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, state_->headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_file_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, state_->errbuf);
    t.last_data = Clock::now();
}

CURLcode FileAttempt::perform(CURL* c)
{
    FileTransfer& t = state_->transfer;
    const ProgressFn* own = t.progress;
    Handover handover(own);
    // The transfer thread tells each piece; the caller's callback hears it on this thread.
    const ProgressFn tell = [&handover](std::int64_t received, std::int64_t total) {
        handover.tell(received, total);
    };
    if (own && *own)
        t.progress = &tell;
    const CURLcode code = detail::perform(c, state_->url, &handover);
    t.progress = own;
    // A callback error after the last piece fails the attempt as one during the body does.
    if (handover.failure() && !t.error)
        t.error = handover.failure();
    return code;
}

void FileAttempt::finish(CURLcode code)
{
    FileTransfer& t = state_->transfer;
    bool ok = code == CURLE_OK;
    if (ok && !t.opened)
        ok = open_target(t);  // an empty body still makes an empty file
    if (t.file) {
        const bool closed = std::fclose(t.file) == 0;
        t.file = nullptr;
        if (!closed && ok) {
            ok = false;
            t.failure = "cannot write " + t.save_path + ": " + std::strerror(errno);
        }
    }
    if (t.resume) {
        // A cut after data arrived keeps the bytes for the next attempt; anything else (the
        // size cap, a write, the progress callback, a cancel) leaves nothing behind.
        t.resume->clear();
        const std::int64_t whole = std::max(t.total, t.received);
        if (!ok && t.opened && t.failure.empty() && !t.error && !t.cancelled && t.received > 0 &&
            (whole >= min_resume_bytes || t.paused) && !t.validator.empty()) {
            t.resume->temp_path = std::move(t.temp_path);
            t.temp_path.clear();
            t.resume->bytes = t.received;
            t.resume->validator = t.validator;
        }
    }
    // On every failure the destructor removes the temporary file.
    if (!ok && t.cancelled)
        throw Cancelled();
    if (!ok && t.paused)
        throw Paused();
    if (t.error)
        std::rethrow_exception(t.error);
    if (!ok && t.disk_full)
        throw DiskFull(t.failure);
    if (!ok)
        throw std::runtime_error(describe(code, t, state_->errbuf, state_->url));
    if (t.expected_size != unknown_size && static_cast<std::uint64_t>(t.received) != t.expected_size)
        throw std::runtime_error("the file from " + printable_url(state_->url) + " has " + std::to_string(t.received) +
                                 " bytes, not the " + std::to_string(t.expected_size) + " expected");
    if (state_->digest) {
        const std::string digest = state_->digest->finish();
        if (digest != state_->expected_digest)
            throw DigestMismatch("the file from " + printable_url(state_->url) + " has the digest " + digest +
                                 ", not " + state_->expected_digest);
    }
    if (!state_->hold) {
        const std::string temp = std::move(t.temp_path);
        t.temp_path.clear();
        files::place_file(temp, t.save_path);
    }
}

std::string FileAttempt::release_temp()
{
    std::string temp = std::move(state_->transfer.temp_path);
    state_->transfer.temp_path.clear();
    return temp;
}

void failed_attempt(int attempt, const LabelFn& label, const RetryPolicy& policy)
{
    throw_if_cancelled();  // a cancelled attempt is no failure to retry
    try {
        if (label)
            label(messages::failed_download_attempt(attempt));
    } catch (...) {
        // a failing label callback must not break the retry loop
    }
    sleep_for(policy.pause);
}

bool attempts_from(int first, const Download& download, const Lines& lines, Partial resume)
{
    const RetryPolicy policy = retry_policy();
    for (int attempt = first; attempt <= policy.attempts; ++attempt) {
        try {
            wait_while_paused();
            FileAttempt one(download, lines.progress, policy.download_timeout, false, &resume);
            Lease handle;
            one.prepare(handle.get());
            one.finish(one.perform(handle.get()));
            return true;
        } catch (const DigestMismatch&) {
            throw;  // the same origin would send the same bytes again
        } catch (const DiskFull&) {
            throw;  // and the next attempt would meet the same disk
        } catch (const Cancelled&) {
            throw;
        } catch (const Paused&) {
            --attempt;  // the same attempt once the operation goes on, from what it kept
        } catch (...) {
            failed_attempt(attempt, lines.label, policy);
        }
    }
    return false;
}

}  // namespace detail

void download_file(const Download& download, const ProgressFn& progress, std::optional<std::chrono::milliseconds> timeout)
{
    throw_if_cancelled();
    const std::chrono::milliseconds limit = timeout ? *timeout : retry_policy().download_timeout;
    detail::FileAttempt attempt(download, progress, limit, false);
    Lease handle;
    attempt.prepare(handle.get());
    attempt.finish(attempt.perform(handle.get()));
}

void download_file(const std::string& url, const std::string& save_path, const ProgressFn& progress,
                   std::optional<std::chrono::milliseconds> timeout)
{
    download_file(Download{url, save_path}, progress, timeout);
}

bool try_download_checked(const Download& download, const Lines& lines)
{
    return detail::attempts_from(1, download, lines);
}

bool try_download(const Download& download, const Lines& lines)
{
    try {
        return try_download_checked(download, lines);
    } catch (const DigestMismatch&) {
        return false;
    }
}

bool try_download(const std::string& url, const std::string& path, const ProgressFn& progress, const LabelFn& label)
{
    return try_download(Download{url, path}, Lines{progress, label});
}

namespace {

std::string post(const std::string& url, const std::string& body, bool keep)
{
    const RetryPolicy policy = retry_policy();
    BodyTransfer transfer;
    transfer.keep = keep;
    transfer.stall_limit = policy.stall_timeout;
    Lease handle;
    CURL* c = handle.get();
    configure(c, url, transfer, policy.connect_timeout);
    // Only the content type is ours; "Expect:" stops libcurl from adding 100-continue.
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    list = curl_slist_append(list, "Expect:");
    Slist headers(list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Redirects of a POST stay POSTs.
    curl_easy_setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    return fetch_body(c, transfer, url);
}

}  // namespace

std::string post_json(const std::string& url, const std::string& body)
{
    return post(url, body, true);
}

void post_json_discard(const std::string& url, const std::string& body)
{
    post(url, body, false);
}

}  // namespace network
