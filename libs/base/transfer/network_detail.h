// Inside the transfer layer only: one attempt of download_file on a handle that its caller
// drives (curl_easy_perform, or the fetch-ahead engine's multi handle), so that every route
// lands its files through the same gate, by the same rules.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    FileAttempt(const Download& download, const ProgressFn& progress, std::chrono::milliseconds limit, bool hold,
                Partial* resume = nullptr);
    // Closes the file; removes the temporary file unless it was moved or released.
    ~FileAttempt();
    FileAttempt(const FileAttempt&) = delete;
    FileAttempt& operator=(const FileAttempt&) = delete;

    // Makes the parent directories and sets every option of the transfer on the handle;
    // throws for an address that is not fetched.
    void prepare(CURL* handle);
    // Runs the prepared transfer on the transfer thread (detail::perform), the progress told
    // on the calling thread; answers the code for finish.
    CURLcode perform(CURL* handle);
    // After the transfer ended with code: closes the file, checks the digest and lands the
    // file (unless held); throws what download_file throws.
    void finish(CURLcode code);
    // The held temporary file, now the caller's.
    std::string release_temp();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A transfer handed to the process's transfer thread (perform) and waited for. A download's
// progress, told there piece by piece, is replayed in the same order on the waiting thread,
// so the caller's callback runs where it always did; an error it raises goes back to the
// transfer as if raised there (the next piece fails the attempt), and is kept for the caller.
class Handover {
public:
    // progress: the caller's callback (may be null); it must outlive the handover.
    explicit Handover(const ProgressFn* progress = nullptr);
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // The transfer's side: one piece's counts. On the waiting thread itself (no transfer
    // thread), the callback is called at once. Throws what the callback threw.
    void tell(std::int64_t received, std::int64_t total);
    // The transfer thread's side: the transfer ended (refused: it was not started, the caller
    // runs it itself).
    void end(CURLcode code, bool refused);
    // The caller's side: replays the pieces until the end; answers its code, or nothing when
    // the transfer was refused.
    std::optional<CURLcode> wait();
    // After wait: what the callback threw, if anything.
    std::exception_ptr failure() const { return failure_; }

private:
    const ProgressFn* progress_;
    std::thread::id waiter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces_;
    std::exception_ptr failure_;
    bool done_ = false;
    bool refused_ = false;
    CURLcode code_ = CURLE_OK;
};

// Runs the transfer set up on handle (its address: url) on the process's transfer thread,
// beside the fetch-aheads' transfers and over the same connections (one connection cache,
// HTTP/2 streams side by side), and waits for its end; its callbacks run on that thread
// meanwhile, but the progress told through handover. curl_easy_perform on the calling thread
// where there is no transfer thread.
CURLcode perform(CURL* handle, const std::string& url, Handover* handover = nullptr);

// try_download_checked's loop from attempt `first` on: a digest mismatch throws DigestMismatch,
// a full disk DiskFull.
// resume: what an earlier attempt kept, if anything; it goes when the loop ends.
bool attempts_from(int first, const Download& download, const Lines& lines, Partial resume = {});
// What follows a failed attempt: its label, then the pause.
void failed_attempt(int attempt, const LabelFn& label, const RetryPolicy& policy);

}  // namespace network::detail
