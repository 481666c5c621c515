#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "messages.h"
#include "minecraft/messages.h"
#include "minecraft/updates.h"
#include "support/expect_error.h"
#include "support/post_site.h"

using namespace test_support;
using json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

namespace msg = minecraft::messages;

namespace {

const std::string ID = "42";

json update(const std::string& url, const std::string& name)
{
    return json{{"mode", "update"}, {"url", url}, {"name", name}};
}
json removal()
{
    return json{{"mode", "remove"}};
}

struct Site : PostSite {
    void list(const json& sets) { serve(ID, ".launcher/updates.json", sets.dump()); }
    void number(const std::string& text) { put("minecraft/assemblies/42/version.xt", text); }
    void check() { minecraft::check_updates(ID, {}, label()); }
};

// Five sets; version.xt holds 2, so sets 3 and 4 are pending.
json five_sets()
{
    json sets = json::array();
    sets.push_back(json{{"old0", update("u/old", "old0")}});
    sets.push_back(json{{"old1", removal()}});
    sets.push_back(json{{"old2", update("u/old", "old2")}});
    json s3 = json::object();
    s3["assemblies/42/mods/a.jar"] = update("u/a3", "assemblies/42/mods/a.jar");
    s3["assemblies/42/mods/gone.jar"] = removal();
    json s4 = json::object();
    s4["assemblies/42/config/x.cfg"] = json{{"mode", "rename"}};
    s4["assemblies/42/mods/a.jar"] = update("u/a4", "assemblies/42/mods/a.jar");
    s4["assemblies/42/mods/old.jar"] = update("u/new", "assemblies/42/mods/new.jar");
    sets.push_back(s3);
    sets.push_back(s4);
    return sets;
}

TEST(CheckUpdates, MergesThePendingSetsAndAppliesThemInMergedOrder)
{
    Site s;
    s.list(five_sets());
    s.number(" 2\n");
    s.serve(ID, "u/a3", "a from set 3");
    s.serve(ID, "u/a4", "a from set 4");
    s.serve(ID, "u/new", "new");
    s.serve(ID, "u/old", "old");
    s.put("minecraft/assemblies/42/mods/a.jar", "a before");
    s.put("minecraft/assemblies/42/mods/gone.jar", "x");
    s.put("minecraft/assemblies/42/mods/old.jar", "x");
    s.put("minecraft/assemblies/42/config/x.cfg", "kept");
    s.put("minecraft/old1", "kept");
    s.check();
    EXPECT_EQ(s.labels, (Lines{msg::CHECKING_ASSEMBLY_UPDATES, messages::UPDATE_FOUND,
                               messages::downloading("assemblies/42/mods/a.jar", " [1/4]"),
                               messages::removing("assemblies/42/mods/gone.jar", " [2/4]"),
                               messages::downloading("assemblies/42/mods/old.jar", " [4/4]")}));
    EXPECT_EQ(s.read("minecraft/assemblies/42/mods/a.jar"), "a from set 4");
    EXPECT_EQ(s.fetches("u/a3"), 0);
    EXPECT_FALSE(s.exists("minecraft/assemblies/42/mods/gone.jar"));
    EXPECT_EQ(s.read("minecraft/assemblies/42/config/x.cfg"), "kept");
    // The key's file is deleted and the download is written to "name".
    EXPECT_FALSE(s.exists("minecraft/assemblies/42/mods/old.jar"));
    EXPECT_EQ(s.read("minecraft/assemblies/42/mods/new.jar"), "new");
    EXPECT_EQ(s.fetches("u/old"), 0);
    EXPECT_EQ(s.read("minecraft/old1"), "kept");
    EXPECT_EQ(s.read("minecraft/assemblies/42/version.xt"), " 2\n");  // never written
    EXPECT_FALSE(s.exists("minecraft/assemblies/42/mods/a.jar.download"));

    // Nothing records what was applied: the same call applies the same sets again.
    s.labels.clear();
    s.serve(ID, "u/a4", "a from set 4, again");
    s.check();
    EXPECT_EQ(s.fetches("u/a4"), 2);
    EXPECT_EQ(s.fetches("u/new"), 2);
    EXPECT_EQ(s.read("minecraft/assemblies/42/mods/a.jar"), "a from set 4, again");
    EXPECT_EQ(s.labels.size(), 5u);
}

TEST(CheckUpdates, VersionNumberDecidesWhatIsPending)
{
    struct Case {
        const char* content;  // nullptr: no version.xt
        Lines after_start;
    };
    const Lines all = {messages::UPDATE_FOUND, messages::removing("p0", " [1/3]"),
                       messages::removing("p1", " [2/3]"), messages::removing("p2", " [3/3]")};
    const Case cases[] = {
        {nullptr, all},
        {"junk", all},
        {"1.5", all},
        {"", all},
        {"-1", all},
        {"-99999999999999999999999", all},
        {"0", {messages::UPDATE_FOUND, messages::removing("p1", " [1/2]"), messages::removing("p2", " [2/2]")}},
        {"+1\r\n", {messages::UPDATE_FOUND, messages::removing("p2", " [1/1]")}},
        {"2", {}},
        {"7", {}},
        {"99999999999999999999999", {}},  // beyond 64 bits, still above every update number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        Site s;
        s.list(json::parse(R"([{"p0": {"mode": "remove"}}, {"p1": {"mode": "remove"}}, {"p2": {"mode": "remove"}}])"));
        if (c.content)
            s.number(c.content);
        s.check();
        Lines expected = {msg::CHECKING_ASSEMBLY_UPDATES};
        expected.insert(expected.end(), c.after_start.begin(), c.after_start.end());
        EXPECT_EQ(s.labels, expected);
    }
}

TEST(CheckUpdates, FailedDownloadKeepsTheOldFileAndGoesOn)
{
    Site s;
    s.list(json::array({json{{"a.txt", update("u/missing", "a.txt")}, {"b.txt", update("u/b", "b.txt")}}}));
    s.put("minecraft/a.txt", "old a");
    s.serve(ID, "u/b", "new b");
    EXPECT_NO_THROW(s.check());
    EXPECT_EQ(s.read("minecraft/a.txt"), "old a");
    EXPECT_FALSE(s.exists("minecraft/a.txt.download"));
    EXPECT_EQ(s.read("minecraft/b.txt"), "new b");
    Lines expected = {msg::CHECKING_ASSEMBLY_UPDATES, messages::UPDATE_FOUND, messages::downloading("a.txt", " [1/2]")};
    for (const std::string& line : PostSite::failed_attempts())
        expected.push_back(line);
    expected.push_back(messages::downloading("b.txt", " [2/2]"));
    EXPECT_EQ(s.labels, expected);
}

TEST(CheckUpdates, FailuresEscapeAtTheirEntry)
{
    {
        SCOPED_TRACE("no update list");
        Site s;
        s.put("minecraft/keep", "x");
        CaptureStdout out;
        EXPECT_THROW_MSG(s.check(), std::runtime_error, "no document .launcher/updates.json for post " + ID + " at ");
        out.finish();
        EXPECT_EQ(s.labels, (Lines{msg::CHECKING_ASSEMBLY_UPDATES}));
    }
    struct Case {
        const char* name;
        json second;  // the entry at "b"; "a" before it is applied, "c" after it is not
        const char* failure;
    };
    const Case cases[] = {
        {"no mode", json{{"url", "u/x"}}, "update entry b: missing \"mode\""},
        {"entry is no object", json("remove"), "update entry b: the document is not an object"},
        {"update without url", json{{"mode", "update"}, {"name", "b"}}, "update entry b: missing \"url\""},
        {"update without name", json{{"mode", "update"}, {"url", "u/x"}}, "update entry b: missing \"name\""},
        {"url is a number", json{{"mode", "update"}, {"url", 1}, {"name", "b"}}, "update entry b: \"url\" is not a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site s;
        json set = json::object();
        set["a"] = removal();
        set["b"] = c.second;
        set["c"] = removal();
        s.list(json::array({set}));
        s.put("minecraft/a", "x");
        s.put("minecraft/b", "x");
        s.put("minecraft/c", "x");
        s.serve(ID, "u/x", "x");
        EXPECT_THROW_MSG(s.check(), std::runtime_error, c.failure);
        EXPECT_FALSE(s.exists("minecraft/a"));
        EXPECT_TRUE(s.exists("minecraft/b"));  // nothing fetched, nothing deleted for a broken entry
        EXPECT_TRUE(s.exists("minecraft/c"));
        EXPECT_EQ(s.fetches("u/x"), 0);
    }
    for (const char* mode : {"remove", "update"}) {
        SCOPED_TRACE(std::string("directory at the path, ") + mode);
        Site s;
        s.list(json::array({json{{"d", mode == std::string("remove") ? removal() : update("u/x", "d")}}}));
        s.serve(ID, "u/x", "x");
        std::filesystem::create_directories("minecraft/d/inner");
        EXPECT_THROW_MSG(s.check(), std::runtime_error, "cannot delete minecraft/d: it is a directory");
        EXPECT_TRUE(s.exists("minecraft/d/inner"));
        EXPECT_EQ(s.fetches("u/x"), 0);
    }
}

TEST(CheckUpdates, PathsThatClimbOutArePassedOver)
{
    Site s;
    PostSite::put(s.outer() + "/outside.txt", "keep");
    s.serve(ID, "u/x", "evil");
    json set = json::object();
    set["../../outside.txt"] = removal();
    set["/../../outside.txt"] = update("u/x", "inside.txt");
    set["inside.txt"] = update("u/x", "../../outside.txt");
    set["C:\\outside.txt"] = removal();
    set["ok.txt"] = update("u/x", "ok.txt");
    s.list(json::array({set}));
    s.put("minecraft/inside.txt", "kept");
    CaptureStdout out;
    s.check();
    const std::string printed = out.finish();
    EXPECT_EQ(printed,
              "Недопустимый путь: ../../outside.txt\n"
              "Недопустимый путь: /../../outside.txt\n"
              "Недопустимый путь: ../../outside.txt\n"
              "Недопустимый путь: C:\\outside.txt\n");
    EXPECT_EQ(PostSite::read(s.outer() + "/outside.txt"), "keep");
    EXPECT_EQ(s.read("minecraft/inside.txt"), "kept");
    EXPECT_EQ(s.read("minecraft/ok.txt"), "evil");
    EXPECT_EQ(s.fetches("u/x"), 1);
    EXPECT_EQ(s.labels.back(), messages::downloading("ok.txt", " [5/5]"));
    for (const auto& entry : std::filesystem::directory_iterator(s.outer())) {
        const std::string n = entry.path().filename().string();
        EXPECT_TRUE(n == "work" || n == "site" || n == "outside.txt") << n;
    }
}

// The pending downloads are fetched side by side: the first answer waits until the second
// file has been asked for (bounded below the time limit), and the loop still applies the
// entries in their order with the same lines.
TEST(CheckUpdates, DownloadsAreFetchedSideBySideWithTheSameLines)
{
    TempWorkDir dir;
    FastRetries fast;
    const json sets = json::array({json{{"a.txt", update("u/a", "a.txt")}, {"b.txt", update("u/b", "b.txt")}}});
    std::mutex mutex;
    std::condition_variable asked;
    std::set<std::string> seen;
    bool overlapped = false;
    TestServer server([&](const Request& r) {
        const std::string file = r.query_value("file");
        if (file == ".launcher/updates.json")
            return Reply::json(200, sets.dump());
        std::unique_lock<std::mutex> lock(mutex);
        seen.insert(file);
        asked.notify_all();
        if (file == "u/a")
            overlapped = asked.wait_for(lock, std::chrono::milliseconds(1500), [&] { return seen.count("u/b") > 0; });
        return Reply::text(200, "new " + file);
    });
    for (const char* name : {"TARVIK_PRIMARY_ORIGIN", "TARVIK_MIRROR_ORIGIN"})
        test_support::set_env(name, server.origin().c_str());
    test_support::set_env("TARVIK_API_KEY", "abcdefghij0123456789ab");
    tarvikapi::init();
    Lines labels;
    minecraft::check_updates(ID, {}, [&](const std::string& text) { labels.push_back(text); });
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(labels, (Lines{"Проверка обновлений сборки...", "Обновление найдено!", "Скачивание a.txt [1/2]",
                             "Скачивание b.txt [2/2]"}));
    EXPECT_EQ(PostSite::read("minecraft/a.txt"), "new u/a");
    EXPECT_EQ(PostSite::read("minecraft/b.txt"), "new u/b");
    EXPECT_EQ(server.request_count(), 3u);
}

struct VersionSite : PostSite {
    VersionSite()
    {
        serve(ID, ".launcher/info.json", R"({"name": "1.20", "tarvikac": {"enable": false}})");
        serve(ID, ".launcher/version.json", R"({"id": "1.20", "hash": "new"})");
    }
    void refresh() { minecraft::update_version(ID, {}, label()); }
};

TEST(UpdateVersion, ReplacesTheDescriptor)
{
    {
        SCOPED_TRACE("present");
        VersionSite s;
        s.put("minecraft/versions/1.20/version.json", "old");
        s.refresh();
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.json"), R"({"id": "1.20", "hash": "new"})");
        EXPECT_EQ(s.labels, (Lines{msg::CHECKING_UPDATES}));
    }
    {
        SCOPED_TRACE("missing: downloaded without deleting anything");
        VersionSite s;
        s.put("minecraft/versions/1.20/version.jar", "jar");
        s.refresh();
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.json"), R"({"id": "1.20", "hash": "new"})");
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.jar"), "jar");
    }
    {
        SCOPED_TRACE("download fails: the old descriptor stays");
        VersionSite s;
        s.unserve(ID, ".launcher/version.json");
        s.put("minecraft/versions/1.20/version.json", "old");
        EXPECT_NO_THROW(s.refresh());
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.json"), "old");
        EXPECT_FALSE(s.exists("minecraft/versions/1.20/version.json.download"));
        Lines expected = {msg::CHECKING_UPDATES};
        for (const std::string& line : PostSite::failed_attempts())
            expected.push_back(line);
        EXPECT_EQ(s.labels, expected);
    }
    {
        SCOPED_TRACE("without a label callback");
        VersionSite s;
        minecraft::update_version(ID);
        EXPECT_TRUE(s.exists("minecraft/versions/1.20/version.json"));
    }
}

TEST(UpdateVersion, BadManifestEscapesBeforeAnythingIsDeleted)
{
    const std::pair<const char*, std::string> manifests[] = {
        {nullptr, "no document .launcher/info.json for post " + ID + " at "},
        {R"({"tarvikac": {}})", "the manifest of post " + ID + " has no \"name\""},
        {R"({"name": 5})", "the manifest of post " + ID + ": \"name\" is not a text"},
        {R"({"name": "../../../outside"})", messages::refused_path("../../../outside")},
        {R"([])", "the manifest of post " + ID + " has no \"name\""},
    };
    for (const auto& [manifest, failure] : manifests) {
        SCOPED_TRACE(manifest ? manifest : "(no document)");
        VersionSite s;
        if (manifest)
            s.serve(ID, ".launcher/info.json", manifest);
        else
            s.unserve(ID, ".launcher/info.json");
        s.put("minecraft/versions/1.20/version.json", "old");
        CaptureStdout out;
        EXPECT_THROW_MSG(s.refresh(), std::runtime_error, failure);
        out.finish();
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.json"), "old");
        EXPECT_EQ(s.fetches(".launcher/version.json"), 0);
    }
}

}  // namespace
