// A download cut after data arrived goes on where it stopped: the next attempt asks for the
// rest with Range and If-Range, appends on a 206 for that range, starts over on anything else,
// and the whole file's digest decides whether it lands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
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

std::vector<std::string> leftovers(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string() != "file.bin")
            out.push_back(entry.path().filename().string());
    return out;
}

// How the server answers the attempt after the cut.
enum class Second {
    honours_range,   // 206 with the rest when If-Range matches
    ignores_range,   // 200 with the whole file
    file_changed,    // the file (and its ETag) changed: If-Range fails, 200 with the new file
    wrong_range,     // 206, but from the start of the file
    weak_validator,  // only a weak ETag: nothing to resume on
};

// A file served with an ETag; the first answer is cut at 90 %.
struct Site {
    Site(std::size_t file_size, Second then) : size(file_size), second(then), old_body(noise(file_size, "a")),
                                                new_body(noise(file_size, "b"))
    {
    }

    std::string current() const { return second == Second::file_changed ? new_body : old_body; }
    std::string etag(int answer) const
    {
        if (second == Second::weak_validator)
            return "W/\"v1\"";
        return second == Second::file_changed && answer > 1 ? "\"v2\"" : "\"v1\"";
    }

    Reply answer(const Request& r)
    {
        const int n = ++answers;
        Reply reply;
        reply.headers.push_back({"Content-Type", "application/octet-stream"});
        reply.headers.push_back({"ETag", etag(n)});
        const std::string& body = n == 1 ? old_body : (second == Second::file_changed ? new_body : old_body);
        const std::string range = r.header("Range");
        std::size_t from = 0;
        if (range.rfind("bytes=", 0) == 0 && range.back() == '-')
            from = std::stoull(range.substr(6, range.size() - 7));
        const bool resumable = second == Second::honours_range || second == Second::wrong_range;
        if (n > 1 && from > 0 && resumable && r.header("If-Range") == etag(n)) {
            if (second == Second::wrong_range)
                from = 0;
            reply.status = 206;
            reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(size - 1) + "/" + std::to_string(size)});
            reply.body = body.substr(from);
        } else {
            reply.body = body;
        }
        if (n == 1)
            reply.cut_after = size * 9 / 10;
        sent += reply.cut_after ? *reply.cut_after : reply.body.size();
        return reply;
    }

    std::size_t size;
    Second second;
    std::string old_body;
    std::string new_body;
    std::atomic<int> answers{0};
    std::atomic<std::size_t> sent{0};
};

class ResumeTest : public ::testing::Test {
protected:
    TempWorkDir dir;
    FastRetries fast{5000ms};
};

}  // namespace

TEST_F(ResumeTest, CutDownloadAsksForTheRestOrStartsOverAndLandsTheRightFile)
{
    constexpr std::size_t mib = 1 << 20;
    struct Case {
        const char* name;
        Second second;
        std::size_t size;
        bool asks_range;       // the second request carries Range and If-Range
        int requests;          // in all
        double most_sent;      // bytes the server sent in all, against the size
    };
    const Case cases[] = {
        {"honoured", Second::honours_range, 4 * mib, true, 2, 1.15},
        {"ignored", Second::ignores_range, 4 * mib, true, 2, 1.95},
        {"changed", Second::file_changed, 4 * mib, true, 2, 1.95},
        {"wrong range", Second::wrong_range, 4 * mib, true, 3, 2.95},
        {"weak validator", Second::weak_validator, 4 * mib, false, 2, 1.95},
        {"small file", Second::honours_range, mib / 2, false, 2, 1.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(c.size, c.second);
        TestServer server([&](const Request& r) { return site.answer(r); });
        fs::remove_all("out");
        std::vector<std::string> labels;
        std::int64_t last = 0;
        const bool ok = network::try_download(
            {server.origin() + "/file.bin", "out/file.bin", sha256_hex(site.current())},
            {[&](std::int64_t r, std::int64_t) { last = r; }, [&](const std::string& text) { labels.push_back(text); }});
        ASSERT_TRUE(ok);
        EXPECT_EQ(files::read_file("out/file.bin"), site.current());
        EXPECT_EQ(last, static_cast<std::int64_t>(c.size));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests));
        EXPECT_FALSE(requests[0].has_header("Range"));
        if (c.asks_range) {
            EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(c.size * 9 / 10) + "-");
            EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
        } else {
            EXPECT_FALSE(requests[1].has_header("Range"));
            EXPECT_FALSE(requests[1].has_header("If-Range"));
        }
        // After a range that was not asked for, the next attempt asks for the whole file.
        if (c.requests > 2) {
            EXPECT_FALSE(requests[2].has_header("Range"));
        }
        EXPECT_LE(static_cast<double>(site.sent), c.most_sent * static_cast<double>(c.size));
        EXPECT_EQ(labels.size(), static_cast<std::size_t>(c.requests - 1));
        EXPECT_TRUE(leftovers("out").empty());
    }
}

// The digest covers the kept bytes too: a rest that does not fit them fails, and nothing lands.
TEST_F(ResumeTest, RestThatDoesNotMatchTheKeptBytesNeverLands)
{
    const std::size_t size = 2 << 20;
    const std::string body = noise(size, "a");
    const std::string other = noise(size, "c");
    std::atomic<int> answers{0};
    TestServer server([&](const Request& r) {
        Reply reply;
        reply.headers.push_back({"ETag", "\"v1\""});
        if (++answers == 1) {
            reply.body = body;
            reply.cut_after = size / 2;
        } else if (!r.header("Range").empty()) {
            // The right range, but bytes of another file: only the whole digest can tell.
            reply.status = 206;
            reply.headers.push_back({"Content-Range", "bytes " + std::to_string(size / 2) + "-" +
                                                          std::to_string(size - 1) + "/" + std::to_string(size)});
            reply.body = other.substr(size / 2);
        } else {
            reply.body = other;
        }
        return reply;
    });
    EXPECT_FALSE(network::try_download({server.origin() + "/file.bin", "out/file.bin", sha256_hex(body)}));
    EXPECT_FALSE(fs::exists("out/file.bin"));
    EXPECT_TRUE(leftovers("out").empty());
    EXPECT_EQ(server.request_count(), 2u);
}

// A first attempt made ahead of the loop keeps its bytes for the loop's second attempt.
TEST_F(ResumeTest, FetchedAheadAttemptKeepsItsBytesForTheLoop)
{
    const std::size_t size = 3 << 20;
    Site site(size, Second::honours_range);
    TestServer server([&](const Request& r) { return site.answer(r); });
    const std::string url = server.origin() + "/file.bin";
    std::vector<std::string> labels;
    {
        network::FetchAhead ahead({{url, "out/file.bin", sha256_hex(site.current())}});
        EXPECT_TRUE(network::try_download_ahead(&ahead, {url, "out/file.bin", sha256_hex(site.current())},
                                                {{}, [&](const std::string& text) { labels.push_back(text); }}));
    }
    EXPECT_EQ(files::read_file("out/file.bin"), site.current());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(size * 9 / 10) + "-");
    EXPECT_LE(static_cast<double>(site.sent), 1.15 * static_cast<double>(size));
    EXPECT_EQ(labels, std::vector<std::string>{"Ошибка зарузки! Попытка 1"});
    EXPECT_TRUE(leftovers("out").empty());
}

// A cut download whose every attempt fails leaves no kept bytes behind.
TEST_F(ResumeTest, KeptBytesGoWhenTheAttemptsRunOut)
{
    network::RetryPolicy policy = network::retry_policy();
    policy.attempts = 3;
    network::set_retry_policy(policy);
    const std::size_t size = 2 << 20;
    const std::string body = noise(size, "a");
    TestServer server([&](const Request&) {
        Reply reply;
        reply.headers.push_back({"ETag", "\"v1\""});
        reply.body = body;
        reply.cut_after = size / 4;
        return reply;
    });
    EXPECT_FALSE(network::try_download({server.origin() + "/file.bin", "out/file.bin", sha256_hex(body)}));
    EXPECT_FALSE(fs::exists("out/file.bin"));
    EXPECT_TRUE(leftovers("out").empty());
}
