// Transfer: JSON fetch, file download with bounded retries, the service request core.
// get_json and try_download never throw; download_file and the posts throw std::runtime_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

// JSON answers larger than this once decoded, or nested deeper than json_text::max_depth,
// fail the attempt.
constexpr std::size_t max_json_bytes = 64u * 1024u * 1024u;

// True for an address that starts with http:// or https:// (any case); nothing else is fetched.
bool is_http_url(const std::string& url);

// The address as error messages show it: a user name and password in it become "***".
std::string printable_url(const std::string& url);

// Percent-encodes, as UTF-8, every byte that may not stand in a URL; keeps URL syntax.
std::string encode_url(const std::string& url);

// Up to ten attempts; prints "Ошибка получения файла попытка: {n}" after each failed one.
std::optional<json> get_json(const std::string& url);

// One attempt: streams the body into save_path. Throws on any failure.
// timeout: connect and each wait for data; the policy's download time limit when not given.
void download_file(const std::string& url, const std::string& save_path,
                   const ProgressFn& progress = {},
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Up to ten attempts of download_file; "Ошибка зарузки! Попытка {n}" to label after each failure.
bool try_download(const std::string& url, const std::string& path, const ProgressFn& progress = {},
                  const LabelFn& label = {});

// One POST of a JSON body (content type application/json); answers the body text whatever
// the status. Throws when the exchange fails, the answer exceeds max_json_bytes or it nests
// deeper than json_text::max_depth.
std::string post_json(const std::string& url, const std::string& body);
// The same exchange, but the answer is received and thrown away, whatever its size.
void post_json_discard(const std::string& url, const std::string& body);

}  // namespace network
