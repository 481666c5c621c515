// Digests: of a file, of bytes in memory, and SHA-256 of bytes as they stream past (a download
// being written), so a fetched file need not be read again to be verified; and the pool that
// digests many files at once. compute_file_hash throws std::runtime_error naming the path,
// sha256_hex only when the digest is not available; of Sha256Stream only the constructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace digest {

// Lowercase hexadecimal digest of a file's bytes, read in pieces of 256 KiB.
std::string compute_file_hash(const std::string& file_path, const std::string& algorithm = "sha256");

// Lowercase hexadecimal text of bytes, and the SHA-256 of bytes in memory in that form.
std::string to_hex(const unsigned char* data, std::size_t size);
std::string sha256_hex(std::string_view bytes);

// The digest pool: job(i) for every i below count, on up to max_threads threads at once (this
// one among them, never more than the cores). A job that throws is passed over: the caller
// meets that file again in its own order. Returns when every job is done.
void pool(std::size_t count, std::size_t max_threads, const std::function<void(std::size_t)>& job);

// Feeds every byte, in order, to one SHA-256. The first few MiB are digested on the feeding
// thread; past that a thread of its own digests while the feeder goes on receiving, holding
// at most a few pieces in memory.
class Sha256Stream {
public:
    Sha256Stream();  // throws std::runtime_error when the digest cannot be started
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const char* data, std::size_t size);
    // Lowercase hexadecimal digest of everything fed since construction or the last reset.
    std::string finish();
    // Starts again from no bytes (a new attempt of the same download).
    void reset();

private:
    void stop_worker();
    void work();
    void hand_over();  // the block gathered so far, to the digest's thread

    struct Context;
    std::unique_ptr<Context> context_;
    std::size_t fed_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;
    std::vector<char> pending_;  // bytes for the digest's thread not yet handed over
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace digest
