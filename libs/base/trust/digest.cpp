#include "digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "files.h"

namespace fs = std::filesystem;

namespace digest {

namespace {

// Below this, a second thread would cost more than it saves.
constexpr std::size_t inline_bytes = 4u * 1024u * 1024u;
constexpr std::size_t max_queued = 8;
constexpr std::size_t block_bytes = 256u * 1024u;
// A file is read in pieces of this size.
constexpr std::size_t read_bytes = 256u * 1024u;

// SHA-256, looked up once. EVP_sha256() and EVP_get_digestbyname() make OpenSSL look the
// implementation up again at every start of a digest, under a lock of its own: with a digest
// per file on every core, the threads queued there. Never freed: digests may run while the
// process ends.
const EVP_MD* sha256_method()
{
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
}

const EVP_MD* method_named(const std::string& algorithm)
{
    if (algorithm == "sha256" || algorithm == "SHA256")
        return sha256_method();
    return EVP_get_digestbyname(algorithm.c_str());
}

}  // namespace

struct Sha256Stream::Context {
    EVP_MD_CTX* ctx = nullptr;
    Context()
    {
        ctx = EVP_MD_CTX_new();
        if (!ctx || EVP_DigestInit_ex(ctx, sha256_method(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            throw std::runtime_error("cannot start the digest sha256");
        }
    }
    ~Context() { EVP_MD_CTX_free(ctx); }
    void restart() { EVP_DigestInit_ex(ctx, sha256_method(), nullptr); }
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
    return to_hex(value, length);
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

std::string compute_file_hash(const std::string& file_path, const std::string& algorithm)
{
    const EVP_MD* md = method_named(algorithm);
    if (!md)
        throw std::runtime_error("unknown digest algorithm: " + algorithm);
    const fs::path path = files::u8path(file_path);
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw std::runtime_error("cannot compute the digest of a directory: " + file_path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(files::open_file(file_path, "rb"), &std::fclose);
    if (!file)
        throw std::runtime_error("cannot open " + file_path + ": " + std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw std::runtime_error("cannot start the digest " + algorithm);
    // Unbuffered stdio: we read in our own pieces, large enough that a small file is one read
    // and a big one costs few calls, on the heap so that a pool thread's stack stays small.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[read_bytes]);  // not zeroed: read over
    for (;;) {
        const std::size_t n = std::fread(buffer.get(), 1, read_bytes, file.get());
        if (n > 0)
            EVP_DigestUpdate(ctx.get(), buffer.get(), n);
        if (n < read_bytes) {
            if (std::ferror(file.get()))
                throw std::runtime_error("cannot read " + file_path + ": " + std::strerror(errno));
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return to_hex(digest, length);
}

std::string to_hex(const unsigned char* data, std::size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = hex[data[i] >> 4];
        text[2 * i + 1] = hex[data[i] & 15];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256_method(), nullptr) != 1)
        throw std::runtime_error("cannot compute a SHA-256 digest");
    return to_hex(digest, length);
}

void pool(std::size_t count, std::size_t max_threads, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                // the job's own caller meets the failure again in its place
            }
        }
    };
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), max_threads, count});
    std::vector<std::thread> workers;
    try {
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back(work);
    } catch (...) {
        // no more threads to be had: the ones started and this one do the rest
    }
    work();
    for (std::thread& t : workers)
        t.join();
}

}  // namespace digest
