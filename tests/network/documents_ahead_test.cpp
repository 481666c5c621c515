// Documents fetched side by side before the caller asks for them one after another.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "network.h"
#include "support/test_server.h"

using namespace test_support;
using namespace std::chrono_literals;

// All three requests are under way before the first answer goes; each document is asked for
// once, and the caller's get_json takes them in its own order, its lines unchanged.
TEST(DocumentsAheadTest, EarlyAnswersServeTheFirstAttempts)
{
    FastRetries fast{5000ms};
    std::mutex mutex;
    std::condition_variable arrived;
    int requests = 0;
    int most_waiting = 0;
    TestServer server([&](const Request& r) {
        std::unique_lock<std::mutex> lock(mutex);
        ++requests;
        arrived.notify_all();
        // Held (bounded) until all three are under way.
        arrived.wait_for(lock, 3s, [&] { return requests >= 3; });
        most_waiting = std::max(most_waiting, requests);
        if (r.path == "/bad")
            return Reply::json(200, "{not json");
        return Reply::json(200, "{\"path\": \"" + r.path + "\"}");
    });
    const std::vector<std::string> urls = {server.origin() + "/a", server.origin() + "/b", server.origin() + "/bad"};
    CaptureStdout out;
    {
        const network::DocumentsAhead documents(urls);
        EXPECT_EQ(network::get_json(urls[1])->at("path"), "/b");
        EXPECT_EQ(network::get_json(urls[0])->at("path"), "/a");
    }
    const std::string lines = out.finish();
    EXPECT_EQ(most_waiting, 3);
    EXPECT_EQ(server.request_count(), 3u);  // the one nobody took is forgotten, not fetched again
    EXPECT_EQ(lines, "");

    // An early answer that does not parse is the first failed attempt, told as always.
    server.clear_requests();
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests = 3;
    }
    network::RetryPolicy policy = network::retry_policy();
    policy.attempts = 2;
    network::set_retry_policy(policy);
    CaptureStdout again;
    {
        const network::DocumentsAhead documents({urls[2]});
        EXPECT_FALSE(network::get_json(urls[2]).has_value());
    }
    const std::string told = again.finish();
    EXPECT_NE(told.find("Ошибка получения файла попытка: 1"), std::string::npos) << told;
    EXPECT_NE(told.find("Ошибка получения файла попытка: 2"), std::string::npos) << told;
    EXPECT_EQ(server.request_count(), 2u);
}
