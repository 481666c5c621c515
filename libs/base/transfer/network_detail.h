// Inside the transfer layer only: one attempt of download_file on a handle that its caller
// drives (curl_easy_perform, or the fetch-ahead engine's multi handle), so that every route
// lands its files through the same gate, by the same rules.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cancel_detail.h"
#include "network.h"

namespace network::detail {

// A transfer that a pause of its operation stopped (FileAttempt::finish, inside get_text):
// the caller waits for the resume and makes the same attempt again.
struct Paused : std::runtime_error {
    Paused() : std::runtime_error("paused") {}
};

// A download cut this late or later keeps what arrived for the next attempt, which asks for
// the rest only.
constexpr std::int64_t min_resume_bytes = 1 << 20;

// What a cut attempt kept for the next one: the bytes that arrived, in their temporary file
// beside the target, and the validator of the answer they came in (a strong ETag, else its
// Last-Modified). Owns the file: it goes with the object unless an attempt took it over.
struct Partial {
    std::string temp_path;
    std::int64_t bytes = 0;
    std::string validator;

    Partial() = default;
    Partial(Partial&& other) noexcept;
    Partial& operator=(Partial&& other) noexcept;
    Partial(const Partial&) = delete;
    Partial& operator=(const Partial&) = delete;
    ~Partial();
    bool empty() const { return temp_path.empty(); }
    void clear();  // removes the file
};

class FileAttempt {
public:
    // progress (optional) must outlive the attempt. hold: a complete, verified body stays in
    // its temporary file for release_temp instead of being moved over save_path.
    // resume (optional, must outlive the attempt): what an earlier attempt kept. The attempt
    // asks for the rest (Range, If-Range on its validator) and appends to it when the answer
    // is a 206 for exactly that range; any other answer starts over and the old bytes go.
    // When the attempt is cut after data arrived (a file of min_resume_bytes or more, with a
    // validator), what it has is left in *resume for the next attempt; else *resume is empty.
    FileAttempt(const std::string& url, const std::string& save_path, const ProgressFn& progress,
                std::chrono::milliseconds limit, const std::string& expected_digest, std::uint64_t max_bytes,
                bool hold, std::uint64_t expected_size = unknown_size, Partial* resume = nullptr);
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
// resume: what an earlier attempt kept, if anything; it goes when the loop ends.
bool attempts_from(int first, const std::string& url, const std::string& path, const ProgressFn& progress,
                   const LabelFn& label, const std::string& expected_digest, std::uint64_t max_bytes,
                   std::uint64_t expected_size = unknown_size, Partial resume = {});
// What follows a failed attempt: its label, then the pause.
void failed_attempt(int attempt, const LabelFn& label, const RetryPolicy& policy);

}  // namespace network::detail
