#include "digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace digest {

namespace {

// Below this, a second thread would cost more than it saves.
constexpr std::size_t inline_bytes = 4u * 1024u * 1024u;
constexpr std::size_t max_queued = 8;
constexpr std::size_t block_bytes = 256u * 1024u;

}  // namespace

struct Sha256Stream::Context {
    EVP_MD_CTX* ctx = nullptr;
    Context()
    {
        ctx = EVP_MD_CTX_new();
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            throw std::runtime_error("cannot start the digest sha256");
        }
    }
    ~Context() { EVP_MD_CTX_free(ctx); }
    void restart() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}

Sha256Stream::~Sha256Stream()
{
    stop_worker();
}

void Sha256Stream::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        std::vector<char> piece = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        changed_.notify_all();
        EVP_DigestUpdate(context_->ctx, piece.data(), piece.size());
        lock.lock();
    }
}

void Sha256Stream::update(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    fed_ += size;
    if (!worker_.joinable() && fed_ <= inline_bytes) {
        EVP_DigestUpdate(context_->ctx, data, size);
        return;
    }
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { work(); });
        } catch (...) {
            fed_ = 0;  // no thread to be had: stay inline from here on
            EVP_DigestUpdate(context_->ctx, data, size);
            return;
        }
    }
    // Handed over in blocks, so the two threads meet a few times per MiB, not per piece.
    pending_.insert(pending_.end(), data, data + size);
    if (pending_.size() >= block_bytes)
        hand_over();
}

void Sha256Stream::hand_over()
{
    if (pending_.empty())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < max_queued; });
    queue_.push_back(std::move(pending_));
    pending_ = {};
    pending_.reserve(block_bytes);
    lock.unlock();
    changed_.notify_all();
}

void Sha256Stream::stop_worker()
{
    if (!worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
    closing_ = false;
}

std::string Sha256Stream::finish()
{
    if (worker_.joinable())
        hand_over();
    stop_worker();
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, value, &length);
    context_->restart();
    fed_ = 0;
    static const char hex[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = hex[value[i] >> 4];
        text[2 * i + 1] = hex[value[i] & 15];
    }
    return text;
}

void Sha256Stream::reset()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    pending_.clear();
    stop_worker();
    context_->restart();
    fed_ = 0;
}

}  // namespace digest
