// A paused operation: every transfer stops, keeping what arrived, nothing starts until the
// resume, and the loop then finishes with the right files, no attempt counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fetch_ahead.h"
#include "files.h"
#include "network.h"
#include "support/digest.h"
#include "support/noise.h"
#include "support/test_server.h"

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Files of 2 MiB sent in small parts, with an ETag, honouring Range; it counts the answers
// under way and the bytes sent.
struct TrickleSite {
    static constexpr std::size_t size = 2 << 20;
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    std::size_t sent = 0;
    std::vector<std::string> ranges;  // the Range of every request, "" for none

    Reply answer(const Request& r)
    {
        const std::string body = noise(size, r.path);
        Reply reply;
        reply.headers.push_back({"ETag", "\"" + r.path + "\""});
        const std::string range = r.header("Range");
        std::size_t from = 0;
        if (range.rfind("bytes=", 0) == 0 && r.header("If-Range") == "\"" + r.path + "\"")
            from = std::stoull(range.substr(6));
        if (from > 0) {
            reply.status = 206;
            reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(size - 1) + "/" + std::to_string(size)});
        }
        reply.body = body.substr(from);
        reply.part_size = 16384;
        reply.between_parts = 2ms;
        auto last = std::make_shared<std::size_t>(0);
        reply.after_part = [this, last](std::size_t n) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                sent += n - *last;
            }
            *last = n;
            changed.notify_all();
        };
        reply.after_body = [this](std::size_t) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                --active;
            }
            changed.notify_all();
        };
        std::lock_guard<std::mutex> lock(mutex);
        ++active;
        ranges.push_back(range);
        return reply;
    }
};

// The bytes of every file under dir: kept, landed or being written.
std::uintmax_t bytes_in(const std::string& dir)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file(ec))
            total += entry.file_size(ec);
    return total;
}

}  // namespace

TEST(PauseTest, PauseHoldsEveryTransferAndResumeFinishesWithTheRightFiles)
{
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "fetched ahead" : "the loop's own");
        TempWorkDir dir;
        FastRetries fast{10000ms};
        TrickleSite site;
        TestServer server([&](const Request& r) { return site.answer(r); });
        server.set_keep_alive(true);
        std::vector<std::string> names;
        std::vector<network::FetchAhead::Item> plan;
        for (int i = 0; i < 6; ++i) {
            names.push_back("f" + std::to_string(i));
            plan.push_back({server.origin() + "/" + names.back(), "out/" + names.back(),
                            sha256_hex(noise(TrickleSite::size, "/" + names.back()))});
        }
        network::CancelToken token;
        std::vector<std::string> labels;
        std::vector<bool> answers;
        std::thread loop([&] {
            const network::CancelScope scope(token);
            std::unique_ptr<network::FetchAhead> fetch;
            if (ahead)
                fetch = std::make_unique<network::FetchAhead>(plan);
            for (const auto& item : plan)
                answers.push_back(network::try_download_ahead(
                    fetch.get(), {item.url, item.target, item.expected_digest},
                    {{}, [&](const std::string& text) { labels.push_back(text); }}));
        });

        std::unique_lock<std::mutex> lock(site.mutex);
        ASSERT_TRUE(site.changed.wait_for(lock, 20s, [&] { return site.sent >= 512 * 1024; }));
        lock.unlock();
        token.pause();
        lock.lock();
        // Every answer under way ends: the client went from each.
        ASSERT_TRUE(site.changed.wait_for(lock, 20s, [&] { return site.active == 0; }));
        lock.unlock();
        // Held: no byte reaches the disk while the pause lasts (a request made just before it
        // may still be answered, into a connection the client has left).
        const std::uintmax_t kept = bytes_in("out");
        EXPECT_GT(kept, 0u);
        lock.lock();
        EXPECT_FALSE(site.changed.wait_for(lock, 500ms, [&] { return bytes_in("out") != kept; }));
        lock.unlock();
        EXPECT_EQ(bytes_in("out"), kept);
        token.resume();
        loop.join();

        EXPECT_EQ(answers, std::vector<bool>(plan.size(), true));
        EXPECT_TRUE(labels.empty());  // a pause is no failed attempt
        for (const auto& name : names)
            EXPECT_EQ(files::read_file("out/" + name), noise(TrickleSite::size, "/" + name)) << name;
        // What arrived before the pause was asked for no more.
        std::size_t ranged = 0;
        for (const auto& range : site.ranges)
            ranged += range.empty() ? 0 : 1;
        EXPECT_GE(ranged, 1u);
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator("out"))
            entries += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(entries, names.size());  // no temporary file left
    }
}

// A cancel ends a paused operation at once.
TEST(PauseTest, CancelEndsAPause)
{
    TempWorkDir dir;
    FastRetries fast{10000ms};
    TrickleSite site;
    TestServer server([&](const Request& r) { return site.answer(r); });
    network::CancelToken token;
    token.pause();
    bool cancelled = false;
    std::thread loop([&] {
        const network::CancelScope scope(token);
        try {
            network::try_download(server.origin() + "/f0", "out/f0");
        } catch (const network::Cancelled&) {
            cancelled = true;
        }
    });
    token.cancel();
    loop.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(server.request_count(), 0u);
}

// The speed limit holds all of an operation's transfers together, fetched ahead or not: the
// bytes cannot arrive sooner than the limit allows (less its quarter second of credit).
TEST(PauseTest, SpeedLimitHoldsTheWholeOperation)
{
    TempWorkDir dir;
    FastRetries fast{10000ms};
    const std::size_t size = 256 * 1024;
    TestServer server([&](const Request& r) { return Reply::text(200, noise(size, r.path), "application/octet-stream"); });
    server.set_keep_alive(true);
    std::vector<network::FetchAhead::Item> plan;
    for (int i = 0; i < 4; ++i)
        plan.push_back({server.origin() + "/f" + std::to_string(i), "out/f" + std::to_string(i),
                        sha256_hex(noise(size, "/f" + std::to_string(i)))});
    network::CancelToken token;
    const std::uint64_t limit = 512 * 1024;
    token.set_speed_limit(limit);
    const auto start = std::chrono::steady_clock::now();
    {
        const network::CancelScope scope(token);
        network::FetchAhead fetch(plan);
        for (const auto& item : plan)
            EXPECT_TRUE(network::try_download_ahead(&fetch, {item.url, item.target, item.expected_digest}));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, (4.0 * size) / static_cast<double>(limit) - 0.25 - 0.05);
    for (const auto& item : plan)
        EXPECT_EQ(sha256_hex(files::read_file(item.target)), item.expected_digest);
}

TEST(PauseTest, TheTokenCountsEveryByteItsTransfersReceived)
{
    // The loop's own download and those fetched ahead on the transfer thread alike: what the
    // launcher measures an operation's speed by.
    TempWorkDir dir;
    const std::size_t size = 96 * 1024;
    TestServer server([&](const Request& r) { return Reply::text(200, noise(size, r.path), "application/octet-stream"); });
    std::vector<network::FetchAhead::Item> plan;
    for (int i = 0; i < 3; ++i)
        plan.push_back({server.origin() + "/f" + std::to_string(i), "out/f" + std::to_string(i),
                        sha256_hex(noise(size, "/f" + std::to_string(i)))});
    network::CancelToken token;
    EXPECT_EQ(token.received_bytes(), 0u);
    {
        const network::CancelScope scope(token);
        network::FetchAhead fetch(plan);
        for (const auto& item : plan)
            EXPECT_TRUE(network::try_download_ahead(&fetch, item));
        EXPECT_TRUE(network::try_download(server.origin() + "/alone", "out/alone"));
    }
    EXPECT_EQ(token.received_bytes(), 4 * size);
    EXPECT_EQ(network::CancelToken().received_bytes(), 0u) << "each operation its own count";
}
