#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "messages.h"
#include "network.h"
#include "support/expect_error.h"
#include "support/platform.h"
#include "support/test_server.h"
#include "update_sets.h"

using namespace test_support;
using json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

namespace {

void put(const std::string& path, const std::string& content)
{
    const std::filesystem::path p = files::u8path(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string read(const std::string& path)
{
    std::ifstream in(files::u8path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ReadVersionNumber, WholeNumbersOnly)
{
    TempWorkDir dir;
    const std::pair<const char*, long long> cases[] = {
        {"2", 2},          {" 2\n", 2},      {"\t-3 ", -3},     {"+4", 4},     {"0", 0},
        {"007", 7},        {"", -1},         {"  ", -1},        {"1.5", -1},   {"2 3", -1},
        {"abc", -1},       {"-", -1},        {"+", -1},         {"0x10", -1},  {"12a", -1},
        {"9223372036854775807", 9223372036854775807LL},
        // Too long for 64 bits is still a whole number: no set lies above it, every set below.
        {"99999999999999999999", std::numeric_limits<long long>::max()},
        {"-99999999999999999999", std::numeric_limits<long long>::min()},
    };
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text);
        put("version.xt", text);
        EXPECT_EQ(update_sets::read_version_number("version.xt"), number);
    }
    EXPECT_EQ(update_sets::read_version_number("absent.xt"), -1);
    std::filesystem::create_directory("dir.xt");
    EXPECT_EQ(update_sets::read_version_number("dir.xt"), -1);
}

TEST(MergePending, LaterSetsReplaceEntriesInTheirFirstPlace)
{
    const json sets = json::parse(R"([
        {"a": {"mode": "remove"}},
        {"b": {"mode": "remove"}, "c": {"mode": "update", "url": "c1", "name": "c"}},
        {"d": {"mode": "remove"}, "c": {"mode": "update", "url": "c2", "name": "c"}, "b": {"mode": "x"}}
    ])");
    EXPECT_EQ(update_sets::merge_pending(sets, 0).dump(),
              json::parse(R"({"b": {"mode": "x"}, "c": {"mode": "update", "url": "c2", "name": "c"},
                              "d": {"mode": "remove"}})").dump());
    EXPECT_EQ(update_sets::merge_pending(sets, -1).begin().key(), "a");
    EXPECT_EQ(update_sets::merge_pending(sets, 1).dump(),
              json::parse(R"({"d": {"mode": "remove"}, "c": {"mode": "update", "url": "c2", "name": "c"},
                              "b": {"mode": "x"}})").dump());
    EXPECT_TRUE(update_sets::merge_pending(sets, 2).empty());
    EXPECT_TRUE(update_sets::merge_pending(sets, 100).empty());
    EXPECT_THROW_MSG(update_sets::merge_pending(json::object(), -1), std::runtime_error, "the update list is not a sequence of update sets");
    EXPECT_THROW_MSG(update_sets::merge_pending(json::parse(R"([{}, 5])"), -1), std::runtime_error, "update set 1 is not an object");
    EXPECT_NO_THROW(update_sets::merge_pending(json::parse(R"([5, {}])"), 0));  // set 0 is not pending
}

// The launcher's way (no prefix), against a real server.
struct Applying : ::testing::Test {
    TempWorkDir dir;
    FastRetries fast;
    TestServer server{[](const Request& r) {
        const std::string file = r.query_value("file");
        if (file.rfind("good/", 0) == 0)
            return Reply::text(200, "fetched " + file);
        return Reply::text(404, "not found");
    }};
    Lines labels;

    update_sets::Applier applier()
    {
        update_sets::Applier a;
        a.label = [this](const std::string& t) { labels.push_back(t); };
        a.download = [this](const std::string& url, const std::string& target) {
            return network::try_download(server.origin() + "/download/1?file=" + url, target);
        };
        return a;
    }
};

TEST_F(Applying, AppliesEntriesWithNumbersAndCount)
{
    put("gone", "x");
    put("old", "x");
    put("same", "old");
    put("kept", "x");
    const json merged = json::parse(R"({
        "gone": {"mode": "remove"},
        "absent": {"mode": "remove"},
        "kept": {"mode": 3},
        "old": {"mode": "update", "url": "good/new", "name": "sub/new"},
        "same": {"mode": "update", "url": "good/same", "name": "same"},
        "failed": {"mode": "update", "url": "bad", "name": "kept"}
    })");
    update_sets::apply(merged, applier());
    EXPECT_EQ(labels, (Lines{messages::UPDATE_FOUND, messages::removing("gone", " [1/6]"),
                             messages::removing("absent", " [2/6]"), messages::downloading("old", " [4/6]"),
                             messages::downloading("same", " [5/6]"), messages::downloading("failed", " [6/6]")}));
    EXPECT_FALSE(std::filesystem::exists("gone"));
    EXPECT_FALSE(std::filesystem::exists("old"));
    EXPECT_EQ(read("sub/new"), "fetched good/new");
    EXPECT_EQ(read("same"), "fetched good/same");
    EXPECT_EQ(read("kept"), "x");  // the failed download left it
    EXPECT_FALSE(std::filesystem::exists("kept.download"));

    labels.clear();
    update_sets::apply(json::object(), applier());
    EXPECT_TRUE(labels.empty());
}

TEST_F(Applying, RemovesALinkNotItsTarget)
{
    TARVIK_POSIX_ONLY("symbolic links");
    put("target", "x");
    std::filesystem::create_symlink("target", "link");
    update_sets::apply(json::parse(R"({"link": {"mode": "remove"}})"), applier());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("link")));
    EXPECT_EQ(read("target"), "x");
}

TEST_F(Applying, ReplaceByDownload)
{
    auto fetch = [this](const std::string& what) {
        return [this, what](const std::string& temp) {
            return network::try_download(server.origin() + "/download/1?file=" + what, temp);
        };
    };
    put("t", "old");
    EXPECT_TRUE(update_sets::replace_by_download("t", fetch("good/t")));
    EXPECT_EQ(read("t"), "fetched good/t");

    EXPECT_FALSE(update_sets::replace_by_download("t", fetch("bad")));
    EXPECT_EQ(read("t"), "fetched good/t");

    // A failing step before the move: the old file stays and no temporary file is left.
    EXPECT_THROW_MSG(update_sets::replace_by_download("t", fetch("good/x"), [] { throw std::runtime_error("no"); }),
                 std::runtime_error, "no");
    EXPECT_EQ(read("t"), "fetched good/t");

    // A directory in the way counts as a failed download.
    std::filesystem::create_directories("d/inner");
    EXPECT_FALSE(update_sets::replace_by_download("d", fetch("good/d")));
    EXPECT_TRUE(std::filesystem::is_directory("d/inner"));

    // A missing parent is created by the download.
    EXPECT_TRUE(update_sets::replace_by_download("p/q/r", fetch("good/r")));
    EXPECT_EQ(read("p/q/r"), "fetched good/r");

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "p", "t"}));
}

}  // namespace

// The game library's way: every key and "name" stays below the game root, so an update list
// cannot reach the state files beside it.
TEST_F(Applying, PathsThatLeaveThePrefixAreRefused)
{
    put("ver.xt", "3");
    put("token.xt", "mine");
    std::filesystem::create_directory("minecraft");
    update_sets::Applier a = applier();
    a.base = "minecraft";
    const json merged = json::parse(R"({
        "../ver.xt": {"mode": "remove"},
        "../token.xt": {"mode": "update", "url": "good/x", "name": "mods/x.jar"},
        "mods/y.jar": {"mode": "update", "url": "good/y", "name": "/../token.xt"},
        "/mods/z.jar": {"mode": "update", "url": "good/z", "name": "/mods/z.jar"}
    })");
    CaptureStdout out;
    update_sets::apply(merged, a);
    EXPECT_EQ(out.finish(), "Недопустимый путь: ../ver.xt\nНедопустимый путь: ../token.xt\n"
                            "Недопустимый путь: /../token.xt\n");
    EXPECT_EQ(read("ver.xt"), "3");
    EXPECT_EQ(read("token.xt"), "mine");
    EXPECT_FALSE(std::filesystem::exists("minecraft/mods/x.jar"));
    EXPECT_EQ(read("minecraft/mods/z.jar"), "fetched good/z");
}
