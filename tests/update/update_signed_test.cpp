// The `update` program against a signed site, both origins through tampering proxies: what
// neither origin serves as signed ends the run with the refusal on standard error (and the
// status line), the window open, nothing started and nothing on disk changed.
#include <gtest/gtest.h>

#include <map>

#include "files.h"
#include "json_text.h"
#include "launcher_files.h"
#include "messages.h"
#include "signing.h"
#include "support/devsite_fixture.h"
#include "support/tamper_proxy.h"
#include "support/test_server.h"
#include "tarvikapi/config.h"
#include "update_run.h"
#include "support/update_site.h"

using namespace update_test;
using test_support::DevSite;
using test_support::TamperProxy;

namespace {

const std::string refused = "Подпись сборки не принята: ";
const std::string post = "1";
const std::string program = "files/linux/tarvik-launcher";

std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        out[entry.path().lexically_relative(dir).string()] =
            entry.is_regular_file() ? test_support::sha256_file(entry.path().string()) : "dir";
    return out;
}

// Standard error without what Qt itself may say about the environment.
std::string our_lines(const std::string& err)
{
    std::string out;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\n', at), err.size());
        const std::string line = err.substr(at, end - at + 1);
        if (line.rfind("QStandardPaths: ", 0) != 0)
            out += line;
        at = end + 1;
    }
    return out;
}

class SignedUpdater : public ::testing::Test {
protected:
    SignedUpdater()
    {
        DevSite::Options options;
        options.start = false;
        options.write_settings = false;
        site = std::make_unique<DevSite>(options);
        write_file(scratch.path() / "launcher.sh", "#!/bin/sh\necho \"started $*\" > started.txt\n");
        test_support::CaptureStdout out;
        EXPECT_EQ(test_support::run_devsite({"make-demo", site->root(), "--launcher",
                                             (scratch.path() / "launcher.sh").string(), "--api-key", site->api_key(),
                                             "--sign"}),
                  0);
        const std::string printed = out.finish();
        public_key = printed.substr(printed.rfind('\n', printed.size() - 2) + 1);
        public_key.pop_back();
        site->start();
        primary = std::make_unique<TamperProxy>(site->origin());
        mirror = std::make_unique<TamperProxy>(site->origin());
        fs::create_directories(install);
        write_file(install / "site.json", json{{"primary_origin", primary->origin()},
                                               {"mirror_origin", mirror->origin()},
                                               {"api_key", site->api_key()},
                                               {"signing_keys", json::array({public_key})}}
                                              .dump());
    }

    std::string post_file(const std::string& path) const
    {
        return read_file(fs::path(site->root()) / "posts" / post / path);
    }

    // A run that must end in this refusal: the updater's window stays open, so it is closed
    // once the refusal has reached standard error.
    void expect_refused(const std::string& reason)
    {
        const auto before = snapshot(install);
        const UpdateRun run = run_update(install, std::chrono::seconds(30), refused + reason + "\n");
        EXPECT_FALSE(run.exited) << "the window stays open: " << run.err;
        EXPECT_EQ(our_lines(run.err), refused + reason + "\n");
        EXPECT_EQ(snapshot(install), before);
        EXPECT_FALSE(fs::exists(install / "started.txt"));
    }

    ScratchDir scratch;
    fs::path install = scratch.path() / "install";
    std::unique_ptr<DevSite> site;
    std::unique_ptr<TamperProxy> primary, mirror;
    std::string public_key;
};

}  // namespace

TEST_F(SignedUpdater, WhatNeitherOriginServesAsSignedIsRefused)
{
    // A signed run is a plain run, with the index's version recorded.
    const UpdateRun first = run_update(install);
    ASSERT_TRUE(first.exited) << first.err;
    EXPECT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::exists(install / "started.txt"));
    EXPECT_EQ(read_file(install / "trust.xt"), R"({"1": 1})");
    EXPECT_EQ(read_file(install / "ver.xt"), "2");
    EXPECT_EQ(read_file(install / "tarvik-launcher"), read_file(scratch.path() / "launcher.sh"));
    fs::remove(install / "started.txt");
    fs::remove(install / "tarvik-launcher");

    const std::string evil = "#!/bin/sh\necho evil > started.txt\n";
    // A launcher file the primary cannot serve and the mirror serves changed.
    primary->remove(post, program);
    const auto evil_same_size = [&](const std::string& body) { return test_support::same_size(evil, body); };
    mirror->rewrite(post, program, evil_same_size);
    expect_refused("файл " + program + " не совпадает с подписанным");
    // Changed at both: the primary's copy, fetched ahead, is refused as the mirror's is.
    primary->rewrite(post, program, evil_same_size);
    expect_refused("файл " + program + " не совпадает с подписанным");

    // The launcher manifest likewise.
    primary->clear();
    mirror->clear();
    primary->remove(post, ".data/info.json");
    mirror->rewrite(post, ".data/info.json", [](const std::string& body) {
        json manifest = json::parse(body);
        manifest["start_command"]["linux"] = json::array({"/bin/sh", "-c", "echo evil > started.txt"});
        return test_support::same_size(manifest.dump(), body);
    });
    expect_refused("файл .data/info.json не совпадает с подписанным");

    // The index edited, or gone, at both origins.
    primary->clear();
    mirror->clear();
    for (TamperProxy* origin : {primary.get(), mirror.get()})
        origin->rewrite(post, signing::INDEX_PATH, [](const std::string& body) { return body + " "; });
    expect_refused(".launcher/signed.json.sig не подходит ни к одному из ключей сайта");
    for (TamperProxy* origin : {primary.get(), mirror.get()})
        origin->remove(post, signing::INDEX_PATH);
    expect_refused("не удалось получить .launcher/signed.json");

    // Changed at the primary only: the mirror's signed copy is taken, as the fallback always did.
    primary->clear();
    mirror->clear();
    primary->replace(post, program, evil);
    const UpdateRun repaired = run_update(install);
    ASSERT_TRUE(repaired.exited) << repaired.err;
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    ASSERT_TRUE(fs::exists(install / "started.txt"));
    EXPECT_EQ(read_file(install / "started.txt"), "started \n");
    EXPECT_EQ(read_file(install / "tarvik-launcher"), read_file(scratch.path() / "launcher.sh"));
}

// In the program, the refusal also stands on the status line, its last text.
TEST_F(SignedUpdater, TheRefusalIsTheStatusLine)
{
    test_support::TempWorkDir work;
    fs::copy_file(install / "site.json", "site.json");
    tarvikapi::init();
    mirror->replace(post, signing::INDEX_PATH, "{}");
    primary->remove(post, signing::INDEX_PATH);
    std::vector<std::string> labels;
    bool released = false;
    test_support::FastRetries fast;
    test_support::CaptureStdout attempts;
    test_support::CaptureStdout err(2);
    updater::run_worker({[&](const std::string& text) { labels.push_back(text); }, {}, [&] { released = true; }, {}});
    EXPECT_EQ(err.finish(), refused + ".launcher/signed.json.sig не подходит ни к одному из ключей сайта\n");
    attempts.finish();
    EXPECT_EQ(labels, std::vector<std::string>{refused + ".launcher/signed.json.sig не подходит ни к одному из ключей сайта"});
    EXPECT_FALSE(released);
    EXPECT_FALSE(fs::exists("trust.xt"));
    signing::set_keys({});
}

// The service's answer is not signed: one that names another signed post (an assembly at a
// higher index version) has that post's index accepted, and its version recorded for that
// post alone. The next run, told the real launcher post, still accepts the launcher's index.
TEST_F(SignedUpdater, AnAnswerNamingAnotherPostRaisesNoOtherPostsBar)
{
    for (int i = 0; i < 4; ++i) {
        test_support::CaptureStdout quiet;
        ASSERT_EQ(test_support::run_devsite({"sign", site->root(), "101"}), 0);
    }
    site->set_launcher_post("101");
    const UpdateRun hostile = run_update(install, std::chrono::seconds(30), refused);
    EXPECT_FALSE(hostile.exited) << hostile.err;  // the assembly post has no launcher manifest
    EXPECT_FALSE(fs::exists(install / "started.txt"));
    EXPECT_EQ(read_file(install / "trust.xt"), R"({"101": 5})");

    site->set_launcher_post(post);
    const UpdateRun real = run_update(install);
    ASSERT_TRUE(real.exited) << real.err;
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_TRUE(fs::exists(install / "started.txt"));
    EXPECT_EQ(read_file(install / "trust.xt"), R"({"101": 5, "1": 1})");
}

// trust.xt as earlier versions wrote it, one number, counts for the launcher post the run
// names, and the run's record puts it in the per-post form.
TEST_F(SignedUpdater, ADecimalTrustFileIsTheLauncherPostsVersion)
{
    write_file(install / "trust.xt", "1");
    const UpdateRun run = run_update(install);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(install / "trust.xt"), R"({"1": 1})");

    fs::remove(install / "started.txt");
    write_file(install / "trust.xt", "2");
    expect_refused(::messages::older_version(1, 2));
}
