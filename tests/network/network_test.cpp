#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "digest.h"
#include "json_text.h"
#include "messages.h"
#include "network.h"
#include "process.h"
#include "support/digest.h"
#include "support/expect_error.h"
#include "support/held_body.h"
#include "support/noise.h"
#include "support/platform.h"
#include "support/test_server.h"
#include "support/tls_server.h"
#include "tarvikapi/config.h"

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct ProgressCall {
    std::int64_t received;
    std::int64_t total;
};

std::string ten_lines(const std::string& prefix)
{
    std::string out;
    for (int n = 1; n <= 10; ++n)
        out += prefix + std::to_string(n) + "\n";
    return out;
}

void write(const std::string& path, const std::string& content)
{
    files::write_file_atomic(path, content);
}

// Restores the policy a test changes beyond what FastRetries sets.
class PolicyGuard {
public:
    PolicyGuard() : saved_(network::retry_policy()) {}
    ~PolicyGuard() { network::set_retry_policy(saved_); }
    void change(const std::function<void(network::RetryPolicy&)>& edit)
    {
        network::RetryPolicy p = network::retry_policy();
        edit(p);
        network::set_retry_policy(p);
    }

private:
    network::RetryPolicy saved_;
};

class Network : public ::testing::Test {
protected:
    TempWorkDir dir;
    FastRetries fast{1500ms};
    PolicyGuard policy;
};

}  // namespace

// --- download addresses -----------------------------------------------------------------

TEST_F(Network, DownloadAddressesCarryTheirPathEscapedAndTheServiceReadsItBack)
{
    struct Case {
        std::string path;
        std::string target;  // as the server receives it
    } cases[] = {
        {"a b.txt", "/download/42?file=a%20b.txt"},
        {"Моды/мод.jar", "/download/42?file=%D0%9C%D0%BE%D0%B4%D1%8B/%D0%BC%D0%BE%D0%B4.jar"},
        {"mods/a&b.jar", "/download/42?file=mods/a%26b.jar"},
        {"net/fabricmc/tiny-mappings-parser/0.3.0+build.17/x.jar",
         "/download/42?file=net/fabricmc/tiny-mappings-parser/0.3.0%2Bbuild.17/x.jar"},
        {"a#b.txt", "/download/42?file=a%23b.txt"},
        {"x\"<>\\^`{|}.txt", "/download/42?file=x%22%3C%3E%5C%5E%60%7B%7C%7D.txt"},
        {"a%20b", "/download/42?file=a%2520b"},
        {"k=v;w?.txt", "/download/42?file=k%3Dv%3Bw%3F.txt"},
        {"-._~/Az09", "/download/42?file=-._~/Az09"},
    };
    TestServer server([](const Request&) { return Reply::json(200, "{}"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = tarvikapi::download_url(server.origin(), "42", c.path);
        EXPECT_EQ(url, server.origin() + c.target);
        server.clear_requests();
        network::download_file(url, "out.bin");
        ASSERT_TRUE(network::get_json(url).has_value());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const Request& r : requests) {
            EXPECT_EQ(r.target, c.target);
            EXPECT_EQ(r.query_value("file"), c.path);
        }
    }
}

TEST_F(Network, OnlyHttpAndHttpsAddressesAreFetched)
{
    write("secret.txt", "do not copy");
    const std::string refused[] = {"file:///etc/passwd", "FILE://secret.txt", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                                   "127.0.0.1/x", ""};
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        try {
            network::download_file(url, "got/out.txt");
            ADD_FAILURE() << "download_file accepted " << url;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("http"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists("got/out.txt"));
        CaptureStdout out;
        EXPECT_FALSE(network::get_json(url).has_value());
        EXPECT_EQ(out.finish(), ten_lines("Ошибка получения файла попытка: "));
    }
    EXPECT_TRUE(network::is_http_url("HTTPS://Example.org"));
}

// --- get_json -------------------------------------------------------------------------------

TEST_F(Network, GetJsonTakesAnyStatusWhoseBodyParses)
{
    TestServer server([](const Request&) {
        Reply r = Reply::json(404, R"({"error": "нет", "n": 1})");
        r.gzip = true;  // handed over decoded
        return r;
    });
    CaptureStdout out;
    const auto doc = network::get_json(server.origin() + "/missing");
    EXPECT_EQ(out.finish(), "");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["error"], "нет");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].has_header("User-Agent"));  // no header of our own
}

TEST_F(Network, GetJsonGivesUpAfterTenAttemptsWithOneLineEach)
{
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"html", Reply::text(200, "<html><body>oops</body></html>", "text/html")},
        {"empty", Reply::text(200, "")},
        {"cut", [] {
             Reply r = Reply::json(200, R"({"a": "0123456789"})");
             r.cut_after = 5;
             return r;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server([&](const Request&) { return c.reply; });
        CaptureStdout out;
        EXPECT_FALSE(network::get_json(server.origin() + "/doc.json").has_value());
        EXPECT_EQ(out.finish(), ten_lines("Ошибка получения файла попытка: "));
        EXPECT_EQ(server.request_count(), 10u);
    }
}

TEST_F(Network, GetJsonFollowsRedirectsAndStopsOnLoops)
{
    TestServer server([](const Request& r) {
        if (r.path == "/old")
            return Reply::redirect("/new");
        if (r.path == "/loop")
            return Reply::redirect("/loop");
        return Reply::json(200, R"([1, 2])");
    });
    auto doc = network::get_json(server.origin() + "/old");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(*doc, network::json::parse("[1, 2]"));

    policy.change([](network::RetryPolicy& p) { p.attempts = 1; });
    server.clear_requests();
    CaptureStdout out;
    EXPECT_FALSE(network::get_json(server.origin() + "/loop").has_value());
    EXPECT_EQ(out.finish(), messages::failed_document_attempt(1) + "\n");
    EXPECT_GE(server.request_count(), 2u);
    EXPECT_LE(server.request_count(), 32u);
}

TEST_F(Network, GetJsonRefusesAnswersOverTheCap)
{
    policy.change([](network::RetryPolicy& p) { p.attempts = 1; });
    const std::string big = "\"" + std::string(json_text::max_bytes - 1, 'a') + "\"";  // cap + 1 bytes
    const std::string fits = "\"" + std::string(json_text::max_bytes - 2, 'a') + "\"";  // the cap itself
    TestServer server([&](const Request& r) { return Reply::json(200, r.path == "/big" ? big : fits); });
    CaptureStdout out;
    EXPECT_FALSE(network::get_json(server.origin() + "/big").has_value());
    EXPECT_EQ(out.finish(), messages::failed_document_attempt(1) + "\n");
    EXPECT_TRUE(network::get_json(server.origin() + "/fits").has_value());
}

TEST_F(Network, GetJsonStallLongerThanTheLimitFailsTheAttempt)
{
    policy.change([](network::RetryPolicy& p) {
        p.attempts = 1;
        p.stall_timeout = 300ms;
    });
    // The body comes only once the attempt has ended (or after a minute, when a document
    // that waited that long would parse and fail the test).
    HeldBodies held;
    TestServer server([&](const Request&) { return held.hold(Reply::json(200, "{}")); });
    CaptureStdout out;
    EXPECT_FALSE(network::get_json(server.origin() + "/slow").has_value());
    held.release();
    EXPECT_EQ(out.finish(), messages::failed_document_attempt(1) + "\n");
}

// --- download_file ------------------------------------------------------------------------

TEST_F(Network, DownloadSendsOneUserAgentAndStreamsPiecesOfAtMost8192)
{
    const std::string body = noise(100000);
    TestServer server([&](const Request&) { return Reply::text(200, body, "application/octet-stream"); });
    std::vector<ProgressCall> calls;
    network::download_file(server.origin() + "/f.bin", "a/b/c/f.bin",
                           [&](std::int64_t r, std::int64_t t) { calls.push_back({r, t}); });
    EXPECT_EQ(files::read_file("a/b/c/f.bin"), body);
    ASSERT_FALSE(calls.empty());
    std::int64_t previous = 0;
    for (const ProgressCall& c : calls) {
        EXPECT_GT(c.received, previous);
        EXPECT_LE(c.received - previous, 8192);
        EXPECT_EQ(c.total, 100000);
        previous = c.received;
    }
    EXPECT_EQ(previous, 100000);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
    int agents = 0;
    for (const auto& [name, value] : requests[0].headers)
        agents += name == "User-Agent";
    EXPECT_EQ(agents, 1);
}

TEST_F(Network, DownloadFailsBeforeTouchingTheTarget)
{
    struct Case {
        const char* name;
        Reply reply;
        std::string failure;
    } cases[] = {
        {"404 with a body", Reply::text(404, "not here"), "the server answered HTTP 404"},
        {"404 empty", Reply::text(404, ""), "the server answered HTTP 404"},
        {"400", Reply::text(400, "bad"), "the server answered HTTP 400"},
        {"599", Reply::text(599, "odd"), "the server answered HTTP 599"},
        {"500 gzip", [] {
             Reply r = Reply::text(500, std::string(5000, 'e'));
             r.gzip = true;
             return r;
         }(), "the server answered HTTP 500"},
        {"Content-Length rubbish", [] {
             Reply r = Reply::text(200, "hello");
             r.length = Reply::Length::custom;
             r.content_length = "abc";
             return r;
         }(), "Weird server reply: Invalid Content-Length: value"},  // curl's own check
        {"Content-Length with a tail", [] {
             Reply r = Reply::text(200, "hello world!");
             r.length = Reply::Length::custom;
             r.content_length = "12abc";
             return r;
         }(), "the Content-Length \"12abc\" is not a whole number"},
        {"Content-Length negative", [] {
             Reply r = Reply::text(200, "hello");
             r.length = Reply::Length::custom;
             r.content_length = "-5";
             return r;
         }(), "Weird server reply: Invalid Content-Length: value"},
        {"Content-Length fraction", [] {
             Reply r = Reply::text(200, "");
             r.length = Reply::Length::custom;
             r.content_length = "0.0";
             return r;
         }(), "the Content-Length \"0.0\" is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server([&](const Request&) { return c.reply; });
        fs::remove_all("d");
        const std::string failure = c.failure + " (" + server.origin() + "/x)";
        EXPECT_THROW_MSG(network::download_file(server.origin() + "/x", "d/e/new.txt"), std::runtime_error, failure);
        EXPECT_TRUE(fs::is_directory("d/e"));  // the parents are made first
        EXPECT_FALSE(fs::exists("d/e/new.txt"));
        write("d/e/old.txt", "keep me");
        EXPECT_THROW_MSG(network::download_file(server.origin() + "/x", "d/e/old.txt"), std::runtime_error, failure);
        EXPECT_EQ(files::read_file("d/e/old.txt"), "keep me");
    }
}

TEST_F(Network, DownloadWithoutContentLengthReportsTotalZero)
{
    Reply reply = Reply::text(200, noise(20000));
    reply.length = Reply::Length::none;
    TestServer server([&](const Request&) { return reply; });
    std::vector<ProgressCall> calls;
    network::download_file(server.origin() + "/x", "x.bin", [&](std::int64_t r, std::int64_t t) { calls.push_back({r, t}); });
    EXPECT_EQ(files::read_file("x.bin"), reply.body);
    ASSERT_FALSE(calls.empty());
    for (const ProgressCall& c : calls)
        EXPECT_EQ(c.total, 0);
    EXPECT_EQ(calls.back().received, 20000);
}

TEST_F(Network, GzipBodyLandsDecodedWithTheAnnouncedTotal)
{
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body += "line " + std::to_string(i) + " of a very compressible text\n";
    Reply reply = Reply::text(200, body);
    reply.gzip = true;
    const std::int64_t announced = static_cast<std::int64_t>(gzip_compress(body).size());
    TestServer server([&](const Request&) { return reply; });
    std::vector<ProgressCall> calls;
    network::download_file(server.origin() + "/x", "x.txt", [&](std::int64_t r, std::int64_t t) { calls.push_back({r, t}); });
    EXPECT_EQ(files::read_file("x.txt"), body);
    ASSERT_FALSE(calls.empty());
    std::int64_t previous = 0;
    for (const ProgressCall& c : calls) {
        EXPECT_EQ(c.total, announced);
        EXPECT_LE(c.received - previous, 8192);
        previous = c.received;
    }
    EXPECT_EQ(previous, static_cast<std::int64_t>(body.size()));
    EXPECT_GT(previous, announced);

    // With the size a signed index lists, the reports go by it: the file's length, not the
    // encoded one.
    calls.clear();
    network::download_file({server.origin() + "/x", "y.txt", {}, network::unlimited, body.size()},
                           [&](std::int64_t r, std::int64_t t) { calls.push_back({r, t}); });
    ASSERT_FALSE(calls.empty());
    for (const ProgressCall& c : calls)
        EXPECT_EQ(c.total, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(calls.back().received, static_cast<std::int64_t>(body.size()));
}

TEST_F(Network, EmptyBodyGivesAnEmptyFileAndNoProgress)
{
    TestServer server([](const Request&) { return Reply::text(200, ""); });
    write("old.txt", "old content");
    int calls = 0;
    network::download_file(server.origin() + "/x", "old.txt", [&](std::int64_t, std::int64_t) { ++calls; });
    network::download_file(server.origin() + "/x", "new.txt", [&](std::int64_t, std::int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::is_regular_file("old.txt"));
    EXPECT_EQ(fs::file_size("old.txt"), 0u);
    EXPECT_TRUE(fs::is_regular_file("new.txt"));
    EXPECT_EQ(fs::file_size("new.txt"), 0u);
}

TEST_F(Network, TargetWithoutDirectoryPartLandsInTheWorkingDirectory)
{
    TestServer server([](const Request&) { return Reply::text(200, "here"); });
    network::download_file(server.origin() + "/x", "plain.txt");
    EXPECT_EQ(files::read_file(dir.path() + "/plain.txt"), "here");
}

// Names in the directory, for seeing that no temporary file stays behind.
std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Network, CutConnectionLeavesTheTargetAsItWasAndTheNextAttemptStartsAgain)
{
    const std::string body = noise(50000);
    int served = 0;
    TestServer server([&](const Request&) {
        Reply r = Reply::text(200, body, "application/octet-stream");
        if (served++ < 2)
            r.cut_after = 20000;
        return r;
    });
    fs::create_directory("d");
    // curl's own words for a body that ended before its Content-Length.
    const std::string cut = "Transferred a partial file: transfer closed with 30000 bytes remaining to read";
    EXPECT_THROW_MSG(network::download_file(server.origin() + "/x", "d/f.bin"), std::runtime_error, cut);
    EXPECT_EQ(names_in("d"), std::vector<std::string>{});
    write("d/old.bin", "the old file");
    EXPECT_THROW_MSG(network::download_file(server.origin() + "/x", "d/old.bin"), std::runtime_error, cut);
    EXPECT_EQ(files::read_file("d/old.bin"), "the old file");
    EXPECT_EQ(names_in("d"), std::vector<std::string>{"old.bin"});

    served = 1;  // one more cut, then the whole body
    std::vector<ProgressCall> calls;
    std::vector<std::string> labels;
    EXPECT_TRUE(network::try_download(server.origin() + "/x", "g.bin",
                                      [&](std::int64_t r, std::int64_t t) { calls.push_back({r, t}); },
                                      [&](const std::string& text) { labels.push_back(text); }));
    EXPECT_EQ(files::read_file("g.bin"), body);
    EXPECT_EQ(labels, std::vector<std::string>{messages::failed_download_attempt(1)});
    // The count starts from the first byte again on the second attempt.
    std::size_t restarts = 0;
    for (std::size_t i = 1; i < calls.size(); ++i)
        restarts += calls[i].received < calls[i - 1].received;
    EXPECT_EQ(restarts, 1u);
    EXPECT_EQ(calls.back().received, 50000);
}

TEST_F(Network, RedirectsAreFollowedAndLoopsStop)
{
    TestServer server([](const Request& r) {
        if (r.path == "/old") {
            Reply moved = Reply::redirect("/new", 301);
            moved.body = "the redirect's own body";
            return moved;
        }
        if (r.path == "/loop")
            return Reply::redirect("/loop");
        return Reply::text(200, "the real file");
    });
    network::download_file(server.origin() + "/old", "f.txt");
    EXPECT_EQ(files::read_file("f.txt"), "the real file");

    server.clear_requests();
    EXPECT_THROW_MSG(network::download_file(server.origin() + "/loop", "loop.txt"), std::runtime_error,
                     "Number of redirects hit maximum amount: Maximum (30) redirects followed");
    EXPECT_GE(server.request_count(), 2u);
    EXPECT_LE(server.request_count(), 32u);
}

TEST_F(Network, StallLongerThanTheLimitFailsTheAttempt)
{
    HeldBodies held;  // the body only once the attempt has ended (or after a minute)
    TestServer server([&](const Request&) { return held.hold(Reply::text(200, "late")); });
    EXPECT_THROW_MSG(network::download_file(server.origin() + "/slow", "slow.txt", {}, 300ms), std::runtime_error,
                     "no data within the time limit (" + server.origin() + "/slow)");
    held.release();
    EXPECT_FALSE(held.waited_out()) << "the attempt waited for the body";
    EXPECT_FALSE(fs::exists("slow.txt"));
}

TEST_F(Network, SlowButSteadyBodyIsNoStall)
{
    // The limit holds for each wait, not for the whole transfer; above 1 KiB/s (here about
    // 6 KiB/s) no window of the limit's length is too slow.
    const std::string body(6 * 1024, 's');
    TestServer server([&](const Request&) {
        Reply r = Reply::text(200, body);
        r.stall_after_headers = 150ms;
        r.part_size = 1024;
        r.between_parts = 150ms;  // 900 ms in all, no single wait near the limit
        return r;
    });
    network::download_file(server.origin() + "/x", "x.txt", {}, 400ms);
    EXPECT_EQ(files::read_file("x.txt"), body);
}

// A head, one small piece of body a moment later, then silence: the answer stopped, and the
// error says so, however the head and the piece fall against the speed window.
TEST_F(Network, SilenceAfterTheFirstBytesIsAStallNotASlowTransfer)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TestServer server([&](const Request&) {
        Reply r = Reply::text(200, std::string(32, 'p'));
        r.stall_after_headers = 100ms;
        r.part_size = 16;
        r.after_part = [released](std::size_t sent) {
            if (sent == 16)
                released.wait_for(10s);
        };
        return r;
    });
    const std::string url = server.origin() + "/x";
    try {
        network::download_file(url, "x.txt", {}, 400ms);
        ADD_FAILURE() << "the stopped answer was downloaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no data within the time limit (" + url + ")");
    }
    release.set_value();
    EXPECT_FALSE(fs::exists("x.txt"));
}

// A server that sends a byte every 1.5 s never lets the 2-second stall limit pass, but
// averages far below 1 KiB/s over the 2-second window: every operation's attempt fails as
// a stall does, with the retry policy's own lines and labels.
TEST_F(Network, ADripBelowOneKibPerSecondFailsTheAttempt)
{
    policy.change([](network::RetryPolicy& p) {
        p.attempts = 2;
        p.download_timeout = p.stall_timeout = 2000ms;
    });
    TestServer server([](const Request&) {
        Reply r = Reply::json(200, "{\"drip\": \"" + std::string(100, 'd') + "\"}");
        r.part_size = 1;
        r.between_parts = 1500ms;
        return r;
    });
    const std::string url = server.origin() + "/drip";
    const std::string slow = "less than 1 KiB/s over 2 s (" + url + ")";
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    try {
        network::download_file(url, "drip.json");
        ADD_FAILURE() << "the drip was downloaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), slow);
    }
    EXPECT_FALSE(fs::exists("drip.json"));
    try {
        network::post_json(url, "{}");
        ADD_FAILURE() << "the drip was posted to";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), slow);
    }
    EXPECT_LT(Clock::now() - start, 60s);  // two windows and a little, not 150 s of drip each

    start = Clock::now();
    std::vector<std::string> labels;
    CaptureStdout out;
    EXPECT_FALSE(network::get_json(url).has_value());
    EXPECT_FALSE(network::try_download(url, "drip.json", {}, [&](const std::string& t) { labels.push_back(t); }));
    EXPECT_EQ(out.finish(), messages::failed_document_attempt(1) + "\n" + messages::failed_document_attempt(2) + "\n");
    EXPECT_EQ(labels,
              (std::vector<std::string>{messages::failed_download_attempt(1), messages::failed_download_attempt(2)}));
    EXPECT_LT(Clock::now() - start, 120s);  // not 150 s of drip an attempt
}

TEST_F(Network, ProgressCallbackErrorEscapesAndLeavesTheTargetAsItWas)
{
    const std::string body = noise(200000);
    TestServer server([&](const Request&) { return Reply::text(200, body, "application/octet-stream"); });
    struct Stop : std::logic_error {
        using std::logic_error::logic_error;
    };
    fs::create_directory("d");
    write("d/p.bin", "old");
    std::int64_t reported = 0;
    EXPECT_THROW(network::download_file(server.origin() + "/x", "d/p.bin",
                                        [&](std::int64_t r, std::int64_t) {
                                            if (r >= 20000) {
                                                reported = r;
                                                throw Stop("enough");
                                            }
                                        }),
                 Stop);
    ASSERT_GE(reported, 20000);
    EXPECT_EQ(files::read_file("d/p.bin"), "old");
    EXPECT_EQ(names_in("d"), std::vector<std::string>{"p.bin"});
}

TEST_F(Network, ExpectedDigestLandsOnlyTheRightBodyAndIsNotRetried)
{
    TestServer server([](const Request&) { return Reply::text(200, "the body"); });
    const std::string digest_of_body = [] {
        files::write_file_atomic("probe", "the body");
        const std::string d = digest::compute_file_hash("probe");
        fs::remove("probe");
        return d;
    }();
    fs::create_directory("d");
    write("d/f.txt", "old");
    std::vector<std::string> labels;
    const auto label = [&](const std::string& text) { labels.push_back(text); };
    EXPECT_FALSE(network::try_download({server.origin() + "/x", "d/f.txt", std::string(64, '0')}, {{}, label}));
    EXPECT_EQ(server.request_count(), 1u);  // the same origin would answer the same bytes
    EXPECT_TRUE(labels.empty());
    EXPECT_EQ(files::read_file("d/f.txt"), "old");
    EXPECT_THROW_MSG(network::download_file({server.origin() + "/x", "d/f.txt", std::string(64, '0')}),
                     network::DigestMismatch,
                     "the file from " + server.origin() + "/x has the digest " + digest_of_body + ", not " + std::string(64, '0'));
    EXPECT_EQ(names_in("d"), std::vector<std::string>{"f.txt"});

    EXPECT_TRUE(network::try_download({server.origin() + "/x", "d/f.txt", digest_of_body}, {{}, label}));
    EXPECT_EQ(files::read_file("d/f.txt"), "the body");
    EXPECT_EQ(names_in("d"), std::vector<std::string>{"f.txt"});
}

TEST_F(Network, DownloadReplacesALinkAtTheTargetAndNeverWritesThroughIt)
{
    TARVIK_POSIX_ONLY("symbolic links");
    TestServer server([](const Request&) { return Reply::text(200, "downloaded"); });
    fs::create_directories("outside");
    write("outside/victim.txt", "safe");
    fs::create_directories("d");
    fs::create_symlink(fs::absolute("outside/victim.txt"), "d/link.txt");
    fs::create_symlink(fs::absolute("outside/none.txt"), "d/dangling.txt");
    for (const char* target : {"d/link.txt", "d/dangling.txt"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(network::try_download(server.origin() + "/x", target));
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
        EXPECT_EQ(files::read_file(target), "downloaded");
    }
    EXPECT_EQ(files::read_file("outside/victim.txt"), "safe");
    EXPECT_FALSE(fs::exists("outside/none.txt"));
}

TEST_F(Network, TargetWithANameNearTheLimitStillLands)
{
    TestServer server([](const Request&) { return Reply::text(200, "long"); });
    fs::create_directory("d");
    const std::string name = "d/" + std::string(250, 'n');
    ASSERT_TRUE(network::try_download(server.origin() + "/x", name));
    EXPECT_EQ(files::read_file(name), "long");
    EXPECT_EQ(names_in("d"), std::vector<std::string>{std::string(250, 'n')});
}

TEST_F(Network, DownloadsAreNeverWritableByGroupOrOthers)
{
    TARVIK_POSIX_ONLY("mode bits");
    TestServer server([](const Request&) { return Reply::text(200, "x"); });
    const auto saved = ::umask(0);
    network::download_file(server.origin() + "/x", "new/dir/f.txt");
    ::umask(saved);
    EXPECT_EQ(fs::status("new/dir/f.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const char* made : {"new", "new/dir"})
        EXPECT_EQ(fs::status(made).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
            << made;
}

TEST_F(Network, UnreachableServerAndUnwritableTarget)
{
    int closed_port;
    {
        TestServer gone;
        closed_port = gone.port();
    }
    EXPECT_THROW_MSG(network::download_file("http://127.0.0.1:" + std::to_string(closed_port) + "/x", "x.txt"),
                     std::runtime_error, "Couldn't connect to server");
    EXPECT_FALSE(fs::exists("x.txt"));

    TestServer server([](const Request&) { return Reply::text(200, "data"); });
    fs::create_directory("a_directory");
    EXPECT_THROW_MSG(network::download_file(server.origin() + "/x", "a_directory"), std::runtime_error,
                     "cannot write a_directory: it is a directory (" + server.origin() + "/x)");
    write("blocker", "a file where a directory should be");
    EXPECT_THROW_MSG(network::download_file(server.origin() + "/x", "blocker/x.txt"), std::runtime_error,
                     "cannot write blocker/x.txt: ");
}

// --- try_download ---------------------------------------------------------------------------

TEST_F(Network, TryDownloadReportsEveryFailedAttemptInOrder)
{
    TestServer server([](const Request&) { return Reply::text(503, "busy"); });
    std::vector<std::string> labels;
    CaptureStdout out;
    EXPECT_FALSE(network::try_download(server.origin() + "/x", "t/x.txt", {},
                                       [&](const std::string& text) { labels.push_back(text); }));
    EXPECT_FALSE(network::try_download(server.origin() + "/x", "t/x.txt"));  // silently
    EXPECT_EQ(out.finish(), "");
    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n)
        expected.push_back(messages::failed_download_attempt(n));
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(server.request_count(), 20u);
    EXPECT_FALSE(fs::exists("t/x.txt"));
}

TEST_F(Network, TryDownloadStopsAtTheFirstSuccess)
{
    int served = 0;
    TestServer server([&](const Request&) { return ++served < 3 ? Reply::text(500, "no") : Reply::text(200, "yes"); });
    std::vector<std::string> labels;
    EXPECT_TRUE(network::try_download(server.origin() + "/x", "x.txt", {},
                                      [&](const std::string& text) { labels.push_back(text); }));
    EXPECT_EQ(labels,
              (std::vector<std::string>{messages::failed_download_attempt(1), messages::failed_download_attempt(2)}));
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(files::read_file("x.txt"), "yes");
}

TEST_F(Network, PauseFollowsEveryFailedAttemptAndNoSuccess)
{
    TestServer server([](const Request& r) {
        return r.path == "/ok" ? Reply::json(200, "{}") : Reply::text(404, "<html>");
    });
    policy.change([](network::RetryPolicy& p) { p.pause = 50ms; });
    auto timed = [](const std::function<void()>& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::steady_clock::now() - start;
    };
    CaptureStdout out;
    EXPECT_GE(timed([&] { EXPECT_FALSE(network::try_download(server.origin() + "/bad", "x")); }), 500ms);
    EXPECT_GE(timed([&] { EXPECT_FALSE(network::get_json(server.origin() + "/bad").has_value()); }), 500ms);
    out.finish();

    // A success comes back without waiting out a pause.
    policy.change([](network::RetryPolicy& p) { p.pause = 5000ms; });
    EXPECT_LT(timed([&] { EXPECT_TRUE(network::try_download(server.origin() + "/ok", "ok.json")); }), 4000ms);
    EXPECT_LT(timed([&] { EXPECT_TRUE(network::get_json(server.origin() + "/ok").has_value()); }), 4000ms);
}

// A cancel of the thread's token ends a retry pause at once, with Cancelled and no further
// attempt; once cancelled, nothing starts at all.
TEST_F(Network, CancelEndsTheRetryPauseAndStartsNothingMore)
{
    std::mutex mutex;
    std::condition_variable seen;
    int requests = 0;
    TestServer server([&](const Request&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests;
        seen.notify_all();
        return Reply::text(404, "<html>");
    });
    policy.change([](network::RetryPolicy& p) { p.pause = 60s; });
    const std::vector<std::pair<std::string, std::function<void()>>> routes = {
        {"try_download", [&] { network::try_download(server.origin() + "/f", "f"); }},
        {"get_json", [&] { network::get_json(server.origin() + "/f"); }},
    };
    CaptureStdout out;
    for (const auto& [name, route] : routes) {
        SCOPED_TRACE(name);
        requests = 0;
        network::CancelToken token;
        auto run = std::async(std::launch::async, [&, route = route] {
            const network::CancelScope scope(token);
            try {
                route();
            } catch (const network::Cancelled&) {
                return true;
            }
            return false;
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(seen.wait_for(lock, 10s, [&] { return requests == 1; }));
        }
        token.cancel();
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready);  // not the 60 s pause
        EXPECT_TRUE(run.get());
        const network::CancelScope scope(token);
        EXPECT_THROW(route(), network::Cancelled);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(requests, 1);
    }
    out.finish();
    EXPECT_FALSE(fs::exists("f"));
}

TEST_F(Network, FailingLabelCallbackDoesNotStopTheRetries)
{
    TestServer server([](const Request&) { return Reply::text(404, ""); });
    int calls = 0;
    EXPECT_FALSE(network::try_download(server.origin() + "/x", "x", {}, [&](const std::string&) {
        ++calls;
        throw std::runtime_error("label broke");
    }));
    EXPECT_EQ(calls, 10);
}

// --- TLS ------------------------------------------------------------------------------------

TEST_F(Network, SelfSignedCertificateNeedsTheCaBundle)
{
    TlsServer server([](const Request&) { return Reply::json(200, R"({"ok": true})"); });
    struct ResetBundle {
        ~ResetBundle() { network::set_ca_bundle(""); }
    } reset;
    policy.change([](network::RetryPolicy& p) { p.attempts = 1; });

    network::set_ca_bundle("");
    try {
        network::download_file(server.origin() + "/f", "f.json");
        ADD_FAILURE() << "an unverified certificate was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists("f.json"));
    CaptureStdout out;
    EXPECT_FALSE(network::get_json(server.origin() + "/doc").has_value());
    EXPECT_EQ(out.finish(), messages::failed_document_attempt(1) + "\n");
    EXPECT_TRUE(server.requests().empty());

    network::set_ca_bundle(server.certificate_path());
    network::download_file(server.origin() + "/f", "f.json");
    EXPECT_EQ(files::read_file("f.json"), R"({"ok": true})");
    const auto doc = network::get_json(server.origin() + "/doc");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["ok"], true);
    EXPECT_EQ(network::post_json(server.origin() + "/api", "{}"), R"({"ok": true})");
    EXPECT_EQ(server.requests().size(), 3u);

}

// --- post_json ------------------------------------------------------------------------------

TEST_F(Network, PostSendsTheBodyAsIsAndAnswersWhateverStatus)
{
    TestServer server([](const Request&) { return Reply::text(500, "{\"code\": 0}"); });
    const std::string body = "{\"api\": \"k\", \"x\": \"\\u00e9\"}";
    EXPECT_EQ(network::post_json(server.origin() + "/api", body), "{\"code\": 0}");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
    EXPECT_FALSE(requests[0].has_header("Expect"));
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
}

TEST_F(Network, PostFailuresEscape)
{
    int closed_port;
    {
        TestServer gone;
        closed_port = gone.port();
    }
    EXPECT_THROW_MSG(network::post_json("http://127.0.0.1:" + std::to_string(closed_port) + "/api", "{}"),
                     std::runtime_error, "Couldn't connect to server");
    EXPECT_THROW_MSG(network::post_json("file:///etc/passwd", "{}"), std::runtime_error,
                     "refused the address file:///etc/passwd: only http:// and https:// addresses are fetched");
    const std::string big(json_text::max_bytes + 1, ' ');
    TestServer server([&](const Request&) { return Reply::json(200, big); });
    EXPECT_THROW_MSG(network::post_json(server.origin() + "/api", "{}"), std::runtime_error,
                     "the answer is larger than 16 MiB (" + server.origin() + "/api)");
    network::post_json_discard(server.origin() + "/api", "{}");  // an answer not read has no cap
}

// --- digests while receiving -----------------------------------------------------------------

// The digest is taken from the bytes as they arrive: right whatever the body's size (past the
// point where a thread of its own takes over), encoding or emptiness, and started afresh by
// every attempt, so attempts cut short before do not spoil the one that completes.
TEST_F(Network, DigestWhileReceivingMatchesWhatLands)
{
    const std::string big = noise(9 * 1024 * 1024 + 123);
    const std::string small = noise(30000);
    int cut_next = 0;
    TestServer server([&](const Request& r) {
        Reply reply = Reply::text(200, r.path == "/big" ? big : r.path == "/empty" ? std::string() : small,
                                  "application/octet-stream");
        reply.gzip = r.path == "/gzip";
        if (cut_next > 0) {
            --cut_next;
            reply.cut_after = r.path == "/big" ? 5 * 1024 * 1024 : 1000;
        }
        return reply;
    });
    const std::string wrong(64, '0');
    for (const char* path : {"/small", "/big", "/gzip", "/empty"}) {
        SCOPED_TRACE(path);
        const std::string body = std::string(path) == "/big" ? big : std::string(path) == "/empty" ? "" : small;
        const std::string digest = sha256_hex(body);
        const std::string name = std::string("d") + (path + 1);
        network::download_file({server.origin() + path, name, digest});
        EXPECT_EQ(files::read_file(name), body);
        EXPECT_THROW_MSG(network::download_file({server.origin() + path, name + ".wrong", wrong}),
                         network::DigestMismatch, "has the digest " + digest + ", not " + wrong);
        EXPECT_FALSE(fs::exists(name + ".wrong"));
        cut_next = 2;
        std::vector<std::string> labels;
        EXPECT_TRUE(network::try_download({server.origin() + path, name + ".retried", digest},
                                          {{}, [&](const std::string& text) { labels.push_back(text); }}));
        EXPECT_EQ(labels.size(), std::string(path) == "/empty" ? 0u : 2u);
        EXPECT_EQ(files::read_file(name + ".retried"), body);
        cut_next = 0;
    }
}

// --- connections ------------------------------------------------------------------------------

// Documents, files and service posts of one thread go over one connection while the server
// keeps it open; a server that closes after every answer gets a new connection per request,
// and a failed attempt leaves a connection the next attempt does not reuse.
TEST_F(Network, RequestsReuseOneConnectionWhileTheServerKeepsItOpen)
{
    const std::string file = noise(40000);
    int cut_next = 0;
    TestServer server([&](const Request& r) {
        if (r.path == "/doc")
            return Reply::json(200, R"({"n": 1})");
        if (r.path == "/api")
            return Reply::json(200, R"({"code": 0})");
        Reply reply = Reply::text(200, file, "application/octet-stream");
        if (cut_next > 0) {
            --cut_next;
            reply.cut_after = 1000;
        }
        return reply;
    });
    constexpr int n = 6;
    struct Case {
        const char* name;
        bool keep_alive;
        std::size_t connections;
    } cases[] = {
        {"closed after each answer", false, 3 * n},
        {"kept open", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_keep_alive(c.keep_alive);
        const std::size_t before = server.connection_count();
        for (int i = 0; i < n; ++i) {
            const auto doc = network::get_json(server.origin() + "/doc");
            ASSERT_TRUE(doc.has_value());
            EXPECT_EQ((*doc)["n"], 1);
            const std::string name = "f" + std::to_string(i) + ".bin";
            ASSERT_TRUE(network::try_download(server.origin() + "/file", name));
            EXPECT_EQ(files::read_file(name), file);
            EXPECT_EQ(network::post_json(server.origin() + "/api", "{}"), R"({"code": 0})");
        }
        EXPECT_EQ(server.connection_count() - before, c.connections);
    }

    server.set_keep_alive(true);
    cut_next = 2;
    const std::size_t before = server.connection_count();
    std::vector<std::string> labels;
    ASSERT_TRUE(network::try_download(server.origin() + "/file", "cut.bin", {},
                                      [&](const std::string& text) { labels.push_back(text); }));
    EXPECT_EQ(files::read_file("cut.bin"), file);
    EXPECT_EQ(labels,
              (std::vector<std::string>{messages::failed_download_attempt(1), messages::failed_download_attempt(2)}));
    // The first attempt goes over the open connection, which the cut ends; the second gets a
    // new one, cut too; the third's new connection stays for the next request.
    ASSERT_TRUE(network::get_json(server.origin() + "/doc").has_value());
    EXPECT_EQ(server.connection_count() - before, 2u);
    EXPECT_EQ(server.request_count(), 3u * 2 * n + 4);
}

// Threads side by side each get a connection of their own and all complete.
TEST_F(Network, ThreadsTransferSideBySide)
{
    const std::string file = noise(100000);
    TestServer server([&](const Request&) { return Reply::text(200, file, "application/octet-stream"); });
    server.set_keep_alive(true);
    constexpr int threads = 4;
    constexpr int each = 5;
    std::vector<std::thread> pool;
    std::atomic<int> good{0};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (network::try_download(server.origin() + "/f", name) && files::read_file(name) == file)
                    ++good;
            }
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(good, threads * each);
    EXPECT_LE(server.connection_count(), static_cast<std::size_t>(threads));
}

// --- the policy programs start with ------------------------------------------------------------

TEST(NetworkPolicy, ProgramsReadPauseAndTimeoutFromTheEnvironmentOnly)
{
    TempWorkDir dir;
    struct Case {
        const char* pause;    // nullptr: unset
        const char* timeout;
        std::string policy;
    } cases[] = {
        {nullptr, nullptr, "10 3000 30000 30000 120000"},
        {"0", "250", "10 0 250 250 250"},
        {"40", nullptr, "10 40 30000 30000 120000"},
        {"abc", "-5", "10 3000 30000 30000 120000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        c.pause ? test_support::set_env("TARVIK_RETRY_PAUSE_MS", c.pause) : test_support::unset_env("TARVIK_RETRY_PAUSE_MS");
        c.timeout ? test_support::set_env("TARVIK_TIMEOUT_MS", c.timeout) : test_support::unset_env("TARVIK_TIMEOUT_MS");
        ASSERT_EQ(process::run({test_support::program_path(ENV_PROBE), "policy.txt"}), 0);
        EXPECT_EQ(files::read_file("policy.txt"), c.policy + "\n");
    }
    test_support::unset_env("TARVIK_RETRY_PAUSE_MS");
    test_support::unset_env("TARVIK_TIMEOUT_MS");
}

// A user name and password in an address never reach an error message.
TEST(NetworkErrors, CredentialsInAnAddressAreNotShown)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:secret@h:5000/download/1?file=a", "http://***@h:5000/download/1?file=a"},
        {"https://secret@h", "https://***@h"},
        {"http://h/a@b", "http://h/a@b"},
        {"http://h?x=a@b", "http://h?x=a@b"},
        {"no address", "no address"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(network::printable_url(url), shown) << url;

    TempWorkDir dir;
    FastRetries fast;
    TestServer server([](const Request&) { return Reply::text(500, "no"); });
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/x";
    try {
        network::download_file(url, "x");
        FAIL() << "a 500 answer must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("***@127.0.0.1"), std::string::npos) << e.what();
    }
    try {
        network::post_json("http://user:secret@127.0.0.1:1/api", "{}");
        FAIL() << "nothing listens on port 1";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
}
