// The real `update` program against the real stand-in site (`devsite serve`).
#include <gtest/gtest.h>

#include <chrono>

#include "support/devsite_fixture.h"
#include "update_run.h"
#include "support/update_site.h"
#include "updater_messages.h"

using namespace update_test;
using test_support::DevSite;

namespace {

const std::string post = "launcher";

DevSite::Options site_options()
{
    DevSite::Options o;
    o.launcher_post = post;
    return o;
}

class UpdaterOnDevsite : public ::testing::Test {
protected:
    DevSite site{site_options()};
    ScratchDir scratch;
    fs::path install = scratch.path() / "install";
    json files = json::object();
    std::string core = std::string(300000, 'j');
    const std::string stand_in = launcher_stand_in();

    void SetUp() override
    {
        fs::create_directories(install);
        put(own_launcher, stand_in, own_os);
        put("lib/core.jar", core, "all");
        put("data/мир с пробелом.txt", "кириллица", "all");
        put(other_launcher, "MZ", other_os);
        manifest({{own_os, {own_command, "--demo"}}, {other_os, {other_launcher}}});
        json set = {{"notes.txt", {{"mode", "update"}, {"url", "u/notes"}, {"name", "docs/notes.txt"}}},
                    {"old.txt", {{"mode", "remove"}}}};
        site.put_file(post, "u/notes", "notes");
        site.put_json(post, ".data/updates.json", {{"version", 5}, {"versions", json::array({set})}});
        site.write_client_settings(files::to_utf8(install));
    }

    void put(const std::string& path, const std::string& content, const std::string& os)
    {
        files[path] = {{"os", os}, {"hash", test_support::sha256_hex(content)}, {"url", "files/" + path}};
        site.put_file(post, "files/" + path, content);
    }
    void manifest(const json& start_command)
    {
        site.put_json(post, ".data/info.json", {{"files", files}, {"start_command", start_command}});
    }
};

TEST_F(UpdaterOnDevsite, FreshDirectoryEndsVerifiedUpdatedAndStarted)
{
    write_file(install / "old.txt", "old");
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started --demo\n"));
    for (const auto& [path, entry] : files.items()) {
        if (entry["os"] == other_os)
            EXPECT_FALSE(fs::exists(in(install, path))) << path;
        else
            EXPECT_EQ(test_support::sha256_file(files::to_utf8(in(install, path))), entry["hash"]) << path;
    }
    EXPECT_EQ(read_file(install / "docs/notes.txt"), "notes");
    EXPECT_FALSE(fs::exists(install / "old.txt"));
    EXPECT_EQ(read_file(install / "ver.xt"), "5");
    EXPECT_EQ(json::parse(read_file(install / "start_command.json")), json::array({own_command, "--demo"}));

    // A damaged file is replaced by the next run.
    write_file(install / "lib/core.jar", "damaged");
    fs::remove(install / "started.txt");
    const UpdateRun again = run_update(install);
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(read_file(install / "lib/core.jar"), core);
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started --demo\n"));
}

TEST_F(UpdaterOnDevsite, APrimaryWithoutPostsSendsEveryFetchToTheMirror)
{
    // The same settings, no posts: its JSON service still answers get_launcher.
    DevSite::Options o = site_options();
    o.api_key = site.api_key();
    DevSite empty{o};
    write_file(install / "site.json", json{{"primary_origin", empty.origin()},
                                           {"mirror_origin", site.origin()},
                                           {"api_key", site.api_key()}}
                                          .dump());
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started --demo\n"));
    EXPECT_EQ(read_file(install / "lib/core.jar"), core);
    EXPECT_EQ(read_file(install / "ver.xt"), "5");
    // Both documents: ten failed attempts at the primary, then the mirror.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 20) << run.out;
    EXPECT_NE(run.out.find("Ошибка получения файла попытка: 10\n"), std::string::npos);
}

TEST_F(UpdaterOnDevsite, ADigestThatNeverMatchesLeavesTheFileAbsentAndTheRunGoesOn)
{
    files["lib/core.jar"]["hash"] = test_support::sha256_hex("not what the site serves");
    manifest({{own_os, {own_command}}});
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(install / "lib/core.jar"));
    EXPECT_EQ(read_file(install / "ver.xt"), "5");
    EXPECT_TRUE(wait_for_content(install / "started.txt", "started\n"));
}

TEST_F(UpdaterOnDevsite, NoStartCommandForThePlatform)
{
    manifest({{other_os, {other_launcher}}});
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited) << "the window must go all the same";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    // The run's end includes the end of anything it started: nothing wrote started.txt.
    EXPECT_FALSE(fs::exists(install / "started.txt"));
}

TEST_F(UpdaterOnDevsite, TheServiceDownLeavesTheWindowOpenAndStartsNothing)
{
    site.stop();
    const std::string sentence = updater::messages::failure_sentence({failures::Kind::unreachable, {}});
    const UpdateRun run = run_update(install, std::chrono::seconds(60), sentence);
    EXPECT_FALSE(run.exited) << "the window stays until the user closes it";
    EXPECT_NE(run.err.find(sentence + "\n("), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(install / "started.txt"));
    EXPECT_FALSE(fs::exists(install / "ver.xt"));
    EXPECT_FALSE(fs::exists(install / "start_command.json"));
}

}  // namespace
