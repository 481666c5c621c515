// Transfer: JSON fetch, file download with bounded retries, the service request core.
// get_json throws nothing but Cancelled, try_download nothing but Cancelled and DiskFull;
// download_file and the posts throw std::runtime_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cancel.h"

namespace network {

using json = nlohmann::ordered_json;
using ProgressFn = std::function<void(std::int64_t received, std::int64_t total)>;
using LabelFn = std::function<void(const std::string&)>;

// The one retry policy. Programs start with the fixed values, changed only by
// TARVIK_RETRY_PAUSE_MS and TARVIK_TIMEOUT_MS (read once); tests call set_retry_policy.
struct RetryPolicy {
    int attempts = 10;
    std::chrono::milliseconds pause{3000};
    std::chrono::milliseconds download_timeout{30000};  // connect and each wait for data
    std::chrono::milliseconds connect_timeout{30000};   // requests without a limit of their own
    std::chrono::milliseconds stall_timeout{120000};
};
RetryPolicy retry_policy();
void set_retry_policy(const RetryPolicy& policy);

// Extra trusted certificates (a PEM file) for every request; empty for the system's only.
void set_ca_bundle(const std::string& path);

// True for an address that starts with http:// or https:// (any case); nothing else is fetched.
bool is_http_url(const std::string& url);

// The address as error messages show it: a user name and password in it become "***".
std::string printable_url(const std::string& url);

// Percent-encodes, as UTF-8, every byte that may not stand in a URL; keeps URL syntax.
std::string encode_url(const std::string& url);

// Up to ten attempts; prints "Ошибка получения файла попытка: {n}" after each failed one.
// An answer that json_text::parse refuses (over json_text::max_bytes once decoded, nested too
// deep, holding too many values) fails its attempt; its transfer stops at the size cap.
std::optional<json> get_json(const std::string& url);

// No limit on the size of a download.
constexpr std::uint64_t unlimited = ~std::uint64_t{0};
// A body whose size is not known beforehand.
constexpr std::uint64_t unknown_size = ~std::uint64_t{0};

// The body of a download did not have the digest the caller expected.
struct DigestMismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A download stopped because its target's file system would have kept less free than its
// floor (files::download_floor); what() is "Недостаточно места на диске: {path}". Another
// attempt would meet the same disk, so none is made.
struct DiskFull : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// get_json's attempts and lines for a body that accept answers true for (false: a failed
// attempt); answers that body. What accept throws escapes.
std::optional<std::string> get_text(const std::string& url, const std::function<bool(const std::string&)>& accept);

// Documents a run is about to ask for, fetched side by side at once, each on a thread of its
// own (on the calling thread's operation: its cancel ends them). While the object lives, the
// first attempt of get_text (get_json, get_json_checked) for one of these addresses is the
// answer fetched here when that came whole; otherwise that attempt is made as always. An early
// fetch prints nothing: attempts, their lines and their order stay those of the caller's.
class DocumentsAhead {
public:
    explicit DocumentsAhead(const std::vector<std::string>& urls);
    // Ends the early fetches still under way and forgets the answers nobody took.
    ~DocumentsAhead();
    DocumentsAhead(const DocumentsAhead&) = delete;
    DocumentsAhead& operator=(const DocumentsAhead&) = delete;

    struct Early;

private:
    std::vector<std::pair<std::string, std::shared_ptr<Early>>> early_;
    std::vector<std::thread> threads_;
    std::unique_ptr<CancelLink> link_;
};

// get_json, but the body must have the SHA-256 expected_digest before it is parsed; one that
// has not throws DigestMismatch at once (the same origin would send it again). With an
// expected_size, a body that passes it (the transfer stops there) or falls short of it is a
// failed attempt.
std::optional<json> get_json_checked(const std::string& url, const std::string& expected_digest,
                                     std::uint64_t expected_size = unknown_size);

// One download: the address, the file it lands in, and the checks its body must pass
// (download_file's expected_digest, max_bytes and expected_size). Checks compose onto it.
struct Download {
    std::string url;
    std::string target = {};
    std::string expected_digest = {};  // empty for none
    std::uint64_t max_bytes = unlimited;
    std::uint64_t expected_size = unknown_size;
};

// The lines a download reports on: its bytes as they arrive, and one after each failed attempt.
struct Lines {
    ProgressFn progress;
    LabelFn label;
};

// THE ONE DOWNLOAD GATE. Every download to a file, on every route (installation, integrity
// restore, update entries, descriptor refresh, the updater's file repair), lands through
// download_file, directly or through try_download, or through the same attempt driven ahead
// by FetchAhead (fetch_ahead.h); nothing else writes a downloaded byte to disk. Its contract,
// which every addition to the transfer keeps:
// - The body streams into a new temporary file beside save_path (files::create_beside), created
//   once the answer's status and Content-Length passed, mode 0644 less the umask, so neither
//   group nor others can write it. Missing parent directories are made first (0755).
// - save_path is touched only when the whole body arrived and passed every check: then the
//   temporary file is renamed over it (files::place_file). A link at save_path is replaced,
//   never written through; a directory there fails the attempt when the answer starts.
// - On any failure (status, Content-Length, connection, time limit, a write, an error raised
//   by the progress callback, a digest) the temporary file is removed and save_path stays as
//   it was: nothing, or the old file whole. Only a killed process leaves a temporary file.
// Its checks are the Download's:
// - expected_digest: when not empty, the SHA-256 (lowercase hex) the body must have, computed
//   while it arrives; a body that differs throws DigestMismatch and never lands.
// - max_bytes: a body that grows past it once decoded fails the attempt as it passes it
//   (json_text::max_bytes for a document that will be parsed).
// - expected_size: when known, the body's size once decoded: one that passes it fails the
//   attempt as it passes it, one that ends short of it fails it at its end (before the digest).
// - The disk floor: a write that would leave the target's file system less free than
//   files::download_floor stops the attempt with DiskFull, whatever the route.
// - progress is called after every non-empty piece of at most 8192 bytes with (bytes so far,
//   total): the total is expected_size when it is known (an encoded answer announces its
//   encoded length), else the announced Content-Length, or 0. The same piece structure holds
//   however the body is received.
// One attempt; throws std::runtime_error (or what the progress callback threw) on failure.
// timeout: connect and each wait for data; the policy's download time limit when not given.
void download_file(const Download& download, const ProgressFn& progress = {},
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// download_file of an address into save_path with no checks but the gate's own.
void download_file(const std::string& url, const std::string& save_path, const ProgressFn& progress = {},
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Up to ten attempts of download_file; "Ошибка зарузки! Попытка {n}" to label after each
// failure. A body with another digest than expected_digest answers false at once: no retry,
// no label, no pause (the caller decides whether another origin is worth asking). DiskFull
// escapes at once.
bool try_download(const Download& download, const Lines& lines = {});
bool try_download(const std::string& url, const std::string& path, const ProgressFn& progress = {},
                  const LabelFn& label = {});
// try_download, but a body with another digest than expected_digest throws DigestMismatch
// instead of answering false, for callers that must tell a refused file from a failed one.
bool try_download_checked(const Download& download, const Lines& lines = {});

// One POST of a JSON body (content type application/json); answers the body text whatever
// the status. Throws when the exchange fails, the answer exceeds json_text::max_bytes (the
// transfer stops there) or it nests deeper than json_text::max_depth.
std::string post_json(const std::string& url, const std::string& body);
// The same exchange, but the answer is received and thrown away, whatever its size.
void post_json_discard(const std::string& url, const std::string& body);

}  // namespace network
