// The real `update` program in a temporary installation directory against loopback sites.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "update_run.h"
#include "support/socket_server.h"
#include "support/update_site.h"
#include "updater_messages.h"

using namespace update_test;
namespace msg = updater::messages;

namespace {

// An installation directory beside a site that carries a small launcher.
class UpdaterProgram : public ::testing::Test {
protected:
    ScratchDir scratch;
    fs::path install = scratch.path() / "install";
    FakeSite primary{"launcher"};
    FakeSite mirror{"launcher"};
    json files;
    const std::string stand_in = launcher_stand_in();

    void SetUp() override
    {
        fs::create_directories(install);
        put_file(own_launcher, stand_in, own_os);
        put_file("lib/core.jar", std::string(100000, 'c'), "all");
        put_file(other_launcher, "MZ", other_os);
        put_file("data/Настройки мира.txt", "пробел и кириллица", "all");
        set_manifest({{own_os, {own_command, "--from-updater"}}, {other_os, {other_launcher}}});
        json set = {{"notes.txt", {{"mode", "update"}, {"url", "u/notes-v2"}, {"name", "notes.txt"}}}};
        for (const FakeSite* site : {&primary, &mirror}) {
            site->put("u/notes-v2", "notes v2");
            site->put_json(".data/updates.json", {{"version", 12}, {"versions", json::array({set})}});
        }
        write_site_json(primary.origin(), mirror.origin());
    }

    void put_file(const std::string& path, const std::string& content, const std::string& os)
    {
        files[path] = file_entry(path, content, os);
        primary.put("bin/" + path, content);
        mirror.put("bin/" + path, content);
    }
    void set_manifest(const json& start_command)
    {
        for (const FakeSite* site : {&primary, &mirror})
            site->put_json(".data/info.json", {{"files", files}, {"start_command", start_command}});
    }
    void write_site_json(const std::string& p, const std::string& m)
    {
        write_file(install / "site.json",
                   json{{"primary_origin", p}, {"mirror_origin", m}, {"api_key", "abcdefghij0123456789ab"}}.dump());
    }
};

TEST_F(UpdaterProgram, FreshDirectoryIsFilledVerifiedUpdatedAndTheLauncherStarts)
{
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started --from-updater\n"));
    EXPECT_EQ(read_file(install / "started.txt"), "started --from-updater\n");
    EXPECT_EQ(read_file(in(install, own_launcher)), stand_in);
#ifndef _WIN32
    EXPECT_EQ((fs::status(in(install, own_launcher)).permissions() & fs::perms::all), static_cast<fs::perms>(0755));
#endif
    EXPECT_EQ(read_file(install / "lib/core.jar"), std::string(100000, 'c'));
    EXPECT_EQ(read_file(in(install, "data/Настройки мира.txt")), "пробел и кириллица");
    EXPECT_FALSE(fs::exists(in(install, other_launcher)));
    EXPECT_EQ(read_file(install / "notes.txt"), "notes v2");
    EXPECT_EQ(read_file(install / "ver.xt"), "12");
    EXPECT_EQ(mirror.server().request_count(), 0u);

    // A damaged file is replaced on the next run; current ones are not fetched again.
    write_file(install / "lib/core.jar", "damaged");
    fs::remove(install / "started.txt");
    primary.server().clear_requests();
    const UpdateRun again = run_update(install);
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(read_file(install / "lib/core.jar"), std::string(100000, 'c'));
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started --from-updater\n"));
    EXPECT_EQ(primary.fetches("bin/lib/core.jar"), 1);
    EXPECT_EQ(primary.fetches("bin/" + own_launcher), 0);
    EXPECT_EQ(primary.fetches("u/notes-v2"), 0);  // set 0 is applied already
}

TEST(UpdaterProgramMirror, APrimaryWithoutDownloadsSendsEveryFetchToTheMirror)
{
    ScratchDir scratch;
    const fs::path install = scratch.path() / "install";
    fs::create_directories(install);
    FakeSite primary{"launcher", /*serve_files=*/false};
    FakeSite mirror{"launcher"};
    const std::string stand_in = launcher_stand_in();
    mirror.put("bin/" + own_launcher, stand_in);
    mirror.put("bin/a.txt", "a");
    mirror.put_json(".data/info.json", {{"files",
                                          {{own_launcher, file_entry(own_launcher, stand_in, own_os)},
                                           {"a.txt", file_entry("a.txt", "a")}}},
                                         {"start_command", {{own_os, {own_command}}}}});
    mirror.put_json(".data/updates.json", {{"version", 3}, {"versions", json::array()}});
    write_file(install / "site.json", json{{"primary_origin", primary.origin()},
                                           {"mirror_origin", mirror.origin()},
                                           {"api_key", "abcdefghij0123456789ab"}}
                                          .dump());
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started\n"));
    EXPECT_EQ(read_file(install / "a.txt"), "a");
    EXPECT_EQ(read_file(install / "ver.xt"), "3");
    for (const std::string& file :
         std::vector<std::string>{".data/info.json", ".data/updates.json", "bin/" + own_launcher, "bin/a.txt"}) {
        EXPECT_EQ(primary.fetches(file), 10) << file;
        EXPECT_EQ(mirror.fetches(file), 1) << file;
    }
    // get_json's retries on the primary, one line each, for both documents.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 20) << run.out;
    EXPECT_EQ(run.out.rfind("Ошибка получения файла попытка: 1\n", 0), 0u);
}

TEST_F(UpdaterProgram, ADigestThatNeverMatchesLeavesTheFileAbsentAndTheRunGoesOn)
{
    files["lib/core.jar"]["hash"] = sha256_hex("something else");
    set_manifest({{own_os, {own_command}}});
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(install / "lib/core.jar"));
    EXPECT_EQ(primary.fetches("bin/lib/core.jar"), 1);
    EXPECT_EQ(mirror.fetches("bin/lib/core.jar"), 1);
    EXPECT_EQ(read_file(install / "ver.xt"), "12");
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started\n"));
}

TEST_F(UpdaterProgram, NoStartCommandForThePlatformIsOneLineAndAnOrdinaryEnd)
{
    set_manifest({{other_os, {other_launcher}}});
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited) << "the window must go all the same";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_NE(run.out.find(own_os), std::string::npos) << run.out;
    // The run's end includes the end of anything it started: nothing wrote started.txt.
    EXPECT_FALSE(fs::exists(install / "started.txt"));
    EXPECT_EQ(read_file(install / "ver.xt"), "12");
}

TEST_F(UpdaterProgram, AnEntryWhoseOsIsNoPlatformNameIsPassedOver)
{
    // Neither a platform's name nor "all": like any other platform's entry, whatever it holds.
    files["odd-null.bin"] = {{"os", nullptr}};
    files["odd-number.bin"] = {{"os", 5}, {"hash", sha256_hex("x")}, {"url", "bin/odd"}};
    files["odd-list.bin"] = {{"os", json::array({own_os})}};
    set_manifest({{own_os, {own_command}}});
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("Ошибка обновления"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started\n"));
    EXPECT_EQ(read_file(install / "ver.xt"), "12");
    EXPECT_EQ(primary.fetches("bin/odd"), 0);
    for (const char* name : {"odd-null.bin", "odd-number.bin", "odd-list.bin"})
        EXPECT_FALSE(fs::exists(install / name)) << name;
}

TEST_F(UpdaterProgram, AListVersionBeyondSignedSixtyFourBitsIsRecordedAsWritten)
{
    // Read back as wrapped-around 64-bit values, these once landed in ver.xt as "-1" and
    // "-9223372036854775808", so the next run applied every set again.
    for (const char* version : {"18446744073709551615", "9223372036854775808"}) {
        json set = {{"notes.txt", {{"mode", "update"}, {"url", "u/notes-v2"}, {"name", "notes.txt"}}}};
        const std::string list = std::string(R"({"version": )") + version + R"(, "versions": )" +
                                 json::array({set}).dump() + "}";
        primary.put(".data/updates.json", list);
        fs::remove(install / "ver.xt");
        const UpdateRun run = run_update(install);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(install / "ver.xt"), version);

        primary.server().clear_requests();
        const UpdateRun again = run_update(install);
        ASSERT_TRUE(again.exited) << again.err;
        EXPECT_EQ(primary.fetches("u/notes-v2"), 0) << version << ": set 0 was applied already";
    }
}

TEST_F(UpdaterProgram, FailuresOfTheRunLeaveTheWindowOpenAndStartNothing)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string sentence;
    };
    int dead_port;
    {
        test_support::TestServer gone;
        dead_port = gone.port();
    }
    const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port);
    // Accepts, reads what comes and never answers: left after the stall limit (3 s here).
    test_support::SocketServer hung(16);
    hung.start([&hung](int fd) {
        char buffer[4096];
        while (hung.receive(fd, buffer, sizeof buffer) > 0) {
        }
        hung.close_connection(fd);
    });
    const std::string silent = "http://127.0.0.1:" + std::to_string(hung.port());
    using failures::Kind;
    const Case cases[] = {
        {"service down", [&] { write_site_json(dead, mirror.origin()); },
         msg::failure_sentence({Kind::unreachable, {}})},
        {"service hung", [&] { write_site_json(silent, mirror.origin()); },
         msg::failure_sentence({Kind::unreachable, {}})},
        {"manifest without files",
         [&] {
             write_site_json(primary.origin(), mirror.origin());
             for (const FakeSite* site : {&primary, &mirror})
                 site->put_json(".data/info.json", {{"start_command", {{own_os, {own_command}}}}});
         },
         msg::failure_sentence({})},
    };
    for (const Case& c : cases) {
        c.prepare();
        const UpdateRun run = run_update(install, std::chrono::seconds(60), c.sentence);
        EXPECT_FALSE(run.exited) << c.name << ": the updater ended by itself";
        EXPECT_NE(run.err.find(c.sentence + "\n("), std::string::npos) << c.name << ": " << run.err;
        EXPECT_FALSE(fs::exists(install / "started.txt")) << c.name;
        EXPECT_FALSE(fs::exists(install / "ver.xt")) << c.name;
    }
}

TEST_F(UpdaterProgram, MissingSettingsAreReportedOnStandardErrorBeforeTheBox)
{
    fs::remove(install / "site.json");
    const UpdateRun run = run_update(install, std::chrono::seconds(60), "TARVIK_PRIMARY_ORIGIN\n");
    // The critical box waits for the user (its content is checked in-process).
    EXPECT_FALSE(run.exited);
    EXPECT_NE(run.err.find("Не задана настройка \"primary_origin\": укажите её в site.json или в "
                           "TARVIK_PRIMARY_ORIGIN\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(primary.server().request_count(), 0u);
}

}  // namespace
