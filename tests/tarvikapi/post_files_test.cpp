// A post's files as the service client serves them: origins in order, checks composed onto a
// fetch, and the one list a plan and its loop share.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "failures.h"
#include "fetch_ahead.h"
#include "support/test_server.h"
#include "support/update_site.h"
#include "tarvikapi/config.h"
#include "tarvikapi/post_files.h"

using update_test::FakeSite;
using update_test::read_file;
using update_test::sha256_hex;

namespace {

class PostFilesTest : public ::testing::Test {
protected:
    test_support::TempWorkDir work;
    test_support::FastRetries fast;
    FakeSite primary{"17"};
    FakeSite mirror{"17"};
    std::vector<std::string> labels;
    const network::ProgressFn progress;
    const network::LabelFn label = [this](const std::string& text) { labels.push_back(text); };

    void SetUp() override
    {
        tarvikapi::PRIMARY_ORIGIN = primary.origin();
        tarvikapi::MIRROR_ORIGIN = mirror.origin();
    }
};

TEST_F(PostFilesTest, TheLauncherPostTriesThePrimaryThenTheMirrorAnAssemblyPostTheMirrorAlone)
{
    mirror.put("bin/a", "A");
    const tarvikapi::PostFiles launcher(tarvikapi::launcher_post("17"), progress, label);
    EXPECT_TRUE(launcher.download(tarvikapi::Fetch{"bin/a", "a", {sha256_hex("A")}}));
    EXPECT_EQ(read_file("a"), "A");
    EXPECT_GT(primary.fetches("bin/a"), 0);
    EXPECT_EQ(mirror.fetches("bin/a"), 1);
    EXPECT_FALSE(labels.empty());  // the primary's failed attempts, told on the post's line

    primary.put("bin/b", "B");
    const tarvikapi::PostFiles assembly("17", progress, label);
    EXPECT_EQ(assembly.url("bin/b"), tarvikapi::download_url(mirror.origin(), "17", "bin/b"));
    EXPECT_FALSE(assembly.download(tarvikapi::Fetch{"bin/b", "b"}));
    EXPECT_EQ(primary.fetches("bin/b"), 0);
    EXPECT_FALSE(std::filesystem::exists("b"));
}

TEST_F(PostFilesTest, ADocumentThatNoOriginYieldsIsNotFetchedAndNamed)
{
    mirror.put_json(".data/x.json", {{"k", 1}});
    const tarvikapi::PostFiles launcher(tarvikapi::launcher_post("17"), progress, label);
    EXPECT_EQ(launcher.required_document(".data/x.json"), update_test::json({{"k", 1}}));
    EXPECT_EQ(launcher.document(".data/none.json"), std::nullopt);
    try {
        launcher.required_document(".data/none.json");
        ADD_FAILURE() << "no failure";
    } catch (const failures::NotFetched& e) {
        EXPECT_EQ(e.file, ".data/none.json");
        EXPECT_STREQ(e.what(), "neither origin yields .data/none.json of the post 17");
    }
}

TEST_F(PostFilesTest, TheChecksComposeOntoTheFetchThatThePlanAndTheLoopShare)
{
    primary.put("bin/c", "other bytes");
    mirror.put("bin/c", "C");
    const tarvikapi::PostFiles launcher(tarvikapi::launcher_post("17"), progress, label);
    const std::vector<tarvikapi::Fetch> fetches = {{"bin/c", "c", {sha256_hex("C")}}};
    const std::vector<network::FetchAhead::Item> items = launcher.plan(fetches);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, tarvikapi::download_url(primary.origin(), "17", "bin/c"));  // the first origin's
    EXPECT_EQ(items[0].target, "c");
    EXPECT_EQ(items[0].expected_digest, sha256_hex("C"));
    network::FetchAhead ahead(items);
    EXPECT_TRUE(launcher.download(fetches[0], &ahead));
    EXPECT_EQ(read_file("c"), "C");
    EXPECT_EQ(primary.fetches("bin/c"), 1);  // the planned attempt; other bytes are not asked for again
    EXPECT_EQ(mirror.fetches("bin/c"), 1);

    // A size cap composes the same way: nothing lands from either origin.
    EXPECT_FALSE(launcher.download(tarvikapi::Fetch{"bin/c", "capped", {{}, 0}}));
    EXPECT_FALSE(std::filesystem::exists("capped"));
}

}  // namespace
