#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch_ahead.h"
#include "files.h"
#include "network.h"
#include "support/digest.h"
#include "support/noise.h"
#include "support/held_body.h"
#include "support/test_server.h"

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The files a loop fetches one after another, "/f<i>", each checked against its digest.
struct Files {
    Files(int count, std::size_t file_size) : size(file_size)
    {
        for (int i = 0; i < count; ++i)
            names.push_back("f" + std::to_string(i));
    }
    std::vector<std::string> names;
    std::size_t size;
    std::string url(const TestServer& server, const std::string& name) const { return server.origin() + "/" + name; }
    std::string target(const std::string& name) const { return "out/" + name + ".bin"; }
    std::string digest(const std::string& name) const { return sha256_hex(noise(size, "/" + name)); }
    std::vector<network::FetchAhead::Item> plan(const TestServer& server) const
    {
        std::vector<network::FetchAhead::Item> items;
        for (const auto& name : names)
            items.push_back({url(server, name), target(name), digest(name)});
        return items;
    }
};

// What a loop saw: its labels in order and the progress calls of each file.
struct LoopRun {
    std::vector<std::string> labels;
    std::vector<bool> answers;
    std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> progress;
};

LoopRun walk(const Files& files, const TestServer& server, network::FetchAhead* ahead)
{
    LoopRun run;
    for (const auto& name : files.names) {
        run.labels.push_back("Файл " + name);
        const bool ok = network::try_download_ahead(
            ahead, {files.url(server, name), files.target(name), files.digest(name)},
            {[&](std::int64_t r, std::int64_t t) { run.progress[name].emplace_back(r, t); },
             [&](const std::string& text) { run.labels.push_back(text); }});
        run.answers.push_back(ok);
    }
    return run;
}

std::vector<std::string> leftovers(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp") != std::string::npos)
            out.push_back(name);
    }
    return out;
}

std::map<std::string, int> requests_per_path(const TestServer& server)
{
    std::map<std::string, int> out;
    for (const auto& r : server.requests())
        ++out[r.path];
    return out;
}

class FetchAheadTest : public ::testing::Test {
protected:
    TempWorkDir dir;
    FastRetries fast{20s};  // above the first answer's hold in the first case
};

}  // namespace

// Every file lands whole with its digest, one request each, at most eight at once, over kept
// connections; the loop's labels and answers are what they are without fetch-ahead.
TEST_F(FetchAheadTest, FilesLandInLoopOrderWithOneRequestEachAndAtMostEightInFlight)
{
    const Files files(40, 20000);
    std::mutex mutex;
    std::condition_variable arrived;
    int in_flight = 0;
    int most = 0;
    bool hold_first = false;  // set for the run with fetch-ahead
    // An answer is under way from its request until its body has gone out.
    TestServer server([&](const Request& r) {
        Reply reply = Reply::text(200, noise(20000, r.path), "application/octet-stream");
        std::lock_guard<std::mutex> lock(mutex);
        most = std::max(most, ++in_flight);
        arrived.notify_all();
        reply.after_body = [&](std::size_t) {
            std::lock_guard<std::mutex> done(mutex);
            --in_flight;
        };
        // The first answer's body waits until a second answer is under way (bounded below the
        // time limit), so the transfers overlap however fast the server is: its head has told
        // the client what the connection is, and so that it may open more.
        if (hold_first) {
            hold_first = false;
            reply.before_body = [&] {
                std::unique_lock<std::mutex> held(mutex);
                arrived.wait_for(held, 15s, [&] { return in_flight >= 2; });
            };
        }
        return reply;
    });
    server.set_keep_alive(true);

    const LoopRun plain = walk(files, server, nullptr);
    const std::size_t plain_connections = server.connection_count();
    fs::remove_all("out");
    server.clear_requests();
    const std::size_t before = server.connection_count();
    {
        std::lock_guard<std::mutex> lock(mutex);
        most = 0;
        hold_first = true;
    }
    LoopRun ahead_run;
    {
        network::FetchAhead ahead(files.plan(server));
        ahead_run = walk(files, server, &ahead);
    }
    EXPECT_EQ(ahead_run.labels, plain.labels);
    EXPECT_EQ(ahead_run.answers, plain.answers);
    for (const auto& name : files.names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(files::read_file(files.target(name)), noise(20000, "/" + name));
        // The loop's file only; its last report is the whole file.
        ASSERT_FALSE(ahead_run.progress[name].empty());
        EXPECT_EQ(ahead_run.progress[name].back(), std::make_pair(std::int64_t{20000}, std::int64_t{20000}));
        for (const auto& [r, t] : ahead_run.progress[name])
            EXPECT_EQ(t, 20000);
    }
    for (const auto& [path, count] : requests_per_path(server))
        EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(server.request_count(), files.names.size());
    EXPECT_LE(most, 8);
    EXPECT_GE(most, 2);
    EXPECT_LE(server.connection_count() - before, 8u);
    EXPECT_EQ(plain_connections, 1u);
    EXPECT_TRUE(leftovers("out").empty());
}

// A file that never arrives costs exactly ten requests and shows the ten labels in their
// place; a file cut halfway in its fetched-ahead attempt ends whole after the loop's retry;
// a file with another digest is refused at once, as without fetch-ahead.
TEST_F(FetchAheadTest, FailedFirstAttemptsContinueFromAttemptTwo)
{
    const Files files(12, 300000);
    std::mutex mutex;
    std::map<std::string, int> served;
    TestServer server([&](const Request& r) {
        int n;
        {
            std::lock_guard<std::mutex> lock(mutex);
            n = ++served[r.path];
        }
        if (r.path == "/f3")
            return Reply::text(404, "gone");
        if (r.path == "/f5")
            return Reply::text(200, "not the listed file", "application/octet-stream");
        Reply reply = Reply::text(200, noise(300000, r.path), "application/octet-stream");
        if ((r.path == "/f7" || r.path == "/f8") && n == 1)
            reply.cut_after = 150000;
        return reply;
    });
    server.set_keep_alive(true);

    const LoopRun plain = walk(files, server, nullptr);
    const auto plain_requests = requests_per_path(server);
    fs::remove_all("out");
    server.clear_requests();
    served.clear();
    LoopRun ahead_run;
    {
        network::FetchAhead ahead(files.plan(server));
        ahead_run = walk(files, server, &ahead);
    }
    EXPECT_EQ(ahead_run.labels, plain.labels);
    EXPECT_EQ(ahead_run.answers, plain.answers);
    EXPECT_EQ(requests_per_path(server), plain_requests);
    EXPECT_EQ(requests_per_path(server)["/f3"], 10);
    EXPECT_EQ(requests_per_path(server)["/f7"], 2);
    EXPECT_EQ(requests_per_path(server)["/f5"], 1);
    EXPECT_EQ(ahead_run.answers, (std::vector<bool>{true, true, true, false, true, false, true, true, true, true, true, true}));
    EXPECT_FALSE(fs::exists(files.target("f5")));

    std::vector<std::string> f3_labels;
    const auto at = std::find(ahead_run.labels.begin(), ahead_run.labels.end(), "Файл f3");
    ASSERT_NE(at, ahead_run.labels.end());
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(*(at + n), "Ошибка зарузки! Попытка " + std::to_string(n));
    EXPECT_EQ(*(at + 11), "Файл f4");
    EXPECT_FALSE(fs::exists(files.target("f3")));
    for (const char* name : {"f7", "f8"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(files::read_file(files.target(name)), noise(300000, std::string("/") + name));
    }
    EXPECT_TRUE(leftovers("out").empty());
}

// An early end cancels what is in flight and what has not started, and removes every
// temporary file; what the loop took stays.
TEST_F(FetchAheadTest, EarlyEndCancelsAndRemovesTemporaryFiles)
{
    const Files files(30, 200000);
    // Every file but the loop's stands still halfway: an end that waited for them instead of
    // cancelling them would wait out the hold.
    HeldBodies held;
    TestServer server([&](const Request& r) {
        return r.path == "/f0" ? Reply::text(200, noise(200000, r.path), "application/octet-stream") : held.reply();
    });
    server.set_keep_alive(true);
    {
        network::FetchAhead ahead(files.plan(server));
        ASSERT_TRUE(
            network::try_download_ahead(&ahead, {files.url(server, "f0"), files.target("f0"), files.digest("f0")}));
        ASSERT_TRUE(held.wait_for(1)) << "nothing was fetched ahead";
        // The loop ends here (a malformed entry, a failed restore, a cancel).
    }
    held.release();
    EXPECT_FALSE(held.waited_out()) << "the end waited for the transfers in flight";
    EXPECT_EQ(files::read_file(files.target("f0")), noise(200000, "/f0"));
    EXPECT_TRUE(leftovers("out").empty());
    // The one taken and at most eight in flight: nothing started after the end.
    EXPECT_LE(server.request_count(), 9u);

    // Cancel while the loop waits on nothing; done files not taken go too.
    TestServer quick([&](const Request& r) { return Reply::text(200, noise(200000, r.path), "application/octet-stream"); });
    quick.set_keep_alive(true);
    {
        network::FetchAhead ahead(files.plan(quick));
        ASSERT_TRUE(
            network::try_download_ahead(&ahead, {files.url(quick, "f1"), files.target("f1"), files.digest("f1")}));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (quick.request_count() < 30 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ahead.cancel();
        EXPECT_TRUE(leftovers("out").empty());
        // A cancelled plan leaves the rest to the loop.
        EXPECT_FALSE(ahead.find(files.url(quick, "f2"), files.target("f2")).has_value());
    }
    EXPECT_LE(server.request_count(), 9u);
}

// The loop's progress callback fails: that ends the first attempt as it would end any
// attempt, and the retries take over.
TEST_F(FetchAheadTest, FailingProgressCallbackFailsTheFirstAttempt)
{
    const Files files(3, 50000);
    TestServer server([&](const Request& r) { return Reply::text(200, noise(50000, r.path), "application/octet-stream"); });
    network::FetchAhead ahead(files.plan(server));
    int calls = 0;
    std::vector<std::string> labels;
    EXPECT_TRUE(network::try_download_ahead(&ahead, {files.url(server, "f1"), files.target("f1"), files.digest("f1")},
                                            {[&](std::int64_t, std::int64_t) {
                                                 if (calls++ == 0)
                                                     throw std::runtime_error("window gone");
                                             },
                                             [&](const std::string& text) { labels.push_back(text); }}));
    EXPECT_EQ(labels, std::vector<std::string>{"Ошибка зарузки! Попытка 1"});
    EXPECT_EQ(files::read_file(files.target("f1")), noise(50000, "/f1"));
    EXPECT_EQ(requests_per_path(server)["/f1"], 2);
}

// However the cancel falls against the transfer thread's round, it returns only once the
// transfers of its plan have ended and their temporary files are gone: here it comes after
// that thread has looked at what to stop and before it lets go of the plans. The same holds
// for an operation's cancel and for a loop that ends with work fetched ahead unused.
TEST_F(FetchAheadTest, CancelBetweenStoppingAndReleasingWaitsForTheTransfers)
{
    // The held answer must not end as a stall while the test looks on.
    network::RetryPolicy policy = network::retry_policy();
    policy.download_timeout = policy.stall_timeout = 60s;
    network::set_retry_policy(policy);
    // Shared with the pause, which the transfer thread may still be in when a case ends.
    struct Gap {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = true;
        bool reached = false;
        bool marked = false;
    };
    enum class Way { cancel, token, end_of_loop };
    for (const Way way : {Way::cancel, Way::token, Way::end_of_loop}) {
        SCOPED_TRACE(static_cast<int>(way));
        HeldBodies held;
        TestServer server([&](const Request&) { return held.reply(); });
        auto gap = std::make_shared<Gap>();
        // The transfer thread stops in the gap once the held transfer has written to its
        // temporary file, and goes on when the cancel has marked the plan.
        network::detail::set_fetch_ahead_pause([gap](std::string_view where) {
            std::unique_lock<std::mutex> lock(gap->mutex);
            if (where == "marked") {
                gap->marked = true;
                gap->changed.notify_all();
            } else if (gap->armed && !leftovers("out").empty()) {
                gap->armed = false;
                gap->reached = true;
                gap->changed.notify_all();
                gap->changed.wait_for(lock, 20s, [&] { return gap->marked; });
            }
        });
        network::CancelToken token;
        std::optional<network::FetchAhead> ahead;
        {
            network::CancelScope scope(token);
            ahead.emplace(std::vector<network::FetchAhead::Item>{{server.origin() + "/held", "out/held.bin", {}}});
        }
        bool reached;
        {
            std::unique_lock<std::mutex> lock(gap->mutex);
            reached = gap->changed.wait_for(lock, 20s, [&] { return gap->reached; });
        }
        if (reached) {
            switch (way) {
            case Way::cancel: ahead->cancel(); break;
            case Way::token: token.cancel(); break;
            case Way::end_of_loop: ahead.reset(); break;
            }
            EXPECT_TRUE(leftovers("out").empty());
        }
        network::detail::set_fetch_ahead_pause({});
        EXPECT_TRUE(reached);
        EXPECT_TRUE(gap->marked);
        ahead.reset();
        EXPECT_TRUE(leftovers("out").empty());
        EXPECT_EQ(server.request_count(), 1u);
        held.release();  // before the server waits for its answers
    }
}
