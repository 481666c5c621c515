// The demo site that `devsite make-demo` writes: every digest matches its file, every path a
// document names is served, and the archives hold what installation and launch rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "files.h"
#include "digest.h"
#include "minecraft/descriptor.h"
#include "network.h"
#include "paths.h"
#include "process.h"
#include "support/devsite_fixture.h"
#include "support/test_server.h"
#include "tarvikapi/tarvikapi.h"
#include "unzip.h"

using namespace test_support;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr const char* api_key = "demo0key0for0tests0abc";

class DemoSite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char name[] = "/tmp/tarvik-demo-XXXXXX";
        ASSERT_TRUE(::mkdtemp(name));
        root_ = name;
        program_ = root_ + "-launcher";
        std::ofstream(program_) << "#!/bin/sh\necho demo launcher\n";
        ASSERT_EQ(run_devsite({"make-demo", root_ + "/site", "--launcher", program_, "--api-key", api_key}), 0);
        root_ += "/site";
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(fs::path(root_).parent_path());
        fs::remove(program_);
    }

    static json read_json(const std::string& path) { return json::parse(files::read_file(path)); }
    static std::string post_file(const std::string& post, const std::string& path)
    {
        return root_ + "/posts/" + post + "/" + path;
    }
    static std::map<std::string, ZipItem> zip_map(const std::string& path)
    {
        std::map<std::string, ZipItem> m;
        for (auto& item : read_zip(path))
            m[item.name] = item;
        return m;
    }
    // The assembly posts, as the catalogue search finds them.
    static std::vector<std::string> assemblies(const DevSite& site)
    {
        site.write_client_settings();
        tarvikapi::init();
        std::vector<std::string> ids;
        const json found = tarvikapi::get_posts("Сборка", "dev");
        for (const auto& [id, post] : found.items())
            ids.push_back(id);
        return ids;
    }
    DevSite::Options served() const
    {
        DevSite::Options o;
        o.root = root_;
        o.write_settings = false;
        return o;
    }

    static std::string root_;
    static std::string program_;
};

std::string DemoSite::root_;
std::string DemoSite::program_;

}  // namespace

TEST_F(DemoSite, SettingsNameTheKeyTheLauncherAndTheCatalogue)
{
    const json s = read_json(root_ + "/devsite.json");
    EXPECT_EQ(s["api_key"], api_key);
    // It holds the key: its owner's alone.
    EXPECT_EQ(fs::status(root_ + "/devsite.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string launcher = s["launcher_post"];
    EXPECT_TRUE(s["posts"].contains(launcher));

    TempWorkDir dir;
    DevSite site(served());
    const auto ids = assemblies(site);
    EXPECT_EQ(tarvikapi::get_launcher()["postid"], launcher);
    ASSERT_GE(ids.size(), 1u);
    ASSERT_LE(ids.size(), 3u);
    for (const auto& id : ids) {
        EXPECT_NE(id, launcher);
        EXPECT_TRUE(fs::is_regular_file(post_file(id, ".launcher/info.json"))) << id;
    }
}

TEST_F(DemoSite, LauncherManifestDigestsMatchTheFilesServed)
{
    const json settings = read_json(root_ + "/devsite.json");
    const std::string post = settings["launcher_post"];
    const json info = read_json(post_file(post, ".data/info.json"));
    std::set<std::string> platforms;
    for (const auto& [path, entry] : info["files"].items()) {
        SCOPED_TRACE(path);
        platforms.insert(entry["os"].get<std::string>());
        EXPECT_TRUE(paths::in_working_directory(path));
        EXPECT_EQ(entry["hash"], sha256_file(post_file(post, entry["url"])));
    }
    EXPECT_EQ(platforms, (std::set<std::string>{"all", "windows", "linux"}));

    // start_command runs the copied program on both platforms.
    for (const char* os : {"linux", "windows"}) {
        SCOPED_TRACE(os);
        const json& command = info["start_command"][os];
        ASSERT_TRUE(command.is_array() && !command.empty());
        std::string program = command[0];
        if (program.rfind("./", 0) == 0)
            program = program.substr(2);
        ASSERT_TRUE(info["files"].contains(program));
        EXPECT_EQ(info["files"][program]["os"], os);
        EXPECT_EQ(files::read_file(post_file(post, info["files"][program]["url"])), files::read_file(program_));
    }

    // Fetched the way the updater fetches them, the files pass the digest check.
    TempWorkDir dir;
    FastRetries fast;
    DevSite site(served());
    const auto fetched = network::get_json(site.download_url(post, ".data/info.json"));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(*fetched, info);
    for (const auto& [path, entry] : info["files"].items()) {
        if (entry["os"] != "linux" && entry["os"] != "all")
            continue;
        ASSERT_TRUE(network::try_download(site.download_url(post, entry["url"]), path)) << path;
        EXPECT_EQ(digest::compute_file_hash(path), entry["hash"]) << path;
    }
}

TEST_F(DemoSite, LauncherUpdateListHasRemoveAndRenamingUpdates)
{
    const std::string post = read_json(root_ + "/devsite.json")["launcher_post"];
    const json updates = read_json(post_file(post, ".data/updates.json"));
    ASSERT_TRUE(updates["versions"].is_array());
    EXPECT_GE(updates["versions"].size(), 2u);
    EXPECT_EQ(updates["version"], static_cast<int>(updates["versions"].size()) - 1);
    int removes = 0, renames = 0;
    for (const auto& set : updates["versions"])
        for (const auto& [path, entry] : set.items()) {
            if (entry["mode"] == "remove")
                ++removes;
            if (entry["mode"] == "update") {
                EXPECT_TRUE(fs::is_regular_file(post_file(post, entry["url"]))) << entry.dump();
                renames += entry["name"] != path;
            }
        }
    EXPECT_GE(removes, 1);
    EXPECT_GE(renames, 1);
}

TEST_F(DemoSite, AssemblyDocumentsAndArchivesHoldWhatInstallationNeeds)
{
    TempWorkDir dir;
    DevSite site(served());
    const auto ids = assemblies(site);
    ASSERT_FALSE(ids.empty());
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const json info = read_json(post_file(id, ".launcher/info.json"));
        for (const char* member : {"name", "loader", "assemble"})
            EXPECT_TRUE(info[member].is_string()) << member;
        const json version = read_json(post_file(id, ".launcher/version.json"));
        EXPECT_EQ(version["hash"], sha256_file(post_file(id, ".launcher/version.jar")));
        EXPECT_TRUE(version["mainClass"].is_string());
        // The legacy demo is a loader profile over its game version, which the post carries too.
        json parent = json::object();
        if (version.contains("inheritsFrom"))
            parent = read_json(post_file(id, ".launcher/versions/" + version["inheritsFrom"].get<std::string>() + ".json"));
        const json& with_runtime = version.contains("javaVersion") ? version : parent;
        const std::string runtime = with_runtime["javaVersion"]["tarvik"]["name"];
        if (version.contains("arguments")) {
            EXPECT_FALSE(version["arguments"]["game"].empty());
            int ruled_jvm = 0;
            for (const auto& a : version["arguments"]["jvm"])
                ruled_jvm += a.is_object() && a.contains("rules");
            EXPECT_GE(ruled_jvm, 1);
        } else {
            EXPECT_TRUE(version["minecraftArguments"].is_string());
        }

        // Every library of the descriptor and its parent, natives classifier jars of both
        // platforms included: in libs.zip at its path, and alone below .launcher/libs/.
        const auto libs = zip_map(post_file(id, ".launcher/libs.zip"));
        int ruled_libs = 0;
        std::vector<std::string> paths;
        for (const json* d : {static_cast<const json*>(&version), static_cast<const json*>(&parent)}) {
            for (const json& lib : d->value("libraries", json::array())) {
                const minecraft::Node node(lib, "library");
                ruled_libs += lib.contains("rules");
                for (const char* platform : {"linux", "windows"}) {
                    if (!minecraft::library_passes(node, platform))
                        continue;  // an osx-only library is not shipped
                    if (const auto artifact = minecraft::artifact_path(node))
                        paths.push_back(*artifact);
                    if (const auto natives = minecraft::natives_path(node, platform))
                        paths.push_back(*natives);
                }
            }
        }
        for (const std::string& path : paths) {
            ASSERT_TRUE(libs.count(path)) << path;
            EXPECT_EQ(libs.at(path).content, files::read_file(post_file(id, ".launcher/libs/" + path)));
        }
        EXPECT_GE(ruled_libs, 2);

        // The index the version names, as the installation's marker.
        const json& with_index = version.contains("assetIndex") ? version : parent;
        const std::string index = "indexes/" + with_index["assetIndex"]["id"].get<std::string>() + ".json";
        EXPECT_TRUE(zip_map(post_file(id, ".launcher/assets.zip")).count(index)) << index;

        for (const char* platform : {"linux", "windows"}) {
            const auto java = zip_map(post_file(id, std::string(".launcher/java-") + platform + ".zip"));
            for (const char* program : {"bin/java", "bin/javaw.exe"}) {
                const std::string name = runtime + "/" + program;
                ASSERT_TRUE(java.count(name)) << platform << " " << name;
                EXPECT_EQ(java.at(name).mode, 0755u) << name;
            }
            for (const auto& [name, item] : java)
                EXPECT_EQ(name.rfind(runtime + "/", 0), 0u) << name;
        }

        // The assembly archive and the integrity section agree byte for byte.
        const auto assemble = zip_map(post_file(id, info["assemble"]));
        EXPECT_TRUE(assemble.count("mods/"));
        const json& tac = info["tarvikac"];
        EXPECT_TRUE(tac["enable"].get<bool>());
        const std::string prefix = "/assemblies/" + id + "/";
        std::set<std::string> listed_mods;
        for (const auto& [key, hash] : tac["hash"].items()) {
            SCOPED_TRACE(key);
            ASSERT_EQ(key.rfind(prefix, 0), 0u);
            const std::string inside = key.substr(prefix.size());
            ASSERT_TRUE(assemble.count(inside));
            EXPECT_EQ(hash, sha256_hex(assemble.at(inside).content));
            EXPECT_EQ(hash, sha256_file(post_file(id, tac["recovery"][key])));
            listed_mods.insert(inside.substr(inside.rfind('/') + 1));
        }
        // Nothing in mods/ that the check would remove as foreign.
        for (const auto& [name, item] : assemble) {
            if (name.rfind("mods/", 0) == 0 && name != "mods/") {
                EXPECT_TRUE(listed_mods.count(name.substr(5))) << name;
            }
        }

        for (const auto& [path, remote] : info["files"].items()) {
            EXPECT_TRUE(paths::in_game_root(path)) << path;
            EXPECT_TRUE(fs::is_regular_file(post_file(id, remote))) << remote;
        }

        const json updates = read_json(post_file(id, ".launcher/updates.json"));
        ASSERT_TRUE(updates.is_array());
        for (const auto& set : updates) {
            for (const auto& [path, entry] : set.items()) {
                if (entry["mode"] == "update") {
                    EXPECT_TRUE(fs::is_regular_file(post_file(id, entry["url"]))) << entry.dump();
                }
            }
        }
    }
}

TEST_F(DemoSite, JavaStandInRecordsItsDirectoryAndArguments)
{
    TempWorkDir dir;
    const std::string runtime = read_json(post_file("101", ".launcher/version.json"))["javaVersion"]["tarvik"]["name"];
    unzip::extract_zip(post_file("101", ".launcher/java-linux.zip"), "minecraft/java");
    fs::create_directories("game dir");
    for (const char* program : {"bin/java", "bin/javaw.exe"}) {
        SCOPED_TRACE(program);
        const std::string java = fs::absolute("minecraft/java/" + runtime + "/" + program).string();
        fs::remove("game dir/java-args.txt");
        EXPECT_EQ(process::run({java, "-Xmx1m", "", "two words", "-cp", "a:b", ""}, "game dir"), 0);
        const std::string expected = fs::canonical("game dir").string() + "\n-Xmx1m\n\ntwo words\n-cp\na:b\n\n";
        EXPECT_EQ(files::read_file("game dir/java-args.txt"), expected);
    }
}

TEST_F(DemoSite, MakeDemoRefusesBadArguments)
{
    EXPECT_NE(run_devsite({"make-demo", root_ + "-x", "--api-key", "k"}), 0);
    EXPECT_NE(run_devsite({"make-demo", root_ + "-x", "--launcher", "/no/such/program", "--api-key", "k"}), 0);
    EXPECT_NE(run_devsite({"make-demo", "--launcher", program_, "--api-key", "k"}), 0);
    std::error_code ec;
    fs::remove_all(root_ + "-x", ec);
}
