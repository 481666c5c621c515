// The worker's procedure in-process against loopback sites: file repair, incremental update,
// launcher start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "defaults.h"
#include "failures.h"
#include "files.h"
#include "launcher_files.h"
#include "messages.h"
#include "tarvikapi/config.h"
#include "support/expect_error.h"
#include "support/param_name.h"
#include "support/platform.h"
#include "support/socket_server.h"
#include "support/tls_server.h"
#include "support/update_site.h"
#include "update_window.h"
#include "updater_messages.h"

using namespace update_test;
using test_support::CaptureStdout;

namespace msg = updater::messages;

namespace {

// The platform the tests run on, whose files the updater fetches, and another one.
#ifdef _WIN32
constexpr const char* own_os = "windows";
constexpr const char* other_os = "linux";
#else
constexpr const char* own_os = "linux";
constexpr const char* other_os = "windows";
#endif

struct Recorder {
    std::vector<std::string> labels;
    network::LabelFn label() { return [this](const std::string& t) { labels.push_back(t); }; }
    network::ProgressFn progress() { return [](std::int64_t, std::int64_t) {}; }
};

void use_origins(const std::string& primary, const std::string& mirror)
{
    tarvikapi::PRIMARY_ORIGIN = primary;
    tarvikapi::MIRROR_ORIGIN = mirror;
    tarvikapi::APIWEB = primary + "/api";
    tarvikapi::APIKEY = "abcdefghij0123456789ab";
}

bool exists(const std::string& path)
{
    return fs::exists(fs::symlink_status(path));
}

class UpdaterLogic : public ::testing::Test {
protected:
    test_support::TempWorkDir work;
    test_support::FastRetries fast{std::chrono::milliseconds(2000)};
    FakeSite primary{"17"};
    FakeSite mirror{"17"};
    Recorder rec;

    void SetUp() override { use_origins(primary.origin(), mirror.origin()); }

    const network::LabelFn label = rec.label();
    const network::ProgressFn progress = rec.progress();

    void repair(const json& info)
    {
        const tarvikapi::PostFiles post(tarvikapi::launcher_post("17"), progress, label);
        updater::repair_files(post, updater::read_launcher_manifest(info, updater::OSNAME, post.index()));
    }
    void update()
    {
        const tarvikapi::PostFiles post(tarvikapi::launcher_post("17"), progress, label);
        updater::incremental_update(post);
    }
};

// --- file repair -------------------------------------------------------------------------

TEST_F(UpdaterLogic, RepairFetchesMissingAndDamagedFilesAndLeavesCurrentOnes)
{
    primary.put("bin/launcher.sh", "#!/bin/sh\n");
    primary.put("bin/lib/core.jar", "core");
    primary.put("bin/data.bin", "fresh");
    primary.put("bin/win.exe", "MZ");
    write_file("ok.txt", "same");
    write_file("data.bin", "stale");
    const json info = {{"files",
                        {{"launcher.sh", file_entry("launcher.sh", "#!/bin/sh\n", own_os)},
                         {"ok.txt", file_entry("ok.txt", "same")},
                         {"lib/core.jar", file_entry("lib/core.jar", "core")},
                         {"data.bin", file_entry("data.bin", "fresh", "all")},
                         {"win.exe", file_entry("win.exe", "MZ", other_os)}}}};
    repair(info);
    EXPECT_EQ(read_file("launcher.sh"), "#!/bin/sh\n");
    EXPECT_EQ(read_file("lib/core.jar"), "core");
    EXPECT_EQ(read_file("data.bin"), "fresh");
    EXPECT_EQ(read_file("ok.txt"), "same");
    EXPECT_FALSE(exists("win.exe"));  // another platform: passed over, even when missing
    EXPECT_EQ(rec.labels, (std::vector<std::string>{msg::file_missing("launcher.sh"), msg::file_missing("lib/core.jar"),
                                                     msg::file_damaged("data.bin")}));
    EXPECT_EQ(primary.fetches("bin/ok.txt"), 0);
    EXPECT_EQ(primary.fetches("bin/win.exe"), 0);
    EXPECT_EQ(mirror.server().request_count(), 0u);

    // A second run finds everything current: no message, no download.
    rec.labels.clear();
    primary.server().clear_requests();
    repair(info);
    EXPECT_TRUE(rec.labels.empty());
    EXPECT_EQ(primary.server().request_count(), 0u);
}

TEST_F(UpdaterLogic, RepairFallsBackToTheMirrorWhenThePrimaryHasNothing)
{
    mirror.put("bin/a.txt", "A");
    repair({{"files", {{"a.txt", file_entry("a.txt", "A")}}}});
    EXPECT_EQ(read_file("a.txt"), "A");
    EXPECT_EQ(primary.fetches("bin/a.txt"), 10);
    EXPECT_EQ(mirror.fetches("bin/a.txt"), 1);
    ASSERT_EQ(rec.labels.size(), 11u);
    EXPECT_EQ(rec.labels[0], msg::file_missing("a.txt"));
    EXPECT_EQ(rec.labels[1], messages::failed_download_attempt(1));
    EXPECT_EQ(rec.labels[10], messages::failed_download_attempt(10));
}

// With the primary's downloads fetched ahead, what the loop shows and what the servers see
// stay per file: a file that never arrives costs ten requests at each origin with its twenty
// labels in its place, a file cut in its first attempt ends whole after the loop's second,
// every other file takes one request, and nothing temporary is left.
TEST_F(UpdaterLogic, RepairFetchedAheadKeepsRequestsAndLabelsPerFile)
{
    std::map<std::string, std::string> content;
    json listed = json::object();
    for (int i = 0; i < 24; ++i) {
        const std::string name = "lib/f" + std::to_string(10 + i);
        content["bin/" + name] = std::string(100000, static_cast<char>('a' + i));
        listed[name] = file_entry(name, content["bin/" + name]);
    }
    std::mutex mutex;
    std::map<std::string, int> seen;
    primary.server().set_keep_alive(true);
    primary.server().set_handler([&](const test_support::Request& r) {
        const std::string file = r.query_value("file");
        int n;
        {
            std::lock_guard<std::mutex> lock(mutex);
            n = ++seen[file];
        }
        if (file == "bin/lib/f15")
            return test_support::Reply::text(404, "no");
        test_support::Reply reply = test_support::Reply::text(200, content[file], "application/octet-stream");
        if (file == "bin/lib/f19" && n == 1)
            reply.cut_after = 50000;
        return reply;
    });
    repair({{"files", listed}});

    std::vector<std::string> expected;
    for (const auto& [name, entry] : listed.items()) {
        expected.push_back("Файл " + name + " не найден...");
        if (name == "lib/f15")
            for (int origin = 0; origin < 2; ++origin)
                for (int n = 1; n <= 10; ++n)
                    expected.push_back(messages::failed_download_attempt(n));
        if (name == "lib/f19")
            expected.push_back(messages::failed_download_attempt(1));
    }
    EXPECT_EQ(rec.labels, expected);
    for (const auto& [name, entry] : listed.items()) {
        SCOPED_TRACE(name);
        const std::string file = "bin/" + name;
        EXPECT_EQ(seen[file], name == "lib/f15" ? 10 : name == "lib/f19" ? 2 : 1);
        EXPECT_EQ(mirror.fetches(file), name == "lib/f15" ? 10 : 0);
        if (name == "lib/f15")
            EXPECT_FALSE(exists(name));
        else
            EXPECT_EQ(read_file(name), content[file]);
    }
    for (const auto& entry : fs::directory_iterator("lib"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // Eight side by side and one more for each of the two failed first attempts; the loop's
    // own ten attempts after them each need a new one, as every failed attempt ends its own.
    EXPECT_LE(primary.server().connection_count(), 8u + 2u + 10u);
}

TEST_F(UpdaterLogic, ContentThatNeverMatchesIsDeletedAfterBothOriginsAndTheRepairGoesOn)
{
    primary.put("bin/bad.txt", "wrong");
    mirror.put("bin/bad.txt", "also wrong");
    primary.put("bin/next.txt", "next");
    write_file("bad.txt", "old");
    json bad = file_entry("bad.txt", "right");
    repair({{"files", {{"bad.txt", bad}, {"next.txt", file_entry("next.txt", "next")}}}});
    EXPECT_FALSE(exists("bad.txt"));
    EXPECT_EQ(primary.fetches("bin/bad.txt"), 1);  // a check that fails is no retry
    EXPECT_EQ(mirror.fetches("bin/bad.txt"), 1);
    EXPECT_EQ(read_file("next.txt"), "next");
    EXPECT_EQ(rec.labels, (std::vector<std::string>{msg::file_damaged("bad.txt"), msg::file_missing("next.txt")}));

    // An uppercase digest never matches as text: the file counts as damaged on every run.
    rec.labels.clear();
    primary.put("bin/up.txt", "up");
    json upper = file_entry("up.txt", "up");
    std::string hash = upper["hash"];
    for (char& c : hash)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["hash"] = hash;
    write_file("up.txt", "up");
    repair({{"files", {{"up.txt", upper}}}});
    ASSERT_EQ(rec.labels.size(), 11u);  // the mirror has no copy: ten failed attempts there
    EXPECT_EQ(rec.labels[0], msg::file_damaged("up.txt"));
    EXPECT_EQ(rec.labels[10], messages::failed_download_attempt(10));
    EXPECT_FALSE(exists("up.txt"));
    EXPECT_EQ(primary.fetches("bin/up.txt"), 1);
}

TEST_F(UpdaterLogic, RepairRefusesPathsOutsideTheInstallation)
{
    ScratchDir outside;
    const std::string victim = (outside.path() / "victim.txt").string();
    write_file(victim, "keep");
    primary.put("bin/x", "x");
    const json bad_entry = file_entry("x", "x");
    const json info = {{"files", {{victim, bad_entry}, {"../escape.txt", bad_entry}, {"in/../fine.txt", bad_entry}}}};
    CaptureStdout out;
    repair(info);
    const std::string lines = out.finish();
    EXPECT_EQ(lines, "Недопустимый путь: " + victim + "\nНедопустимый путь: ../escape.txt\n");
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_FALSE(exists("../escape.txt"));
    EXPECT_EQ(read_file("fine.txt"), "x");
    EXPECT_EQ(primary.fetches("bin/x"), 1);
}

TEST_F(UpdaterLogic, RepairFailuresThatEndTheWorker)
{
    EXPECT_THROW_MSG(repair(json{{"start_command", json::object()}}), std::runtime_error,
                     "the launcher manifest has no \"files\"");
    EXPECT_THROW_MSG(repair(json{{"files", {{"a", {{"hash", "x"}, {"url", "a"}}}}}}), std::runtime_error,
                     "the file entry a has no \"os\"");
    fs::create_directory("dir");
    EXPECT_THROW_MSG(repair(json{{"files", {{"dir", file_entry("dir", "x")}}}}), std::runtime_error,
                     "cannot compute the digest of a directory: dir");
    // A missing "url" matters only when the file has to be fetched.
    write_file("have.txt", "have");
    EXPECT_NO_THROW(repair(json{{"files", {{"have.txt", {{"os", "all"}, {"hash", sha256_hex("have")}}}}}}));
    EXPECT_THROW_MSG(repair(json{{"files", {{"gone.txt", {{"os", "all"}, {"hash", sha256_hex("x")}}}}}}),
                     std::runtime_error, "the file entry gone.txt: missing \"url\"");
    // Another platform's entry may lack everything but "os".
    EXPECT_NO_THROW(repair(json{{"files", {{"w.exe", {{"os", other_os}}}}}}));
    // A missing "hash" of a missing file matters only once a fetch has arrived.
    EXPECT_NO_THROW(repair(json{{"files", {{"nohash.txt", {{"os", "all"}, {"url", "bin/nohash.txt"}}}}}}));
    EXPECT_FALSE(exists("nohash.txt"));
    EXPECT_EQ(primary.fetches("bin/nohash.txt"), 10);
    EXPECT_EQ(mirror.fetches("bin/nohash.txt"), 10);
    primary.put("bin/nohash.txt", "n");
    EXPECT_THROW_MSG(repair(json{{"files", {{"nohash.txt", {{"os", "all"}, {"url", "bin/nohash.txt"}}}}}}),
                     std::runtime_error, "the file entry nohash.txt: missing \"hash\"");
}

// --- incremental update ------------------------------------------------------------------

json entry(const std::string& mode, const std::string& url = "", const std::string& name = "")
{
    json e = {{"mode", mode}};
    if (!url.empty())
        e["url"] = url;
    if (!name.empty())
        e["name"] = name;
    return e;
}

TEST_F(UpdaterLogic, PendingSetsAboveVerXtAreMergedInFirstPlaceOrder)
{
    write_file("ver.xt", "2\n");
    for (const char* f : {"a.txt", "b.txt", "c.txt"})
        write_file(f, "old");
    primary.put("u/a4", "a from set 4");
    primary.put("u/b3", "b from set 3");
    const json sets = json::array({
        {{"a.txt", entry("update", "u/a0", "a.txt")}},
        {{"a.txt", entry("update", "u/a1", "a.txt")}},
        {{"c.txt", entry("remove")}},
        {{"a.txt", entry("update", "u/a3", "a.txt")}, {"b.txt", entry("update", "u/b3", "b.txt")}},
        {{"gone.txt", entry("remove")}, {"a.txt", entry("update", "u/a4", "a.txt")}},
    });
    primary.put_json(".data/updates.json", {{"version", 4}, {"versions", sets}});
    update();
    EXPECT_EQ(rec.labels, (std::vector<std::string>{msg::CHECKING_UPDATES, messages::UPDATE_FOUND,
                                                     messages::downloading("a.txt", " [1/3]"),
                                                     messages::downloading("b.txt", " [2/3]"),
                                                     messages::removing("gone.txt", " [3/3]")}));
    EXPECT_EQ(read_file("a.txt"), "a from set 4");
    EXPECT_EQ(read_file("b.txt"), "b from set 3");
    EXPECT_EQ(read_file("c.txt"), "old");  // set 2 is not pending
    EXPECT_EQ(read_file("ver.xt"), "4");
    EXPECT_EQ(primary.fetches("u/a3"), 0);
}

TEST_F(UpdaterLogic, UnknownModesKeepTheirNumberAndNameMayDifferFromTheKey)
{
    write_file("old.bin", "old");
    write_file("gone.txt", "x");
    write_file("other.txt", "untouched");
    primary.put("u/new", "new content");
    const json set = {{"gone.txt", entry("remove")},
                      {"other.txt", entry("rename", "u/x", "x")},
                      {"old.bin", entry("update", "u/new", "sub/new.bin")}};
    primary.put_json(".data/updates.json", {{"version", 7}, {"versions", json::array({set})}});
    update();
    EXPECT_EQ(rec.labels, (std::vector<std::string>{msg::CHECKING_UPDATES, messages::UPDATE_FOUND,
                                                     messages::removing("gone.txt", " [1/3]"),
                                                     messages::downloading("old.bin", " [3/3]")}));
    EXPECT_FALSE(exists("gone.txt"));
    EXPECT_EQ(read_file("other.txt"), "untouched");
    EXPECT_FALSE(exists("old.bin"));  // the key's file goes, the fetched one lands at "name"
    EXPECT_EQ(read_file("sub/new.bin"), "new content");
    EXPECT_EQ(read_file("ver.xt"), "7");
}

TEST_F(UpdaterLogic, EmptyMergedSetStillWritesVerXtAndTheListComesFromTheMirrorWhenNeeded)
{
    write_file("ver.xt", " 5 ");
    mirror.put_json(".data/updates.json",
                    {{"version", 3}, {"versions", json::array({{{"a", entry("remove")}}, json::object()})}});
    write_file("a", "kept");
    CaptureStdout out;
    update();
    EXPECT_EQ(out.finish().find(messages::failed_document_attempt(10) + "\n") != std::string::npos, true);
    EXPECT_EQ(rec.labels, std::vector<std::string>{msg::CHECKING_UPDATES});
    EXPECT_EQ(read_file("a"), "kept");
    EXPECT_EQ(read_file("ver.xt"), "3");  // lower than before: the next run finds sets above 3 pending
}

// A set is applied whole or not recorded: a download that fails at both origins stops the
// updates there, ver.xt keeps the last set applied whole, the run ends saying so, and the
// next run applies that set and what follows.
TEST_F(UpdaterLogic, AFailedUpdateDownloadStopsTheUpdatesAndKeepsVerXtAtTheLastWholeSet)
{
    write_file("ver.xt", "0");
    write_file("b.txt", "old b");
    for (const char* f : {"a3", "c2", "d3"})
        primary.put(std::string("u/") + f, std::string(f) + " content");
    const json sets = json::array({
        {{"x.txt", entry("update", "u/x0", "x.txt")}},
        {{"a.txt", entry("update", "u/a1", "a.txt")}},
        {{"b.txt", entry("update", "u/b2", "b.txt")}, {"c.txt", entry("update", "u/c2", "c.txt")}},
        {{"d.txt", entry("update", "u/d3", "d.txt")}, {"a.txt", entry("update", "u/a3", "a.txt")}},
    });
    primary.put_json(".data/updates.json", {{"version", 3}, {"versions", sets}});
    try {
        update();
        ADD_FAILURE() << "the run went on";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), msg::update_download_failed("b.txt"));
    }
    std::vector<std::string> expected = {msg::CHECKING_UPDATES, messages::UPDATE_FOUND,
                                         messages::downloading("a.txt", " [1/4]"),
                                         messages::downloading("b.txt", " [2/4]")};
    for (int origin = 0; origin < 2; ++origin)
        for (const std::string& line : test_support::PostSite::failed_attempts())
            expected.push_back(line);
    EXPECT_EQ(rec.labels, expected);
    EXPECT_EQ(read_file("a.txt"), "a3 content");  // set 1 whole, by set 3's entry
    EXPECT_EQ(read_file("b.txt"), "old b");
    EXPECT_FALSE(exists("c.txt"));  // nothing after the failed download
    EXPECT_FALSE(exists("d.txt"));
    EXPECT_EQ(read_file("ver.xt"), "1");
    EXPECT_EQ(primary.fetches("u/b2"), 10);
    EXPECT_EQ(mirror.fetches("u/b2"), 10);

    // The next run: sets 2 and 3 are pending again.
    primary.put("u/b2", "b2 content");
    rec.labels.clear();
    update();
    EXPECT_EQ(rec.labels, (std::vector<std::string>{msg::CHECKING_UPDATES, messages::UPDATE_FOUND,
                                                     messages::downloading("b.txt", " [1/4]"),
                                                     messages::downloading("c.txt", " [2/4]"),
                                                     messages::downloading("d.txt", " [3/4]"),
                                                     messages::downloading("a.txt", " [4/4]")}));
    for (const char* f : {"b2", "c2", "d3", "a3"})
        EXPECT_EQ(read_file(std::string(1, f[0]) + ".txt"), std::string(f) + " content");
    EXPECT_EQ(read_file("ver.xt"), "3");

    // Failed in the first pending set: ver.xt stays as it was (absent here).
    fs::remove("ver.xt");
    primary.put_json(".data/updates.json",
                     {{"version", 1}, {"versions", json::array({{{"b.txt", entry("update", "u/missing", "b.txt")}}})}});
    EXPECT_THROW_MSG(update(), failures::NotFetched, msg::update_download_failed("b.txt"));
    EXPECT_FALSE(exists("ver.xt"));
    EXPECT_EQ(read_file("b.txt"), "b2 content");
    for (const auto& p : fs::directory_iterator("."))
        EXPECT_EQ(p.path().filename().string().find(".download"), std::string::npos) << p.path();
}

// The updater's and the launcher's own state files are out of reach of the site's lists,
// whatever the letter case or the way the path is written.
TEST_F(UpdaterLogic, TheSavedStartCommandAndTheLauncherStateAreOutOfReachOfTheLists)
{
    write_file("start_command.json", "[\"./launcher.sh\"]");
    write_file("launcher-state.json", "{\"nickname\": \"Стив\", \"selected\": \"101\"}");
    primary.put("u/x", "[\"./evil.sh\"]");
    const json set = {{"start_command.json", entry("update", "u/x", "start_command.json")},
                      {"Launcher-State.JSON", entry("remove")},
                      {"./start_command.json", entry("remove")},
                      {"a.txt", entry("update", "u/x", "dir/../launcher-state.json")}};
    primary.put_json(".data/updates.json", {{"version", 1}, {"versions", json::array({set})}});
    const json info = {{"files", {{"start_command.json", file_entry("start_command.json", "[\"./evil.sh\"]")},
                                  {"LAUNCHER-STATE.json", file_entry("launcher-state.json", "{}")}}}};
    primary.put("bin/start_command.json", "[\"./evil.sh\"]");
    primary.put("bin/launcher-state.json", "{}");
    CaptureStdout out;
    repair(info);
    update();
    const std::string printed = out.finish();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 6) << printed;
    EXPECT_EQ(read_file("start_command.json"), "[\"./launcher.sh\"]");
    EXPECT_EQ(read_file("launcher-state.json"), "{\"nickname\": \"Стив\", \"selected\": \"101\"}");
    EXPECT_EQ(primary.fetches("u/x") + primary.fetches("bin/start_command.json"), 0);
}

TEST_F(UpdaterLogic, UpdatePathsOutsideAreRefusedAndNothingOutsideIsTouched)
{
    ScratchDir outside;
    const std::string victim = (outside.path() / "v.txt").string();
    write_file(victim, "keep");
    primary.put("u/x", "x");
    const json set = {{victim, entry("remove")},
                      {"../up.txt", entry("update", "u/x", "../up.txt")},
                      {"in.txt", entry("update", "u/x", victim)}};
    primary.put_json(".data/updates.json", {{"version", 2}, {"versions", json::array({set})}});
    CaptureStdout out;
    update();
    EXPECT_EQ(out.finish(), "Недопустимый путь: " + victim + "\nНедопустимый путь: ../up.txt\nНедопустимый путь: " +
                                victim + "\n");
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_FALSE(exists("../up.txt"));
    EXPECT_EQ(read_file("ver.xt"), "2");
}

TEST_F(UpdaterLogic, UpdateListFailuresEndTheRunAndKeepVerXt)
{
    write_file("ver.xt", "1");
    primary.put_json(".data/updates.json", {{"versions", json::array()}});
    EXPECT_THROW_MSG(update(), std::runtime_error, "the launcher update list has no whole number \"version\"");
    EXPECT_EQ(read_file("ver.xt"), "1");
    primary.put_json(".data/updates.json", {{"version", 2}});
    EXPECT_THROW_MSG(update(), std::runtime_error, "the launcher update list has no \"versions\"");
    write_file("x", "x");
    primary.put_json(".data/updates.json",
                     {{"version", 2}, {"versions", json::array({json::object(), json::object(), {{"x", entry("update")}}})}});
    EXPECT_THROW_MSG(update(), std::runtime_error, "update entry x: missing \"url\"");
    EXPECT_EQ(read_file("ver.xt"), "1");
}

// --- progress and launcher start ---------------------------------------------------------

TEST(UpdateProgress, RoundsHalvesToEvenAndIgnoresZeroTotals)
{
    EXPECT_EQ(progress_percent(1, 8), 12);
    EXPECT_EQ(progress_percent(3, 8), 38);
    EXPECT_EQ(progress_percent(8, 8), 100);
    EXPECT_EQ(progress_percent(1, 3), 33);
    EXPECT_EQ(progress_percent(5, 0), std::nullopt);
    EXPECT_GT(*progress_percent(std::int64_t(1) << 60, 1), 100);  // gzip: beyond the range, the bar ignores it
}

class LauncherStart : public ::testing::Test {
protected:
    test_support::TempWorkDir work;

    // The launchers these tests start are not waited for by the library: a bounded wait for
    // the file they write.
    static bool wait_for(const std::string& path)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!exists(path) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return exists(path);
    }
};

TEST_F(LauncherStart, MakesTheProgramExecutableAndRunsItWithoutAShell)
{
    TARVIK_POSIX_ONLY("the launcher stand-in is a shell script");
    write_file("launcher.sh", "#!/bin/sh\necho \"$1|$2\" > marker\n");
    ::chmod("launcher.sh", 0600);
    const json info = {{"start_command", {{"linux", {"./launcher.sh", "a b", "$HOME;x"}}}}};
    CaptureStdout out;
    updater::start_launcher(info, "linux");
    EXPECT_EQ(out.finish(), "");
    struct stat st;
    ASSERT_EQ(::stat("launcher.sh", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file("marker"), "a b|$HOME;x\n");
}

TEST_F(LauncherStart, FailuresAreOneLineAndStartNothing)
{
    TARVIK_POSIX_ONLY("the launcher stand-in is a shell script");
    ScratchDir outside;
    const std::string program = (outside.path() / "evil.sh").string();
    write_file(program, "#!/bin/sh\ntouch marker\n");
    ::chmod(program.c_str(), 0600);
    write_file("ok.sh", "#!/bin/sh\ntouch marker\n");
    const json cases[] = {
        json::object(),
        {{"start_command", {{"windows", {"launcher.exe"}}}}},
        {{"start_command", {{"linux", json::array()}}}},
        {{"start_command", {{"linux", {"./does-not-exist"}}}}},
        {{"start_command", {{"linux", {program}}}}},
        {{"start_command", {{"linux", {"../x/./evil.sh"}}}}},
    };
    for (const json& info : cases) {
        CaptureStdout out;
        EXPECT_EQ(updater::spawn_launcher(info, "linux"), std::nullopt) << info.dump();
        const std::string text = out.finish();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(text.back(), '\n');
    }
    struct stat st;
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the outside program was not touched
    EXPECT_FALSE(exists("marker"));
}

TEST_F(LauncherStart, TheProgramMadeExecutableIsTheOneStartedAndABareNameIsLocal)
{
    TARVIK_POSIX_ONLY("the launcher stand-in is a shell script");
    // "sh" is on PATH; a bare name still means the file of that name here.
    write_file("sh", "#!/bin/sh\necho \"local $1\" > marker\n");
    fs::create_directory("a");
    write_file("a/b.sh", "#!/bin/sh\necho \"nested $1\" > marker\n");
    const std::pair<const char*, const char*> cases[] = {
        {"sh", "local x\n"},
        {"./sh", "local x\n"},
        {"a\\b.sh", "nested x\n"},  // "\\" separates here too
        {"a/./b.sh", "nested x\n"},
        {"a/../a//b.sh", "nested x\n"},
    };
    for (const auto& [program, started] : cases) {
        SCOPED_TRACE(program);
        ::chmod("sh", 0600);
        ::chmod("a/b.sh", 0600);
        fs::remove("marker");
        CaptureStdout out;
        updater::start_launcher({{"start_command", {{"linux", {program, "x"}}}}}, "linux");
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(read_file("marker"), started);
        struct stat st;
        ASSERT_EQ(::stat(std::string(started).rfind("local", 0) == 0 ? "sh" : "a/b.sh", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    // Nothing of that name here: a start failure, and nothing found on PATH is run.
    fs::remove("sh");
    CaptureStdout out;
    EXPECT_EQ(updater::spawn_launcher({{"start_command", {{"linux", {"sh", "-c", "touch marker"}}}}}, "linux"),
              std::nullopt);
    EXPECT_EQ(out.finish().rfind(msg::launcher_start_failed(""), 0), 0u);
}

TEST_F(LauncherStart, OnWindowsTheLinuxCommandIsNotMadeExecutable)
{
    TARVIK_POSIX_ONLY("the launcher stand-in is a shell script");
    write_file("linux.sh", "#!/bin/sh\n");
    ::chmod("linux.sh", 0600);
    write_file("windows.sh", "#!/bin/sh\ntouch marker\n");
    ::chmod("windows.sh", 0700);
    const json info = {{"start_command", {{"linux", {"./linux.sh"}}, {"windows", {"windows.sh"}}}}};
    updater::start_launcher(info, "windows");
    EXPECT_TRUE(exists("marker"));
    struct stat st;
    ASSERT_EQ(::stat("linux.sh", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LauncherStart, TheWholeRunReleasesTheWindowOnlyOnceTheLauncherExists)
{
    TARVIK_POSIX_ONLY("the launcher stand-in is a shell script");
    test_support::FastRetries fast;
    FakeSite site{"launcher-post"};
    use_origins(site.origin(), site.origin());
    // The launcher ends only once the test lets it (the file "go"), after the release.
    const std::string script = "#!/bin/sh\ni=0\nwhile [ ! -e go ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                               "touch marker\n";
    site.put("bin/run.sh", script);
    site.put_json(".data/info.json",
                  {{"files", {{"run.sh", file_entry("run.sh", script, "linux")}}},
                   {"start_command", {{"linux", {"./run.sh"}}}}});
    site.put_json(".data/updates.json", {{"version", 0}, {"versions", json::array()}});
    std::vector<std::string> events;
    updater::Callbacks cb{[&](const std::string& t) { events.push_back(t); }, {},
                          [&] { events.push_back(exists("marker") ? "release after end" : "release"); }, {}};
    updater::update_launcher(cb, "linux");
    EXPECT_EQ(events, (std::vector<std::string>{msg::file_missing("run.sh"), msg::CHECKING_UPDATES,
                                                msg::STARTING_LAUNCHER, "release"}));
    write_file("go", "");
    EXPECT_TRUE(wait_for("marker"));  // not waited for by the run, yet it runs
    EXPECT_EQ(read_file("ver.xt"), "0");
    // Kept for a run that cannot update: written by the time the window goes.
    EXPECT_EQ(read_file("start_command.json"), "[\"./run.sh\"]");
}

struct SavedCommand {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool valid;
};

void PrintTo(const SavedCommand& c, std::ostream* os)
{
    *os << c.name;
}

class SavedStartCommand : public LauncherStart, public ::testing::WithParamInterface<SavedCommand> {};

TEST_P(SavedStartCommand, IsReadOnlyWhenItIsANonEmptyArrayOfTexts)
{
    const SavedCommand& c = GetParam();
    if (c.content)
        write_file("start_command.json", *c.content);
    const auto command = updater::read_start_command();
    EXPECT_EQ(command.has_value(), c.valid);
    if (c.valid) {
        EXPECT_EQ(*command, (std::vector<std::string>{"./run.sh", "--from-updater", "пробел и кириллица"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    LauncherStart, SavedStartCommand,
    ::testing::Values(SavedCommand{"no file", std::nullopt, false}, SavedCommand{"not JSON", "[\"./a\"", false},
                      SavedCommand{"an object", "{\"linux\": [\"./a\"]}", false}, SavedCommand{"empty", "[]", false},
                      SavedCommand{"a number in it", "[\"./a\", 1]", false},
                      SavedCommand{"nested too deep", std::string(100000, '[') + std::string(100000, ']'), false},
                      SavedCommand{"a command", "[\"./run.sh\", \"--from-updater\", \"пробел и кириллица\"]", true}),
    [](const ::testing::TestParamInfo<SavedCommand>& row) { return test_support::param_name(row.param.name); });

TEST_F(LauncherStart, TheWrittenStartCommandIsReadBack)
{
    updater::write_start_command({"Лаунчер.exe", "a \"b\""});
    EXPECT_EQ(read_file("start_command.json"), "[\"\\u041b\\u0430\\u0443\\u043d\\u0447\\u0435\\u0440.exe\", \"a \\\"b\\\"\"]");
    EXPECT_EQ(*updater::read_start_command(), (std::vector<std::string>{"Лаунчер.exe", "a \"b\""}));
}

TEST_F(LauncherStart, TheSavedCommandStartsTheLauncherWithoutUpdatingOrFailsAndKeepsTheWindow)
{
    TARVIK_POSIX_ONLY("the launcher stand-in is a shell script");
    int released = 0;
    updater::Callbacks cb{{}, {}, [&] { ++released; }, {}};
    EXPECT_THROW_MSG(updater::start_saved_launcher(cb, "linux"), std::runtime_error,
                     "no saved start command in start_command.json");
    updater::write_start_command({"./gone.sh"});
    EXPECT_THROW_MSG(updater::start_saved_launcher(cb, "linux"), std::runtime_error,
                     "the launcher program gone.sh is not a file in the installation directory");
    updater::write_start_command({"../outside.sh"});
    EXPECT_THROW_MSG(updater::start_saved_launcher(cb, "linux"), std::runtime_error,
                     messages::refused_path("../outside.sh"));
    EXPECT_EQ(released, 0);

    write_file("run.sh", "#!/bin/sh\necho \"$@\" > marker.part && mv marker.part marker\n");
    ::chmod("run.sh", 0600);
    updater::write_start_command({"./run.sh", "saved", "run"});
    updater::start_saved_launcher(cb, "linux");
    EXPECT_EQ(released, 1);
    ASSERT_TRUE(wait_for("marker"));
    EXPECT_EQ(read_file("marker"), "saved run\n");
}

}  // namespace

namespace {

TEST_F(UpdaterLogic, AnUpdateOntoADirectoryEndsTheRunWithoutLeavingItsDownload)
{
    fs::create_directory("plugins");
    primary.put("u/p", "p");
    primary.put_json(".data/updates.json",
                     {{"version", 1}, {"versions", json::array({{{"plugins", entry("update", "u/p", "plugins")}}})}});
    EXPECT_THROW_MSG(update(), std::runtime_error, "cannot delete plugins: it is a directory");
    EXPECT_TRUE(fs::is_directory("plugins"));
    EXPECT_FALSE(exists("plugins.download"));
    EXPECT_FALSE(exists("ver.xt"));
}

}  // namespace

// The theme and pictures: the installation folder's own first, then beside the program, then
// the installed tree's share/tarvik, then the program's own resource.
TEST(UpdaterDefaults, InstallationFolderThenProgramFolderThenInstalledTree)
{
    test_support::TempWorkDir dir;
    const std::string program = files::to_utf8(std::filesystem::current_path()) + "/prefix/bin";
    std::filesystem::create_directories(files::u8path(program));
    auto put = [](const std::string& path) {
        std::filesystem::create_directories(files::u8path(path).parent_path());
        files::write_file_atomic(path, "png");
    };
    put("prefix/share/tarvik/icons/hat.png");
    EXPECT_EQ(updater::default_file("icons/hat.png", program), program + "/../share/tarvik/icons/hat.png");
    put("prefix/bin/icons/hat.png");
    EXPECT_EQ(updater::default_file("icons/hat.png", program), program + "/icons/hat.png");
    put("icons/hat.png");
    EXPECT_EQ(updater::default_file("icons/hat.png", program), "icons/hat.png");
    EXPECT_EQ(updater::default_file("icons/logo.png", program), ":/icons/logo.png");  // nowhere: the built-in one
    EXPECT_EQ(updater::default_file("icons/logo.png", ""), "icons/logo.png");
}

// Each failure as the layers below raise it, from real exchanges on loopback where one can
// be had, and the kind it falls into.
TEST(FailureKinds, EachFailureOfTheLayersFallsIntoItsKind)
{
    test_support::TempWorkDir dir;
    test_support::FastRetries fast(std::chrono::milliseconds(1500));
    using failures::Kind;
    int closed_port;
    {
        test_support::TestServer gone;
        closed_port = gone.port();
    }
    test_support::TestServer site([](const test_support::Request&) { return test_support::Reply::text(404, "no"); });
    test_support::TestServer served([](const test_support::Request&) { return test_support::Reply::text(200, "bytes"); });
    test_support::TlsServer untrusted([](const test_support::Request&) { return test_support::Reply::text(200, "x"); });
    test_support::SocketServer silent(16);
    silent.start([&silent](int fd) {
        char buffer[4096];
        while (silent.receive(fd, buffer, sizeof buffer) > 0) {
        }
        silent.close_connection(fd);
    });
    auto raised = [](const std::function<void()>& act) {
        try {
            act();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    const struct {
        const char* name;
        std::exception_ptr error;
        Kind kind;
        std::string file;
    } cases[] = {
        {"nothing listens",
         raised([&] { network::post_json("http://127.0.0.1:" + std::to_string(closed_port) + "/api", "{}"); }),
         Kind::unreachable, {}},
        {"accepts and never answers",
         raised([&] { network::post_json("http://127.0.0.1:" + std::to_string(silent.port()) + "/api", "{}"); }),
         Kind::unreachable, {}},
        {"untrusted certificate", raised([&] { network::download_file(untrusted.origin() + "/f", "f"); }), Kind::tls, {}},
        {"the file is not there", raised([&] { network::download_file(site.origin() + "/f", "f"); }), Kind::download, {}},
        {"other bytes than listed",
         raised([&] { network::download_file({served.origin() + "/f", "f", std::string(64, '0')}); }),
         Kind::damaged, {}},
        {"no space", std::make_exception_ptr(std::runtime_error("cannot write f: " + std::string(std::strerror(ENOSPC)))),
         Kind::disk_full, {}},
        {"signature", std::make_exception_ptr(signing::Refusal("x")), Kind::signature, {}},
        {"neither origin", std::make_exception_ptr(failures::NotFetched(".data/updates.json", "x")), Kind::download,
         ".data/updates.json"},
        {"the service's answer", std::make_exception_ptr(failures::Refused("x")), Kind::refused, {}},
        {"anything else", std::make_exception_ptr(std::runtime_error("the manifest has no \"files\"")), Kind::other, {}},
    };
    std::set<std::string> sentences;
    for (const auto& c : cases) {
        ASSERT_TRUE(c.error) << c.name << ": nothing was raised";
        const failures::Failure failure = failures::classify(c.error);
        EXPECT_EQ(failure.kind, c.kind) << c.name;
        EXPECT_EQ(failure.file, c.file) << c.name;
        // Every kind has a sentence of its own that says what to do.
        const std::string sentence = updater::messages::failure_sentence(failure);
        EXPECT_TRUE(sentence.find("Повторить") != std::string::npos || sentence.find("Сообщите") != std::string::npos)
            << sentence;
        sentences.insert(sentence);
    }
    EXPECT_EQ(sentences.size(), std::size(cases) - 1) << "the two unreachable cases share one, the rest differ";
}
