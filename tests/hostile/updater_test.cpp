// The real `update` program against hostile origins: the same fault on both the primary and
// the mirror for the launcher manifest, the update list or one launcher file. What must hold:
// no crash (the sanitizer build ends a crashed run with a report and a non-zero status), the
// program's own outcome (the error line with the window left open and nothing started, or a
// run that goes on past a file it could not fetch), ver.xt whole, good launcher files kept,
// and nothing written outside the installation directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "confinement.h"
#include "support/hostile_server.h"
#include "support/test_server.h"
#include "support/update_site.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Reply;
using test_support::Request;
using test_support::TestServer;
namespace hostile = test_support::hostile;
using hostile_test::Confinement;
using hostile_test::read_all;
using json = nlohmann::ordered_json;

namespace {

const std::string launcher_script = "#!/bin/sh\necho \"started $*\" > started.txt\n";
const std::string core = std::string(50000, 'c');

struct Fault {
    const char* name;
    std::function<Reply(const Request&)> reply;
};

std::vector<Fault> faults(const std::string& bomb)
{
    const std::string body = R"({"files": {}, "start_command": {}})" + std::string(20000, ' ');
    return {
        {"cut halfway", [=](const Request&) { return hostile::cut(body, body.size() / 2); }},
        {"Content-Length over the body", [=](const Request&) { return hostile::length_over(body); }},
        {"10 MB header", [](const Request&) { return hostile::huge_header(); }},
        {"redirect loop", [](const Request& r) { return hostile::redirect_loop(r); }},
        {"redirect to file://", [](const Request&) { return Reply::redirect("file:///etc/passwd"); }},
        {"redirect to ftp://", [](const Request&) { return Reply::redirect("ftp://127.0.0.1:9/x"); }},
        {"nested 100,000 levels", [](const Request&) { return Reply::json(200, hostile::deep_member(100000)); }},
        {"wrong types", [](const Request&) {
             return Reply::json(200, R"({"files": 5, "start_command": "x", "version": "12", "versions": {}})");
         }},
        {"gzip bomb of 80 MiB", [=](const Request&) { return Reply::redirect(bomb + "/bomb"); }},
    };
}

class HostileUpdater : public ::testing::Test {
protected:
    Confinement confinement;
    hostile::GzipBomb bomb{80u << 20, 'x'};
    update_test::FakeSite primary{"launcher"};
    update_test::FakeSite mirror{"launcher"};
    const Fault* fault = nullptr;
    std::string fault_path;
    // What the updater sees as its two origins: the fault for one path, the sites for the rest.
    TestServer front_primary{[this](const Request& r) { return answer(r, primary); }};
    TestServer front_mirror{[this](const Request& r) { return answer(r, mirror); }};
    json files;

    Reply answer(const Request& r, update_test::FakeSite& site)
    {
        if (r.method == "POST")
            return Reply::json(200, R"({"postid": "launcher"})");
        if (fault && r.query_value("file") == fault_path)
            return fault->reply(r);
        return Reply::redirect(site.origin() + r.target);
    }

    void SetUp() override
    {
        put_file("launcher.sh", launcher_script, "linux");
        put_file("lib/core.jar", core, "all");
        for (const update_test::FakeSite* site : {&primary, &mirror}) {
            site->put_json(".data/info.json", {{"files", files}, {"start_command", {{"linux", {"./launcher.sh"}}}}});
            site->put_json(".data/updates.json", {{"version", 12}, {"versions", json::array()}});
        }
        update_test::write_file("site.json", json{{"primary_origin", front_primary.origin()},
                                                  {"mirror_origin", front_mirror.origin()},
                                                  {"api_key", "abcdefghij0123456789ab"}}
                                                 .dump());
    }

    void put_file(const std::string& path, const std::string& content, const std::string& os)
    {
        files[path] = update_test::file_entry(path, content, os);
        primary.put("bin/" + path, content);
        mirror.put("bin/" + path, content);
    }

    // Its end includes the end of the launcher it starts, which holds its output streams.
    hostile_test::ProgramRun run(std::chrono::milliseconds limit = 120s)
    {
        const char* dir = std::getenv("TARVIK_BUILD_DIR");
        const std::string binary = std::string(dir ? dir : ".") + "/update/update";
        return hostile_test::run_program({binary},
                                         {"TARVIK_RETRY_PAUSE_MS=0", "TARVIK_TIMEOUT_MS=1000", "QT_QPA_PLATFORM=offscreen"},
                                         "«Повторить»", limit);
    }
};

TEST_F(HostileUpdater, HostileDocumentsEndTheRunWithTheErrorLineAndKeepEverything)
{
    // A sound run first: the launcher's files, ver.xt and the start.
    const auto sound = run();
    ASSERT_TRUE(sound.exited) << sound.err;
    ASSERT_EQ(sound.status, 0) << sound.err;
    ASSERT_TRUE(fs::exists("started.txt"));
    fs::remove("started.txt");
    const std::string ver = read_all("ver.xt");
    ASSERT_EQ(ver, "12");

    for (const std::string path : {".data/info.json", ".data/updates.json"}) {
        for (const Fault& f : faults(bomb.origin())) {
            fault = &f;
            fault_path = path;
            const std::string what = path + " / " + f.name;
            const auto result = run();
            EXPECT_FALSE(result.exited) << what << ": ended by itself with " << result.status << ": " << result.err;
            EXPECT_NE(result.err.find("«Повторить»"), std::string::npos) << what << ": " << result.err;
            EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << what << ": " << result.err;
            EXPECT_FALSE(fs::exists("started.txt")) << what;
            EXPECT_EQ(read_all("ver.xt"), ver) << what;
            EXPECT_EQ(read_all("launcher.sh"), launcher_script) << what;
            EXPECT_EQ(read_all("lib/core.jar"), core) << what;
            confinement.check(what);
        }
    }
}

TEST_F(HostileUpdater, AHostileLauncherFileIsPassedOverAndTheRunGoesOn)
{
    const auto sound = run();
    ASSERT_EQ(sound.status, 0) << sound.err;
    ASSERT_TRUE(fs::exists("started.txt"));
    fs::remove("started.txt");
    for (const Fault& f : faults(bomb.origin())) {
        fault = &f;
        fault_path = "bin/lib/core.jar";
        // A damaged copy, so that the updater has to fetch it.
        std::ofstream("lib/core.jar", std::ios::binary | std::ios::trunc) << "damaged";
        front_primary.clear_requests();
        front_mirror.clear_requests();
        const auto result = run();
        for (const TestServer* origin : {&front_primary, &front_mirror}) {
            bool asked = false;
            for (const Request& r : origin->requests())
                asked = asked || r.query_value("file") == fault_path;
            EXPECT_TRUE(asked) << f.name << ": the damaged file was not fetched from " << origin->origin();
        }
        EXPECT_TRUE(result.exited) << f.name << ": " << result.err;
        EXPECT_EQ(result.status, 0) << f.name << ": " << result.err;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << f.name << ": " << result.err;
        EXPECT_TRUE(fs::exists("started.txt")) << f.name;
        fs::remove("started.txt");
        EXPECT_EQ(read_all("ver.xt"), "12") << f.name;
        EXPECT_EQ(read_all("launcher.sh"), launcher_script) << f.name;
        // Whatever came instead of the file never stays under its name with a wrong digest.
        if (fs::exists("lib/core.jar")) {
            EXPECT_EQ(update_test::sha256_hex(read_all("lib/core.jar")), update_test::sha256_hex(core)) << f.name;
        }
        confinement.check(f.name);
    }
}

// An attacker who can only cut single downloads: one file of an update set cut halfway at both
// origins. The updates stop at that file, ver.xt keeps the last set applied whole, the error
// line says what happened (the window stays), and the next run applies the set.
TEST_F(HostileUpdater, ACutDownloadLeavesItsSetPendingForTheNextRun)
{
    const json sets = json::array({
        {{"notes.txt", {{"mode", "update"}, {"url", "u/notes"}, {"name", "notes.txt"}}}},
        {{"big.bin", {{"mode", "update"}, {"url", "u/big"}, {"name", "big.bin"}}},
         {"small.txt", {{"mode", "update"}, {"url", "u/small"}, {"name", "small.txt"}}}},
    });
    const std::string big(40000, 'b');
    for (const update_test::FakeSite* site : {&primary, &mirror}) {
        site->put("u/notes", "notes");
        site->put("u/big", big);
        site->put("u/small", "small");
        site->put_json(".data/updates.json", {{"version", 12}, {"versions", sets}});
    }
    const Fault cut{"cut halfway", [&](const Request&) { return hostile::cut(big, big.size() / 2); }};
    fault = &cut;
    fault_path = "u/big";
    const auto stopped = run();
    EXPECT_FALSE(stopped.exited) << stopped.err;
    EXPECT_NE(stopped.err.find("Не удалось загрузить файл лаунчера «big.bin». Проверьте подключение"), std::string::npos)
        << stopped.err;
    EXPECT_FALSE(fs::exists("started.txt"));
    EXPECT_EQ(read_all("ver.xt"), "0");
    EXPECT_EQ(read_all("notes.txt"), "notes");
    EXPECT_FALSE(fs::exists("big.bin"));
    EXPECT_FALSE(fs::exists("small.txt"));
    confinement.check("cut");

    fault = nullptr;
    const auto next = run();
    ASSERT_TRUE(next.exited) << next.err;
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(fs::exists("started.txt"));
    EXPECT_EQ(read_all("big.bin"), big);
    EXPECT_EQ(read_all("small.txt"), "small");
    EXPECT_EQ(read_all("ver.xt"), "12");
}

TEST_F(HostileUpdater, KilledAtAnyMomentItLeavesVerXtWhole)
{
    // Each run brings a new list version and rewrites a large file, so that a kill can land
    // in the downloads, in the rename of ver.xt or after it.
    // Kills are spread over the time a whole run takes on this machine.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run().exited);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 rng(20261224);
    std::uniform_int_distribution<long> delay_ms(0, whole.count());
    std::set<std::string> written{""};
    int whole_runs = 0;
    fs::remove("started.txt");
    written.insert(read_all("ver.xt"));
    for (int n = 0; n < 40; ++n) {
        const std::string version = std::to_string(100 + n);
        json set = {{"notes.txt", {{"mode", "update"}, {"url", "u/notes"}, {"name", "notes.txt"}}}};
        for (const update_test::FakeSite* site : {&primary, &mirror}) {
            site->put("u/notes", std::string(2u << 20, static_cast<char>('a' + n % 26)));
            site->put_json(".data/updates.json", {{"version", 100 + n}, {"versions", json::array({set})}});
        }
        written.insert(version);
        const auto result = run(std::chrono::milliseconds(delay_ms(rng)));
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        const std::string ver = fs::exists("ver.xt") ? read_all("ver.xt") : "";
        EXPECT_TRUE(written.count(ver)) << "run " << n << ": ver.xt holds \"" << ver.substr(0, 40) << "\"";
        if (result.exited) {
            ++whole_runs;
            EXPECT_EQ(ver, version) << "run " << n;
        }
        fs::remove("started.txt");
        confinement.check("run " + version);
    }
    // A run left alone brings everything up to date again.
    const auto last = run();
    EXPECT_TRUE(last.exited) << last.err;
    EXPECT_EQ(read_all("ver.xt"), "139");
    EXPECT_EQ(read_all("launcher.sh"), launcher_script);
    EXPECT_EQ(read_all("lib/core.jar"), core);
    EXPECT_LT(whole_runs, 30) << "few kills landed inside a run";
}

}  // namespace
