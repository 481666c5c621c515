// SHA-256 of bytes as they stream past (a download being written), so a fetched file need
// not be read again to be verified. Nothing here throws but the constructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace digest {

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
