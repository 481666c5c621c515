// Inside the transfer layer only: one attempt of download_file on a handle that its caller
// drives (curl_easy_perform, or the fetch-ahead engine's multi handle), so that every route
// lands its files through the same gate, by the same rules.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "network.h"

namespace network::detail {

class FileAttempt {
public:
    // progress (optional) must outlive the attempt. hold: a complete, verified body stays in
    // its temporary file for release_temp instead of being moved over save_path.
    FileAttempt(const std::string& url, const std::string& save_path, const ProgressFn& progress,
                std::chrono::milliseconds limit, const std::string& expected_digest, std::uint64_t max_bytes,
                bool hold, std::uint64_t expected_size = unknown_size);
    // Closes the file; removes the temporary file unless it was moved or released.
    ~FileAttempt();
    FileAttempt(const FileAttempt&) = delete;
    FileAttempt& operator=(const FileAttempt&) = delete;

    // Makes the parent directories and sets every option of the transfer on the handle;
    // throws for an address that is not fetched.
    void prepare(CURL* handle);
    // After the transfer ended with code: closes the file, checks the digest and lands the
    // file (unless held); throws what download_file throws.
    void finish(CURLcode code);
    // The held temporary file, now the caller's.
    std::string release_temp();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// try_download_checked's loop from attempt `first` on: a digest mismatch throws DigestMismatch,
// a full disk DiskFull.
bool attempts_from(int first, const std::string& url, const std::string& path, const ProgressFn& progress,
                   const LabelFn& label, const std::string& expected_digest, std::uint64_t max_bytes,
                   std::uint64_t expected_size = unknown_size);
// What follows a failed attempt: its label, then the pause.
void failed_attempt(int attempt, const LabelFn& label, const RetryPolicy& policy);

}  // namespace network::detail
