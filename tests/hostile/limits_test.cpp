// Size and depth bombs on the routes a document takes to the parser that the other hostile
// tests do not walk: service answers, documents downloaded to disk, site.json at a program's
// start, and the stand-in site's request bodies. Each ends in a clear error, in bounded time,
// with at most the size cap on disk; nothing crashes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "confinement.h"
#include "json_text.h"
#include "network.h"
#include "program.h"
#include "support/expect_error.h"
#include "support/devsite_fixture.h"
#include "support/hostile_server.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Reply;
using test_support::Request;
using test_support::TestServer;
using test_support::error_of;
namespace hostile = test_support::hostile;
using hostile_test::Confinement;

namespace {

using Clock = std::chrono::steady_clock;

// A JSON text one byte larger than the cap.
std::string over_the_cap()
{
    return "{\"a\": \"" + std::string(json_text::max_bytes - 8, 'a') + "\"}";
}

class HostileLimits : public ::testing::Test {
protected:
    Confinement confinement;
    test_support::FastRetries fast{2000ms};
    hostile::GzipBomb bomb{4ull << 30};
    const std::string big = over_the_cap();
    TestServer server{[this](const Request& r) {
        if (r.path == "/bomb")
            return Reply::redirect(bomb.origin() + "/bomb");
        return Reply::json(200, big);
    }};
};

// A 4 GiB gzip bomb and a plain answer one byte over the cap, as a service answer, a JSON
// document and a document downloaded to disk: each transfer stops at the cap.
TEST_F(HostileLimits, AnswersAndDocumentDownloadsStopAtTheCap)
{
    network::RetryPolicy policy = network::retry_policy();
    policy.attempts = 2;
    network::set_retry_policy(policy);
    for (const std::string path : {"/big", "/bomb"}) {
        const std::string url = server.origin() + path;
        const auto start = Clock::now();
        EXPECT_NE(error_of([&] { network::post_json(url, "{}"); }).find("the answer is larger than 16 MiB"),
                  std::string::npos)
            << path;

        test_support::CaptureStdout capture;
        EXPECT_FALSE(network::get_json(url).has_value()) << path;
        EXPECT_EQ(capture.finish(), "Ошибка получения файла попытка: 1\nОшибка получения файла попытка: 2\n") << path;

        // Nothing lands, not even the part below the cap.
        const std::string error =
            error_of([&] { network::download_file({url, "doc.json", {}, json_text::max_bytes}); });
        EXPECT_EQ(error, "the file is larger than 16 MiB (" + url + ")") << path;
        EXPECT_FALSE(network::try_download({url, "doc.json", {}, json_text::max_bytes})) << path;
        EXPECT_TRUE(fs::is_empty(".")) << path;

        EXPECT_LT(Clock::now() - start, 60s) << path;
        confinement.check(path);
    }
}

// site.json is read at every program's start: a deep one or one over the cap is one error line
// and exit status 1, not a crash at every later start.
TEST_F(HostileLimits, AProgramStartsWithAClearErrorOnAHostileSiteJson)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"nested 100,000 levels", hostile::deep_member(100000), "site.json is not valid JSON (at byte 521)"},
        {"one byte over the cap", over_the_cap(), "cannot read site.json: it is larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        std::ofstream("site.json", std::ios::binary | std::ios::trunc) << c.text;
        const auto run = launcher_test::run_launcher({"list"}, fs::current_path().string());
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(launcher_test::lines(run.err).size(), 1u) << c.name << ": " << run.err;
        confinement.check(c.name);
    }
}

// A site that answers one byte every 1.5 s keeps every wait under the stall limit, yet
// `launcher list` gives up on the catalogue at once (and goes on offline, saying so in one
// line), and a download gives up after its attempts.
TEST_F(HostileLimits, ADripEndsTheCatalogueListAndADownload)
{
    TestServer drip([](const Request&) {
        Reply r = Reply::json(200, "{\"1\": {\"title\": \"" + std::string(1000, 't') + "\"}}");
        r.part_size = 1;
        r.between_parts = 1500ms;
        return r;
    });
    auto start = Clock::now();
    const auto run = launcher_test::run_launcher(
        {"list"}, fs::current_path().string(),
        {{"TARVIK_PRIMARY_ORIGIN", drip.origin()}, {"TARVIK_MIRROR_ORIGIN", drip.origin()},
         {"TARVIK_API_KEY", "k"}, {"TARVIK_TIMEOUT_MS", "2000"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(launcher_test::lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("Сайт не отвечает: работаем без сети", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("less than 1 KiB/s over 2 s"), std::string::npos) << run.err;
    // Without the stall limit one attempt would take the drip's 25 minutes: the bound holds
    // under any load and still tells the two apart.
    EXPECT_LT(Clock::now() - start, 120s);

    start = Clock::now();
    drip.clear_requests();
    network::RetryPolicy policy = network::retry_policy();
    policy.attempts = 3;
    network::set_retry_policy(policy);
    std::vector<std::string> labels;
    EXPECT_FALSE(network::try_download(drip.origin() + "/download/1?file=.launcher/info.json", "info.json", {},
                                       [&](const std::string& text) { labels.push_back(text); }));
    EXPECT_EQ(labels.size(), 3u);
    EXPECT_FALSE(fs::exists("info.json"));
    EXPECT_LT(Clock::now() - start, 300s);
    EXPECT_EQ(drip.request_count(), 3u);
    confinement.check("drip");
}

// The stand-in site refuses a hostile body before anything else (400, or 413 when it is larger
// than any document), and keeps serving.
TEST(HostileSite, HostileRequestBodiesAreRefusedAndTheSiteStaysUp)
{
    test_support::TempWorkDir dir;
    test_support::DevSite site;
    const std::string key = site.api_key();
    std::string many = "{\"api\": \"" + key + "\", \"mode\": \"get_launcher\", \"x\": [0";
    for (std::size_t i = 0; i < json_text::max_values; ++i)
        many += ",0";
    many += "]}";
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"nested 100,000 levels", hostile::deep_member(100000), 400},
        {"nested 100,000 levels beside the key",
         "{\"api\": \"" + key + "\", \"mode\": \"get_launcher\", \"x\": " + hostile::deep_array(100000) + "}", 400},
        {"more values than a document may hold", many, 400},
        {"one byte over the cap", over_the_cap(), 413},
    };
    httplib::Client client("127.0.0.1", site.port());
    client.set_read_timeout(120, 0);  // two million values take the sanitizer build a while
    for (const Case& c : cases) {
        const auto res = client.Post("/api", c.body, "application/json");
        ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status) << c.name;
        if (c.status == 400) {
            EXPECT_EQ(nlohmann::ordered_json::parse(res->body).value("message", ""), "Некорректный запрос") << c.name;
        }
        const auto after = client.Post("/api", "{\"api\": \"" + key + "\", \"mode\": \"get_launcher\"}", "application/json");
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(after->status, 200) << c.name;
    }
    EXPECT_TRUE(site.running());
    EXPECT_EQ(site.stop(), 0);
}

}  // namespace
