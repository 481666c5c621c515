#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "minecraft/game.h"
#include "minecraft/integrity.h"
#include "minecraft/messages.h"
#include "minecraft/records.h"
#include "platform.h"
#include "support/param_name.h"
#include "support/post_site.h"

using namespace test_support;
using json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

namespace msg = minecraft::messages;

namespace {

const std::string ID = "42";
const std::string MOD = "mod-a content";
const std::string CFG = "b = 1\n";
const std::string JAR = "the version jar";
const std::string JAVA = "#!java";
const std::string LIB = "a library";
const std::string INDEX = "{}";
const std::string REGISTRY =
    R"({"7": {"title": "Other", "version": "1.19", "loader": "forge"}, )"
    R"("42": {"title": "\u0421\u0431\u043e\u0440\u043a\u0430", "version": "1.20", "loader": "fabric"}})";

// An installed assembly whose files are all current: a mod listed with a leading "/", a
// config file listed without one, the version jar matching its descriptor.
struct Installed : PostSite {
    json manifest;

    Installed()
    {
        manifest = json::parse(R"({"name": "1.20", "loader": "fabric", "tarvikac": {"enable": true,
            "hash": {}, "recovery": {}}})");
        list("/assemblies/42/mods/a.jar", MOD, "files/a.jar");
        list("assemblies/42/config/b.cfg", CFG, "files/b.cfg");
        put("minecraft/assemblies/42/mods/a.jar", MOD);
        put("minecraft/assemblies/42/config/b.cfg", CFG);
        put("minecraft/versions.json", REGISTRY);
        put("minecraft/versions/1.20/version.json", R"({"id": "1.20", "hash": ")" + sha256_hex(JAR) +
                                                        R"(", "javaVersion": {"tarvik": {"name": "jre"}}, )"
                                                        R"("libraries": [{"downloads": {"artifact": {"path": "org/l/l.jar"}}}]})");
        put("minecraft/versions/1.20/version.jar", JAR);
        // The shared trees it uses, as an installation recorded them.
        put("minecraft/java/jre/bin/java", JAVA);
        put("minecraft/libs/org/l/l.jar", LIB);
        put("minecraft/assets/indexes/5.json", INDEX);
        minecraft::write_record("java/jre", {{{std::string(".launcher/java-") + std::string(platform::current.os) + ".zip", sha256_hex("zip")}},
                                             {{"bin/java", sha256_hex(JAVA)}}});
        minecraft::write_record("libs", {{{".launcher/libs.zip", sha256_hex("zip")}}, {{"org/l/l.jar", sha256_hex(LIB)}}});
        minecraft::write_record("assets/5", {{{".launcher/assets.zip", sha256_hex("zip")}}, {{"indexes/5.json", sha256_hex(INDEX)}}});
        serve(ID, ".launcher/version.jar", JAR);
        publish();
    }
    // A listed file, served at its recovery path.
    void list(const std::string& key, const std::string& content, const std::string& remote)
    {
        manifest["tarvikac"]["hash"][key] = sha256_hex(content);
        manifest["tarvikac"]["recovery"][key] = remote;
        serve(ID, remote, content);
    }
    json& tac() { return manifest["tarvikac"]; }
    void publish() { serve(ID, ".launcher/info.json", manifest.dump()); }
    bool check() { return minecraft::check_tac(ID, {}, label()); }
};

Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(CheckTac, AllCurrentShowsNothingButStartAndEndAndFetchesOnlyTheManifest)
{
    Installed s;
    s.put("minecraft/assemblies/42/mods/sub/keep.jar", "x");  // subdirectories stay
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::CHECK_DONE}));
    EXPECT_EQ(s.request_count(), 1u);
    EXPECT_EQ(s.fetches(".launcher/info.json"), 1);
    EXPECT_EQ(s.read("minecraft/versions.json"), REGISTRY);
    EXPECT_TRUE(s.exists("minecraft/assemblies/42/mods/sub/keep.jar"));
}

TEST(CheckTac, EnableOffEndsAtOnceWithTrue)
{
    for (const char* off : {"false", "null", "0", "\"\"", "[]", "{}"}) {
        SCOPED_TRACE(off);
        Installed s;
        s.tac()["enable"] = json::parse(off);
        s.put("minecraft/assemblies/42/mods/a.jar", "altered");
        s.put("minecraft/assemblies/42/mods/foreign.jar", "x");
        s.put("minecraft/versions/1.20/version.jar", "old jar");
        s.publish();
        EXPECT_TRUE(s.check());
        EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES}));
        EXPECT_EQ(s.request_count(), 1u);
        EXPECT_EQ(s.read("minecraft/assemblies/42/mods/a.jar"), "altered");
        EXPECT_TRUE(s.exists("minecraft/assemblies/42/mods/foreign.jar"));
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.jar"), "old jar");
    }
}

TEST(CheckTac, VanishedAssemblyWithEntryDropsItAndGoesOn)
{
    Installed s;
    std::filesystem::remove_all("minecraft/assemblies/42");
    // The listed files come back and with them the mods directory: the check ends well.
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.read("minecraft/versions.json"), R"({"7": {"title": "Other", "version": "1.19", "loader": "forge"}})");
    EXPECT_EQ(s.read("minecraft/assemblies/42/mods/a.jar"), MOD);
    EXPECT_EQ(s.read("minecraft/assemblies/42/config/b.cfg"), CFG);
    EXPECT_EQ(s.labels.back(), msg::CHECK_DONE);

    // With nothing listed in mods/, the directory stays missing and the check fails.
    Installed t;
    t.tac()["hash"].erase("/assemblies/42/mods/a.jar");
    t.publish();
    std::filesystem::remove_all("minecraft/assemblies/42");
    EXPECT_FALSE(t.check());
    EXPECT_EQ(t.read("minecraft/versions.json"), R"({"7": {"title": "Other", "version": "1.19", "loader": "forge"}})");
}

TEST(CheckTac, VanishedAssemblyWithoutEntryFailsAndLeavesTheRegistry)
{
    Installed s;
    std::filesystem::remove_all("minecraft/assemblies/42");
    const std::string other = R"({"7": {"title": "Other", "version": "1.19", "loader": "forge"}})";
    s.put("minecraft/versions.json", other);
    EXPECT_FALSE(s.check());
    EXPECT_EQ(s.read("minecraft/versions.json"), other);
    EXPECT_EQ(s.request_count(), 0u);

    std::filesystem::remove("minecraft/versions.json");
    EXPECT_FALSE(s.check());
    EXPECT_FALSE(s.exists("minecraft/versions.json"));
}

struct RestoreCase {
    const char* name;
    bool present;  // altered (true) or missing (false)
    bool served;   // the recovery path answers
    const char* served_content;  // nullptr: the listed content
};

TEST(CheckTac, RestoresAlteredAndMissingFilesOrFailsWithTheirOwnTexts)
{
    const std::string key = "/assemblies/42/mods/a.jar";
    const std::string path = "minecraft/assemblies/42/mods/a.jar";
    const RestoreCase cases[] = {
        {"altered, restored", true, true, nullptr},
        {"altered, download fails", true, false, nullptr},
        {"altered, restored copy differs", true, true, "not the listed bytes"},
        {"missing, restored", false, true, nullptr},
        {"missing, download fails", false, false, nullptr},
        {"missing, restored copy differs", false, true, "not the listed bytes"},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        Installed s;
        if (c.present)
            s.put(path, "altered");
        else
            std::filesystem::remove(path);
        if (!c.served)
            s.unserve(ID, "files/a.jar");
        else if (c.served_content)
            s.serve(ID, "files/a.jar", c.served_content);
        const bool ok = s.check();

        const Lines start = {msg::CHECKING_FILES, c.present
                                                       ? msg::file_changed(key)
                                                       : msg::file_missing(key)};
        const std::string failure = c.present ? msg::RESTORE_CHANGED_FAILED : msg::RESTORE_MISSING_FAILED;
        if (c.served && !c.served_content) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(s.labels, concat({start, {msg::file_restored(key), msg::CHECK_DONE}}));
            EXPECT_EQ(s.read(path), MOD);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(s.labels, concat({start, c.served ? Lines{} : PostSite::failed_attempts(), {failure}}));
            // Neither the altered file nor a copy that is not the listed one stays.
            EXPECT_FALSE(s.exists(path));
            EXPECT_EQ(s.fetches(".launcher/version.jar"), 0);  // the check ended there
        }
    }
}

TEST(CheckTac, RestoresInPlaceWithAndWithoutLeadingSlashSoTheNextCheckIsQuiet)
{
    Installed s;
    std::filesystem::remove("minecraft/assemblies/42/mods/a.jar");
    std::filesystem::remove("minecraft/assemblies/42/config/b.cfg");
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.read("minecraft/assemblies/42/mods/a.jar"), MOD);
    EXPECT_EQ(s.read("minecraft/assemblies/42/config/b.cfg"), CFG);
    EXPECT_FALSE(s.exists("minecraftassemblies"));

    s.labels.clear();
    const std::size_t before = s.request_count();
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::CHECK_DONE}));
    EXPECT_EQ(s.request_count(), before + 1);
}

TEST(CheckTac, TwoKeysForOneFileSeeTheRestoredCopy)
{
    Installed s;
    s.list("/assemblies/42/config/b.cfg", CFG, "files/b.cfg");  // the same file as "assemblies/42/config/b.cfg"
    s.publish();
    s.put("minecraft/assemblies/42/config/b.cfg", "altered");
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES,
                               msg::file_changed("assemblies/42/config/b.cfg"),
                               msg::file_restored("assemblies/42/config/b.cfg"), msg::CHECK_DONE}));
    EXPECT_EQ(s.fetches("files/b.cfg"), 1);
}

TEST(CheckTac, ManyFilesInDocumentOrder)
{
    Installed s;
    // Enough files for the digests to be computed on several threads; every third altered.
    Lines expected = {msg::CHECKING_FILES};
    for (int i = 0; i < 200; ++i) {
        const std::string key = "assemblies/42/data/f" + std::to_string(i);
        s.list(key, "content " + std::to_string(i), "files/f" + std::to_string(i));
        s.put("minecraft/" + key, i % 3 ? "content " + std::to_string(i) : "altered");
        if (i % 3 == 0) {
            expected.push_back(msg::file_changed(key));
            expected.push_back(msg::file_restored(key));
        }
    }
    s.publish();
    expected.push_back(msg::CHECK_DONE);
    EXPECT_TRUE(s.check());
    EXPECT_EQ(s.labels, expected);
    EXPECT_EQ(s.read("minecraft/assemblies/42/data/f99"), "content 99");
}

TEST(CheckTac, UppercaseDigestNeverMatches)
{
    Installed s;
    std::string upper = sha256_hex(CFG);
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    s.tac()["hash"]["assemblies/42/config/b.cfg"] = upper;
    s.publish();
    EXPECT_FALSE(s.check());  // the fetched copy does not match the listed text either
    EXPECT_EQ(s.fetches("files/b.cfg"), 1);
    EXPECT_EQ(s.labels.back(), msg::RESTORE_CHANGED_FAILED);
}

TEST(CheckTac, RemovesForeignModsUnlessSwitchedOff)
{
    Installed s;
    s.put("minecraft/assemblies/42/mods/b.cfg", "named like a config key's last part");
    s.put("minecraft/assemblies/42/mods/foreign.jar", "x");
    s.put("minecraft/assemblies/42/mods/Мод.jar", "x");
    std::filesystem::create_directories("minecraft/assemblies/42/mods/dir/inner");
    s.put("minecraft/assemblies/42/mods/dir/inner/deep.jar", "x");
    EXPECT_TRUE(s.check());
    Lines removed(s.labels.begin() + 1, s.labels.end() - 1);
    std::sort(removed.begin(), removed.end());  // the listing's order is the file system's
    EXPECT_EQ(removed, (Lines{msg::foreign_file("foreign.jar"),
                              msg::foreign_file("Мод.jar")}));
    EXPECT_FALSE(s.exists("minecraft/assemblies/42/mods/foreign.jar"));
    EXPECT_FALSE(s.exists("minecraft/assemblies/42/mods/Мод.jar"));
    EXPECT_TRUE(s.exists("minecraft/assemblies/42/mods/b.cfg"));
    EXPECT_TRUE(s.exists("minecraft/assemblies/42/mods/a.jar"));
    EXPECT_TRUE(s.exists("minecraft/assemblies/42/mods/dir/inner/deep.jar"));

    for (const char* off : {"false", "null", "0"}) {
        SCOPED_TRACE(off);
        Installed t;
        t.tac()["other_mods"] = json::parse(off);
        t.publish();
        t.put("minecraft/assemblies/42/mods/foreign.jar", "x");
        EXPECT_TRUE(t.check());
        EXPECT_TRUE(t.exists("minecraft/assemblies/42/mods/foreign.jar"));
        // Switched off, the mods directory need not exist.
        std::filesystem::remove_all("minecraft/assemblies/42/mods");
        t.tac()["hash"].erase("/assemblies/42/mods/a.jar");
        t.publish();
        EXPECT_TRUE(t.check());
    }
}

TEST(CheckTac, VersionJar)
{
    {
        SCOPED_TRACE("missing: fetched without a message");
        Installed s;
        std::filesystem::remove("minecraft/versions/1.20/version.jar");
        EXPECT_TRUE(s.check());
        EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::CHECK_DONE}));
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.jar"), JAR);
    }
    {
        SCOPED_TRACE("altered: fetched with a message");
        Installed s;
        s.put("minecraft/versions/1.20/version.jar", "old");
        EXPECT_TRUE(s.check());
        EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::LOADING_VERSION_JAR, msg::CHECK_DONE}));
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.jar"), JAR);
    }
    {
        SCOPED_TRACE("download fails: the check fails");
        Installed s;
        s.put("minecraft/versions/1.20/version.jar", "old");
        s.unserve(ID, ".launcher/version.jar");
        EXPECT_FALSE(s.check());
        EXPECT_EQ(s.labels, concat({{msg::CHECKING_FILES, msg::LOADING_VERSION_JAR}, PostSite::failed_attempts(),
                                    {msg::RESTORE_CHANGED_FAILED}}));
    }
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "a tampered copy for a damaged jar" : "a tampered copy for a missing jar");
        Installed s;
        if (present)
            s.put("minecraft/versions/1.20/version.jar", "old");
        else
            std::filesystem::remove("minecraft/versions/1.20/version.jar");
        s.serve(ID, ".launcher/version.jar", "evil jar");
        EXPECT_FALSE(s.check());
        EXPECT_EQ(s.fetches(".launcher/version.jar"), 1);  // the same origin would send it again
        if (present) {
            EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::LOADING_VERSION_JAR, msg::RESTORE_CHANGED_FAILED}));
            EXPECT_EQ(s.read("minecraft/versions/1.20/version.jar"), "old");
        } else {
            EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::RESTORE_MISSING_FAILED}));
            EXPECT_FALSE(s.exists("minecraft/versions/1.20/version.jar"));
        }
        // Once the site serves the right jar again, the check restores it.
        s.serve(ID, ".launcher/version.jar", JAR);
        s.labels.clear();
        EXPECT_TRUE(s.check());
        EXPECT_EQ(s.read("minecraft/versions/1.20/version.jar"), JAR);
    }
}

TEST(CheckTac, VersionJarDigestOfAnInheritingDescriptor)
{
    {
        SCOPED_TRACE("the digest from the parent");
        Installed s;
        s.put("minecraft/versions/1.20/version.json", R"({"id": "1.20", "inheritsFrom": "base"})");
        s.put("minecraft/versions/base/version.json", R"({"id": "base", "hash": ")" + sha256_hex(JAR) + R"("})");
        EXPECT_TRUE(s.check());
        EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::CHECK_DONE}));
        EXPECT_EQ(s.fetches(".launcher/version.jar"), 0);
    }
    {
        SCOPED_TRACE("the child's own digest wins");
        Installed s;
        s.put("minecraft/versions/1.20/version.json", R"({"id": "1.20", "inheritsFrom": "base", "hash": "0"})");
        s.put("minecraft/versions/base/version.json", R"({"id": "base", "hash": ")" + sha256_hex(JAR) + R"("})");
        EXPECT_FALSE(s.check());  // no jar the site serves has the digest "0"
        EXPECT_EQ(s.labels, (Lines{msg::CHECKING_FILES, msg::LOADING_VERSION_JAR, msg::RESTORE_CHANGED_FAILED}));
    }
    {
        SCOPED_TRACE("a missing parent fails the check");
        Installed s;
        s.put("minecraft/versions/1.20/version.json", R"({"id": "1.20", "inheritsFrom": "base"})");
        EXPECT_FALSE(s.check());
    }
}

TEST(CheckTac, WithoutCallbacksBehavesTheSame)
{
    Installed s;
    std::filesystem::remove("minecraft/assemblies/42/mods/a.jar");
    s.put("minecraft/assemblies/42/mods/foreign.jar", "x");
    EXPECT_TRUE(minecraft::check_tac(ID));
    EXPECT_EQ(s.read("minecraft/assemblies/42/mods/a.jar"), MOD);
    EXPECT_FALSE(s.exists("minecraft/assemblies/42/mods/foreign.jar"));
}

// Broken and hostile input: the answer is false, nothing escapes, and nothing beside the
// working directory is read, written or deleted.
struct HostileCase {
    const char* name;
    std::function<void(Installed&)> spoil;
    // The check that meets the damage; none: the assembly's own check.
    std::function<bool(Installed&)> check = {};
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<HostileCase> hostile_cases()
{
    auto manifest_text = [](const char* text) {
        return [text](Installed& s) { s.serve(ID, ".launcher/info.json", text); };
    };
    auto tac = [](const char* member, const char* value) {
        return [member, value](Installed& s) {
            if (value)
                s.tac()[member] = json::parse(value);
            else
                s.tac().erase(member);
            s.publish();
        };
    };
    // A key that is listed, missing locally and served, so that only the key itself is wrong.
    auto key = [](const std::string& k) {
        return [k](Installed& s) {
            s.list(k, "outsider", "files/outsider");
            s.publish();
        };
    };
    return {
        {"manifest is a sequence", manifest_text("[1, 2]")},
        {"manifest is a text", manifest_text("\"text\"")},
        {"manifest is null", manifest_text("null")},
        {"manifest is not JSON", manifest_text("<html>")},
        {"no tarvikac", [](Installed& s) { s.manifest.erase("tarvikac"); s.publish(); }},
        {"tarvikac is a sequence", [](Installed& s) { s.manifest["tarvikac"] = json::array({1}); s.publish(); }},
        {"no enable", tac("enable", nullptr)},
        {"no hash", tac("hash", nullptr)},
        {"hash is a sequence", tac("hash", R"(["a", "b"])")},
        {"hash is a text", tac("hash", R"("abc")")},
        {"digest is a number", [](Installed& s) { s.tac()["hash"]["assemblies/42/config/b.cfg"] = 5; s.publish(); }},
        {"digest is null", [](Installed& s) { s.tac()["hash"]["assemblies/42/config/b.cfg"] = nullptr; s.publish(); }},
        {"digest is an object", [](Installed& s) { s.tac()["hash"]["assemblies/42/config/b.cfg"] = json::object(); s.publish(); }},
        {"no recovery, file missing", [](Installed& s) { s.tac().erase("recovery"); s.publish(); std::filesystem::remove("minecraft/assemblies/42/config/b.cfg"); }},
        {"recovery is a sequence", [](Installed& s) { s.tac()["recovery"] = json::array(); s.publish(); std::filesystem::remove("minecraft/assemblies/42/config/b.cfg"); }},
        {"recovery lacks the key", [](Installed& s) { s.tac()["recovery"].erase("assemblies/42/config/b.cfg"); s.publish(); std::filesystem::remove("minecraft/assemblies/42/config/b.cfg"); }},
        {"recovery path is a number", [](Installed& s) { s.tac()["recovery"]["assemblies/42/config/b.cfg"] = 1; s.publish(); std::filesystem::remove("minecraft/assemblies/42/config/b.cfg"); }},
        {"key climbs out", key("../../outside.txt")},
        {"key with leading / climbs out", key("/../../outside.txt")},
        {"key climbs out from deeper", key("assemblies/42/../../../../outside.txt")},
        {"key climbs out with backslashes", key("..\\..\\outside.txt")},
        {"absolute key with drive letter", key("C:/outside.txt")},
        {"absolute key with drive and backslash", key("c:\\outside.txt")},
        {"key with NUL", key(std::string("a\0b", 3))},
        {"name climbs out", [](Installed& s) { s.manifest["name"] = "../../../outside"; s.publish(); }},
        {"name with a drive letter", [](Installed& s) { s.manifest["name"] = "C:\\outside"; s.publish(); }},
        {"name is a number", [](Installed& s) { s.manifest["name"] = 120; s.publish(); }},
        {"no name", [](Installed& s) { s.manifest.erase("name"); s.publish(); }},
        {"id climbs out", [](Installed&) {},
         [](Installed& s) { return minecraft::check_tac("../../../x", {}, s.label()); }},
        {"registry is not JSON", [](Installed& s) { s.put("minecraft/versions.json", "{\"42\": "); std::filesystem::remove_all("minecraft/assemblies/42"); }},
        {"registry is a sequence", [](Installed& s) { s.put("minecraft/versions.json", "[\"42\"]"); std::filesystem::remove_all("minecraft/assemblies/42"); }},
        {"registry is a directory", [](Installed&) { std::filesystem::remove("minecraft/versions.json"); std::filesystem::create_directory("minecraft/versions.json"); std::filesystem::remove_all("minecraft/assemblies/42"); }},
        {"test path is a directory", [](Installed&) { std::filesystem::remove("minecraft/assemblies/42/config/b.cfg"); std::filesystem::create_directories("minecraft/assemblies/42/config/b.cfg"); }},
        {"mods directory missing", [](Installed& s) { s.tac()["hash"].erase("/assemblies/42/mods/a.jar"); s.publish(); std::filesystem::remove_all("minecraft/assemblies/42/mods"); }},
        {"mods is a file", [](Installed& s) { s.tac()["hash"].erase("/assemblies/42/mods/a.jar"); s.publish(); std::filesystem::remove_all("minecraft/assemblies/42/mods"); s.put("minecraft/assemblies/42/mods", "x"); }},
        {"descriptor missing", [](Installed&) { std::filesystem::remove("minecraft/versions/1.20/version.json"); }},
        {"descriptor not JSON", [](Installed& s) { s.put("minecraft/versions/1.20/version.json", "{"); }},
        {"descriptor without hash", [](Installed& s) { s.put("minecraft/versions/1.20/version.json", "{\"id\": \"1.20\"}"); }},
        {"descriptor hash is a number", [](Installed& s) { s.put("minecraft/versions/1.20/version.json", "{\"hash\": 1}"); }},
        {"descriptor is a sequence", [](Installed& s) { s.put("minecraft/versions/1.20/version.json", "[]"); }},
        {"version directory is a file", [](Installed& s) { std::filesystem::remove_all("minecraft/versions/1.20"); s.put("minecraft/versions/1.20", "x"); }},
        {"version jar is a directory", [](Installed&) { std::filesystem::remove("minecraft/versions/1.20/version.jar"); std::filesystem::create_directory("minecraft/versions/1.20/version.jar"); }},
        {"label callback throws", [](Installed&) {},
         [](Installed&) { return minecraft::check_tac(ID, {}, [](const std::string&) { throw 7; }); }},
    };
}

class BrokenAndHostileDocuments : public ::testing::TestWithParam<HostileCase> {};

TEST_P(BrokenAndHostileDocuments, AnswerFalse)
{
    const HostileCase& c = GetParam();
    {
        Installed s;
        s.serve(ID, "files/outsider", "outsider");
        PostSite::put(s.outer() + "/outside.txt", "keep");
        c.spoil(s);
        bool answer = true;
        CaptureStdout out;
        EXPECT_NO_THROW(answer = c.check ? c.check(s) : s.check());
        out.finish();
        EXPECT_FALSE(answer);
        EXPECT_EQ(PostSite::read(s.outer() + "/outside.txt"), "keep");
        for (const auto& entry : std::filesystem::directory_iterator(s.outer())) {
            const std::string n = entry.path().filename().string();
            EXPECT_TRUE(n == "work" || n == "site" || n == "outside.txt") << n;
        }
        EXPECT_EQ(s.fetches("files/outsider"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(CheckTac, BrokenAndHostileDocuments, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& row) {
                             return test_support::param_name(row.param.name);
                         });

}  // namespace

// Keys name files below the game root: one that climbs to the state files beside it is
// refused before anything is deleted or fetched.
TEST(CheckTac, KeysThatLeaveTheGameRootAreRefused)
{
    for (const char* key : {"../token.xt", "/../ver.xt", "assemblies/../../token.xt"}) {
        SCOPED_TRACE(key);
        Installed s;
        s.put("token.xt", "mine");
        s.put("ver.xt", "3");
        s.serve(ID, "files/outsider", "outsider");
        s.list(key, "outsider", "files/outsider");
        s.publish();
        CaptureStdout out;
        EXPECT_FALSE(s.check());
        out.finish();
        EXPECT_EQ(PostSite::read("token.xt"), "mine");
        EXPECT_EQ(PostSite::read("ver.xt"), "3");
        EXPECT_EQ(s.fetches("files/outsider"), 0);
    }
}
