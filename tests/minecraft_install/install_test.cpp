#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "messages.h"
#include "minecraft/install.h"
#include "minecraft/records.h"
#include "minecraft/messages.h"
#include "support/expect_error.h"
#include "support/digest.h"
#include "support/held_body.h"
#include "support/install_site.h"

using namespace test_support;
using minecraft::json;
namespace fs = std::filesystem;

namespace msg = minecraft::messages;

namespace {

const std::vector<std::string> step_labels = [] {
    std::vector<std::string> labels;
    for (const char* step : msg::INSTALL_STEPS)
        labels.push_back(std::string("label ") + step);
    return labels;
}();

std::vector<std::string> with_end(std::vector<std::string> labels)
{
    labels.push_back(std::string("label ") + msg::INSTALL_DONE);
    labels.push_back("finish true");
    return labels;
}

// The first n step texts, then the ten retry texts of a download that never succeeds.
std::vector<std::string> steps_then_failed_download(std::size_t n)
{
    std::vector<std::string> labels(step_labels.begin(), step_labels.begin() + n);
    for (int i = 1; i <= 10; ++i)
        labels.push_back("label " + messages::failed_download_attempt(i));
    return labels;
}

std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(entry.path(), root).generic_string());
    return paths;
}

std::set<std::string> listing(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

void write_text(const std::string& path, const std::string& text)
{
    const fs::path p = files::u8path(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The working directory is base/w; the site's content lies in base/site, so anything that
// climbs out of the working directory shows up in base.
class Install : public ::testing::Test {
public:
    Install() : site(fs::path(base.path()) / "site")
    {
        fs::create_directory("w");
        fs::current_path("w");
    }

    // One assembly on the site, the way the installation expects it.
    void add_assembly(const std::string& id, const std::string& title, const std::string& version = "1.20.1",
                      const std::string& runtime = "jre17")
    {
        site.catalogue[id] = {{"title", title}, {"author", "someone"}};
        site.put_json(id, ".launcher/info.json",
                      {{"name", version},
                       {"loader", "forge"},
                       {"assemble", ".launcher/assemble.zip"},
                       {"files", {{"/options.txt", ".launcher/files/options.txt"}, {"config/servers.dat", ".launcher/files/servers.dat"}}}});
        site.put_json(id, ".launcher/version.json",
                      {{"id", version},
                       {"from", id},
                       {"libraries",
                        {{{"downloads", {{"artifact", {{"path", "org/a/a.jar"}}}}}},
                         {{"downloads", {{"artifact", {{"path", "org/b/b.jar"}}}}}, {"rules", {{{"action", "disallow"}}}}}}},
                       {"javaVersion", {{"tarvik", {{"name", runtime}}}}}});
        site.put(id, ".launcher/version.jar", "jar of " + id);
        site.put_zip(id, ".launcher/libs.zip", {zfile("org/a/a.jar", "A"), zfile("org/b/b.jar", "B")});
        site.put(id, ".launcher/libs/org/a/a.jar", "A single");
        site.put(id, ".launcher/libs/org/b/b.jar", "B single");
        site.put_zip(id, ".launcher/assets.zip", {zfile("indexes/5.json", "{}"), zfile("objects/ab/abcd", "obj")});
        for (const char* os : {"linux", "windows"})
            site.put_zip(id, std::string(".launcher/java-") + os + ".zip",
                         {zdir(runtime + "/"), zfile(runtime + "/bin/java", "#!java", 0100755),
                          zfile(runtime + "/bin/javaw.exe", "MZ", 0100644)});
        site.put_zip(id, ".launcher/assemble.zip",
                     {zdir("mods/"), zfile("mods/m-" + id + ".jar", "mod"), zfile("config/x.txt", "x of " + id)});
        site.put(id, ".launcher/files/options.txt", "options of " + id);
        site.put(id, ".launcher/files/servers.dat", "servers of " + id);
    }

    json manifest(const std::string& id) const { return json::parse(files::read_file(site.file(id, ".launcher/info.json").string())); }
    json descriptor(const std::string& id) const
    {
        return json::parse(files::read_file(site.file(id, ".launcher/version.json").string()));
    }

    // Runs the installation; answers the error's text, if one escaped.
    std::optional<std::string> install(const std::string& id, const std::string& osname = std::string(platform::current.os),
                                       bool with_progress = true)
    {
        events.clear();
        progress_calls = 0;
        site.clear();
        CaptureStdout capture;
        std::optional<std::string> error;
        try {
            network::ProgressFn progress;
            if (with_progress)
                progress = [this](std::int64_t received, std::int64_t total) {
                    ++progress_calls;
                    EXPECT_GT(received, 0);
                    EXPECT_LE(received, total);
                };
            minecraft::install_version(
                id, progress, [this](bool ok) { events.push_back(ok ? "finish true" : "finish false"); },
                [this](const std::string& text) { events.push_back("label " + text); }, osname);
        } catch (const std::exception& e) {
            error = e.what();
        }
        out = capture.finish();
        return error;
    }

    // The manifest comes first; what it and the descriptor name is fetched side by side (the
    // version's files, the archives, the libraries, the further files), so the server sees
    // the rest in any order; the loop's own order shows in the trace lines and the labels.
    // The rest is sorted, on both sides of a comparison.
    static std::vector<std::string> in_fetch_order(std::vector<std::string> list)
    {
        const auto rest = std::find(list.begin(), list.end(), ".launcher/info.json");
        std::sort(rest == list.end() ? list.begin() : rest + 1, list.end());
        return list;
    }

    std::vector<std::string> raw_fetched(const std::string& id) const
    {
        std::vector<std::string> list;
        for (const std::string& f : site.fetched())
            list.push_back(f.substr(id.size() + 1));
        return list;
    }

    std::vector<std::string> fetched_files(const std::string& id) const
    {
        std::vector<std::string> list;
        for (const std::string& f : site.fetched()) {
            EXPECT_EQ(f.rfind(id + " ", 0), 0u) << f;
            list.push_back(f.substr(id.size() + 1));
        }
        return in_fetch_order(std::move(list));
    }

    TempWorkDir base;
    FastRetries fast{std::chrono::milliseconds(2000)};
    Site site;
    std::vector<std::string> events;
    int progress_calls = 0;
    std::string out;
    std::string failure;  // the last failure, for the failure table's checks
};

// A library tree an earlier installation recorded, now empty: libraries come one by one.
void recorded_empty_library_tree()
{
    minecraft::write_record("libs", {{{".launcher/libs.zip", test_support::sha256_hex("archive")}}, {}});
}

const std::vector<std::string> all_steps = {
    ".launcher/info.json",   ".launcher/version.json",     ".launcher/version.jar",
    ".launcher/libs.zip",    ".launcher/assets.zip",       ".launcher/java-" + std::string(platform::current.os) + ".zip",
    ".launcher/assemble.zip", ".launcher/files/options.txt", ".launcher/files/servers.dat",
};

// Every file below root that is no directory.
std::set<std::string> files_below(const fs::path& root)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            found.insert(fs::relative(entry.path(), root).generic_string());
    return found;
}

}  // namespace

// A cancel while downloads are under way: one of the loop's own, and the further files, all
// fetched ahead side by side. The installation ends with Cancelled at once; what
// is in place stays whole, nothing half-written lands or stays beside its target, the
// staging directory goes, and the registry and finish are untouched.
TEST_F(Install, CancelMidDownloadLeavesNothingHalfWritten)
{
    struct Case {
        const char* name;
        std::vector<std::string> held;  // the files whose bodies stand still
        std::set<std::string> absent;   // targets that must not exist afterwards
    };
    const std::vector<Case> cases = {
        {"the assembly archive", {".launcher/assemble.zip"}, {"minecraft/assemblies/101/mods/m-101.jar"}},
        {"further files fetched ahead",
         {".launcher/files/options.txt", ".launcher/files/servers.dat"},
         {"minecraft/options.txt", "minecraft/config/servers.dat"}},
    };
    add_assembly("101", "Сборка");
    site.init();
    // Held bodies stand still until the cancel, which must not be taken for a stall.
    network::RetryPolicy patient = network::retry_policy();
    patient.download_timeout = patient.stall_timeout = std::chrono::seconds(60);
    network::set_retry_policy(patient);
    const std::string registry = R"({"7": {"title": "Other", "version": "1.19", "loader": "forge"}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("minecraft");
        fs::remove_all("temp");
        write_text("minecraft/versions.json", registry);
        HeldBodies held;
        site.intercept = [&](const Request& r) -> std::optional<Reply> {
            for (const std::string& file : c.held)
                if (r.query_value("file") == file)
                    return held.reply();
            return std::nullopt;
        };
        network::CancelToken token;
        std::vector<std::string> labels;
        bool finished = false;
        // The archives are fetched ahead from the start: the cancel comes once the loop waits
        // for the held files, at the assembly's step or after it.
        std::promise<void> last_step;
        auto at_last_step = last_step.get_future();
        auto run = std::async(std::launch::async, [&] {
            try {
                minecraft::install_version(
                    "101", {}, [&](bool) { finished = true; },
                    [&](const std::string& t) {
                        labels.push_back(t);
                        if (t == msg::INSTALL_STEPS[6])
                            last_step.set_value();
                    },
                    token);
            } catch (const network::Cancelled&) {
                return std::string("cancelled");
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("ran to its end");
        });
        ASSERT_TRUE(held.wait_for(static_cast<int>(c.held.size())));
        ASSERT_EQ(at_last_step.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        token.cancel();
        ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        held.release();
        EXPECT_EQ(run.get(), "cancelled");
        EXPECT_FALSE(finished);
        for (const std::string& label : labels)
            EXPECT_EQ(label.find("Ошибка"), std::string::npos) << label;  // no failed attempt, no retry
        EXPECT_EQ(files::read_file("minecraft/versions.json"), registry);
        for (const std::string& target : c.absent)
            EXPECT_FALSE(fs::exists(target)) << target;
        EXPECT_FALSE(fs::exists("temp"));
        // Whole shared trees and nothing else: no temporary or partial file anywhere.
        EXPECT_EQ(files::read_file("minecraft/java/jre17/bin/java"), "#!java");
        EXPECT_EQ(files::read_file("minecraft/versions/1.20.1/version.jar"), "jar of 101");
        for (const std::string& file : files_below("minecraft")) {
            EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
            EXPECT_EQ(file.find(".partial"), std::string::npos) << file;
            EXPECT_EQ(file.find(".download"), std::string::npos) << file;
        }
        site.intercept = nullptr;
    }
}

TEST_F(Install, FirstInstallationFetchesEveryStep)
{
    add_assembly("101", "Сборка мы");
    site.init();
    ASSERT_EQ(install("101"), std::nullopt);

    EXPECT_EQ(events, with_end(step_labels));
    EXPECT_EQ(fetched_files("101"), in_fetch_order(all_steps));
    EXPECT_GT(progress_calls, 0);
    EXPECT_TRUE(site.primary_requests().empty());  // every fetch from the mirror origin

    EXPECT_EQ(listing("temp"), (std::set<std::string>{"info.json", "libs.zip", "assets.zip", "java.zip", "assemble.zip"}));
    EXPECT_EQ(files::read_file("minecraft/versions.json"),
              R"({"101": {"title": "\u0421\u0431\u043e\u0440\u043a\u0430 \u043c\u044b", "version": "1.20.1", "loader": "forge"}})");
    EXPECT_EQ(files::read_file("minecraft/versions/1.20.1/version.json"), descriptor("101").dump());
    EXPECT_EQ(files::read_file("minecraft/versions/1.20.1/version.jar"), "jar of 101");
    EXPECT_EQ(files::read_file("minecraft/libs/org/a/a.jar"), "A");  // from the archive
    EXPECT_EQ(files::read_file("minecraft/assets/indexes/5.json"), "{}");
    EXPECT_EQ(files::read_file("minecraft/java/jre17/bin/java"), "#!java");
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat("minecraft/java/jre17/bin/java", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
    EXPECT_EQ(files::read_file("minecraft/assemblies/101/mods/m-101.jar"), "mod");
    EXPECT_EQ(files::read_file("minecraft/options.txt"), "options of 101");
    EXPECT_EQ(files::read_file("minecraft/config/servers.dat"), "servers of 101");
    EXPECT_NE(out.find(std::string("indexes/5.json") + msg::NOT_FOUND), std::string::npos) << out;
    EXPECT_EQ(out.find("org/a/a.jar"), std::string::npos) << out;  // the archive path lists nothing
    // The game tree's lock stays beside it for the next operation.
    EXPECT_EQ(listing("."), (std::set<std::string>{"minecraft", "minecraft.lock", "temp"}));
}

TEST_F(Install, SecondAssemblyWithTheSameVersionFetchesOnlyWhatIsMissing)
{
    add_assembly("101", "Первая");
    add_assembly("102", "Вторая");
    site.init();
    ASSERT_EQ(install("101"), std::nullopt);
    fs::remove("minecraft/libs/org/b/b.jar");

    ASSERT_EQ(install("102", std::string(platform::current.os), false), std::nullopt);
    EXPECT_EQ(events, with_end(step_labels));
    EXPECT_EQ(fetched_files("102"), in_fetch_order(std::vector<std::string>{".launcher/info.json", ".launcher/libs/org/b/b.jar",
                                                              ".launcher/assemble.zip", ".launcher/files/options.txt",
                                                              ".launcher/files/servers.dat"}));
    EXPECT_EQ(progress_calls, 0);
    // The version's descriptor and jar are those of the first assembly; the library once more.
    EXPECT_EQ(files::read_file("minecraft/versions/1.20.1/version.json"), descriptor("101").dump());
    EXPECT_EQ(files::read_file("minecraft/versions/1.20.1/version.jar"), "jar of 101");
    EXPECT_EQ(files::read_file("minecraft/libs/org/a/a.jar"), "A");
    EXPECT_EQ(files::read_file("minecraft/libs/org/b/b.jar"), "B single");
    EXPECT_NE(out.find("org/a/a.jar\norg/b/b.jar\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("indexes/5.json") + msg::FOUND), std::string::npos) << out;
    EXPECT_EQ(listing("temp"), (std::set<std::string>{"info.json", "assemble.zip"}));
    EXPECT_EQ(files::read_file("minecraft/options.txt"), "options of 102");
    EXPECT_EQ(files::read_file("minecraft/versions.json"),
              R"({"101": {"title": "\u041f\u0435\u0440\u0432\u0430\u044f", "version": "1.20.1", "loader": "forge"}, )"
              R"("102": {"title": "\u0412\u0442\u043e\u0440\u0430\u044f", "version": "1.20.1", "loader": "forge"}})");
}

TEST_F(Install, LoaderProfileBringsItsParentsAndEveryLibraryOfTheMergedDescriptor)
{
    add_assembly("101", "Forge", "1.12.2-forge");
    site.put_json("101", ".launcher/version.json", json::parse(R"({
        "id": "1.12.2-forge", "inheritsFrom": "1.12.2", "mainClass": "net.minecraft.launchwrapper.Launch",
        "libraries": [{"name": "net.minecraft:launchwrapper:1.12"}, {"name": "org.ow2.asm:asm-all:5.2"}]})"));
    site.put_json("101", ".launcher/versions/1.12.2.json", json::parse(R"({
        "id": "1.12.2", "inheritsFrom": "legacy-base", "minecraftArguments": "--username ${auth_player_name}",
        "libraries": [
            {"name": "org.ow2.asm:asm-all:5.2"},
            {"name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4",
             "downloads": {"classifiers": {"natives-linux": {"path": "lwjgl/natives-linux.jar"},
                                           "natives-windows": {"path": "lwjgl/natives-windows.jar"}}},
             "natives": {"linux": "natives-linux", "windows": "natives-windows"},
             "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
            {"name": "net.java.jinput:jinput-platform:2.0.5", "natives": {"linux": "natives-linux"}}
        ]})"));
    site.put_json("101", ".launcher/versions/legacy-base.json", json::parse(R"({
        "javaVersion": {"tarvik": {"name": "jre17"}}, "libraries": [{"downloads": {"artifact": {"path": "org/a/a.jar"}}}]})"));
    for (const char* path : {"net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar", "org/ow2/asm/asm-all/5.2/asm-all-5.2.jar",
                             "lwjgl/natives-linux.jar", "lwjgl/natives-windows.jar",
                             "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar"})
        site.put("101", std::string(".launcher/libs/") + path, std::string("lib ") + path);
    site.init();
    fs::create_directories("minecraft/libs/org/a");
    write_text("minecraft/libs/org/a/a.jar", "A");
    // A library tree that an earlier installation recorded, holding a.jar.
    minecraft::write_record("libs", {{{".launcher/libs.zip", test_support::sha256_hex("archive")}},
                                     {{"org/a/a.jar", test_support::sha256_hex("A")}}});

    ASSERT_EQ(install("101", "linux"), std::nullopt);
    EXPECT_EQ(events, with_end(step_labels));
    EXPECT_EQ(fetched_files("101"),
              in_fetch_order(std::vector<std::string>{
                  ".launcher/info.json", ".launcher/version.json", ".launcher/versions/1.12.2.json",
                  ".launcher/versions/legacy-base.json", ".launcher/version.jar",
                  ".launcher/libs/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar",
                  ".launcher/libs/org/ow2/asm/asm-all/5.2/asm-all-5.2.jar", ".launcher/libs/lwjgl/natives-linux.jar",
                  ".launcher/libs/net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
                  ".launcher/assets.zip", ".launcher/java-linux.zip", ".launcher/assemble.zip",
                  ".launcher/files/options.txt", ".launcher/files/servers.dat"}));
    // Each parent is known only once its child is read: the chain comes in its order.
    const std::vector<std::string> raw = raw_fetched("101");
    const auto place = [&raw](const std::string& f) { return std::find(raw.begin(), raw.end(), f) - raw.begin(); };
    EXPECT_LT(place(".launcher/version.json"), place(".launcher/versions/1.12.2.json"));
    EXPECT_LT(place(".launcher/versions/1.12.2.json"), place(".launcher/versions/legacy-base.json"));
    EXPECT_EQ(files::read_file("minecraft/versions/1.12.2/version.json"),
              files::read_file(site.file("101", ".launcher/versions/1.12.2.json").string()));
    EXPECT_TRUE(fs::exists("minecraft/versions/legacy-base/version.json"));
    EXPECT_EQ(files::read_file("minecraft/libs/lwjgl/natives-linux.jar"), "lib lwjgl/natives-linux.jar");
    EXPECT_FALSE(fs::exists("minecraft/libs/lwjgl/natives-windows.jar"));
    // The child's descriptor stays the child's; the merge is made where it is read.
    EXPECT_EQ(json::parse(files::read_file("minecraft/versions/1.12.2-forge/version.json")).at("inheritsFrom"), "1.12.2");

    // Parents already present are not fetched again.
    ASSERT_EQ(install("101", "linux"), std::nullopt);
    EXPECT_EQ(fetched_files("101"), in_fetch_order(std::vector<std::string>{".launcher/info.json", ".launcher/assemble.zip",
                                                              ".launcher/files/options.txt", ".launcher/files/servers.dat"}));

    // A parent that neither the version tree nor the post has: the installation fails clearly.
    add_assembly("102", "Orphan", "orphan");
    site.put_json("102", ".launcher/version.json", json::parse(R"({"inheritsFrom": "1.7.10", "libraries": []})"));
    site.catalogue["102"] = {{"title", "Orphan"}};
    site.init();
    const std::optional<std::string> error = install("102", "linux");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(".launcher/versions/1.7.10.json"), std::string::npos) << *error;
    EXPECT_FALSE(json::parse(files::read_file("minecraft/versions.json")).contains("102"));
}

TEST_F(Install, ReinstallKeepsTheMemberInPlaceAndOldFiles)
{
    add_assembly("101", "a");
    add_assembly("102", "b", "1.12.2", "jre8");
    site.init();
    ASSERT_EQ(install("101"), std::nullopt);
    ASSERT_EQ(install("102"), std::nullopt);
    const std::string old_descriptor = files::read_file("minecraft/versions/1.20.1/version.json");

    json m = manifest("101");
    m["loader"] = "neoforge";
    site.put_json("101", ".launcher/info.json", m);
    json d = descriptor("101");
    d["id"] = "changed";
    site.put_json("101", ".launcher/version.json", d);
    site.put_zip("101", ".launcher/assemble.zip", {zfile("mods/new.jar", "new")});
    site.put("101", ".launcher/files/options.txt", "fresh options");
    write_text("minecraft/assemblies/101/saves/world.dat", "mine");

    ASSERT_EQ(install("101"), std::nullopt);
    EXPECT_EQ(events, with_end(step_labels));
    EXPECT_EQ(fetched_files("101"), in_fetch_order(std::vector<std::string>{".launcher/info.json", ".launcher/assemble.zip",
                                                              ".launcher/files/options.txt", ".launcher/files/servers.dat"}));
    EXPECT_EQ(files::read_file("minecraft/versions.json"),
              R"({"101": {"title": "a", "version": "1.20.1", "loader": "neoforge"}, )"
              R"("102": {"title": "b", "version": "1.12.2", "loader": "forge"}})");
    EXPECT_EQ(files::read_file("minecraft/versions/1.20.1/version.json"), old_descriptor);
    EXPECT_EQ(files::read_file("minecraft/assemblies/101/mods/new.jar"), "new");
    EXPECT_EQ(files::read_file("minecraft/assemblies/101/mods/m-101.jar"), "mod");
    EXPECT_EQ(files::read_file("minecraft/assemblies/101/config/x.txt"), "x of 101");
    EXPECT_EQ(files::read_file("minecraft/assemblies/101/saves/world.dat"), "mine");
    EXPECT_EQ(files::read_file("minecraft/options.txt"), "fresh options");
}

TEST_F(Install, RecordedTreesAreKeptAndEachVersionHasItsOwnAssetIndex)
{
    add_assembly("101", "a");
    json d = descriptor("101");
    d["assetIndex"] = {{"id", "17"}};
    site.put_json("101", ".launcher/version.json", d);
    add_assembly("102", "b", "1.12.2");
    json legacy = descriptor("102");
    legacy["assetIndex"] = {{"id", "1.12"}};
    site.put_json("102", ".launcher/version.json", legacy);
    site.put_zip("102", ".launcher/assets.zip",
                 {zfile("indexes/1.12.json", "{\"objects\": {}}"), zfile("objects/cd/cdef", "sound"),
                  zfile("objects/keep", "the archive's copy")});
    add_assembly("103", "c", "1.16.5");
    json other = descriptor("103");
    other["assetIndex"] = {{"id", "1.16"}};
    site.put_json("103", ".launcher/version.json", other);
    site.init();
    // Recorded trees: an empty runtime counts as installed, and the index the version names.
    fs::create_directories("minecraft/java/jre17");
    minecraft::write_record("java/jre17", {{{std::string(".launcher/java-") + std::string(platform::current.os) + ".zip", "x"}}, {}});
    write_text("minecraft/assets/indexes/17.json", "other index");
    minecraft::write_record("assets/17", {{{".launcher/assets.zip", "x"}},
                                          {{"indexes/17.json", test_support::sha256_hex("other index")}}});
    write_text("minecraft/assets/objects/keep", "kept");
    ASSERT_EQ(install("101"), std::nullopt);
    auto f = fetched_files("101");
    EXPECT_EQ(std::count(f.begin(), f.end(), ".launcher/java-" + std::string(platform::current.os) + ".zip"), 0);
    EXPECT_EQ(std::count(f.begin(), f.end(), ".launcher/assets.zip"), 0);
    EXPECT_NE(out.find("minecraft/assets/indexes/17.json"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty("minecraft/java/jre17"));
    EXPECT_FALSE(fs::exists("minecraft/assets/indexes/5.json"));

    // Another version names another index: its archive is merged in, whole files beside the others.
    ASSERT_EQ(install("102"), std::nullopt);
    f = fetched_files("102");
    EXPECT_EQ(std::count(f.begin(), f.end(), ".launcher/assets.zip"), 1);
    EXPECT_EQ(files::read_file("minecraft/assets/indexes/1.12.json"), "{\"objects\": {}}");
    EXPECT_EQ(files::read_file("minecraft/assets/objects/cd/cdef"), "sound");
    EXPECT_EQ(files::read_file("minecraft/assets/indexes/17.json"), "other index");
    EXPECT_EQ(files::read_file("minecraft/assets/objects/keep"), "the archive's copy");
    EXPECT_FALSE(fs::exists("minecraft/assets.partial"));

    // An archive without the index its version names fails the installation and marks nothing.
    const auto error = install("103");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("indexes/1.16.json"), std::string::npos) << *error;
    EXPECT_FALSE(fs::exists("minecraft/assets/indexes/1.16.json"));
    EXPECT_TRUE(fs::exists("minecraft/assets/indexes/5.json")) << "what the archive held is merged all the same";
}

TEST_F(Install, ATreeWithoutARecordCountsAsAbsentAndARecordedOneIsCompletedFileByFile)
{
    add_assembly("101", "a");
    site.init();
    // Trees an earlier version left, or whose move was cut: no records.
    write_text("minecraft/libs/org/a/a.jar", "stale");
    write_text("minecraft/java/jre17/bin/stale", "stale");
    write_text("minecraft/assets/indexes/5.json", "stale");
    write_text("minecraft/assets/objects/keep", "kept");
    write_text("minecraft/versions/1.20.1/version.json", "stale");
    ASSERT_EQ(install("101", "windows"), std::nullopt);
    EXPECT_EQ(fetched_files("101"), in_fetch_order(std::vector<std::string>{
                                        ".launcher/info.json", ".launcher/version.json", ".launcher/version.jar",
                                        ".launcher/libs.zip", ".launcher/assets.zip", ".launcher/java-windows.zip",
                                        ".launcher/assemble.zip", ".launcher/files/options.txt",
                                        ".launcher/files/servers.dat"}));
    EXPECT_NE(files::read_file("minecraft/libs/org/a/a.jar"), "stale");
    EXPECT_NE(files::read_file("minecraft/assets/indexes/5.json"), "stale");
    EXPECT_NE(files::read_file("minecraft/versions/1.20.1/version.json"), "stale");
    // A runtime and the libraries are replaced whole; the assets merge with what is there.
    EXPECT_FALSE(fs::exists("minecraft/java/jre17/bin/stale"));
    EXPECT_EQ(files::read_file("minecraft/java/jre17/bin/javaw.exe"), "MZ");
    EXPECT_EQ(files::read_file("minecraft/assets/objects/keep"), "kept");
    for (const char* key : {"libs", "assets/5", "java/jre17", "versions/1.20.1"})
        EXPECT_TRUE(minecraft::read_record(key)) << key;
    EXPECT_EQ(minecraft::read_record("java/jre17")->files.at("bin/javaw.exe"), test_support::sha256_hex("MZ"));

    // With its record, the library tree is completed one library at a time.
    fs::remove("minecraft/libs/org/a/a.jar");
    fs::remove("minecraft/libs/org/b/b.jar");
    site.clear();
    out.clear();
    ASSERT_EQ(install("101", "windows"), std::nullopt);
    EXPECT_EQ(fetched_files("101"), in_fetch_order(std::vector<std::string>{
                                        ".launcher/info.json", ".launcher/libs/org/a/a.jar", ".launcher/libs/org/b/b.jar",
                                        ".launcher/assemble.zip", ".launcher/files/options.txt",
                                        ".launcher/files/servers.dat"}));
    EXPECT_NE(out.find("org/a/a.jar\norg/b/b.jar\n"), std::string::npos) << out;
    EXPECT_EQ(files::read_file("minecraft/libs/org/a/a.jar"), "A single");
    EXPECT_EQ(minecraft::read_record("libs")->files.at("org/a/a.jar"), test_support::sha256_hex("A single"));
}

TEST_F(Install, UnknownIdFailsBeforeAnyTextOrDownload)
{
    add_assembly("101", "a");
    site.init();
    write_text("temp/old/junk.txt", "junk");
    const auto error = install("999");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("999"), std::string::npos) << *error;
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(site.fetched().empty());
    for (const char* d : {"minecraft/versions", "minecraft/assemblies", "minecraft/assets", "minecraft/java"})
        EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_FALSE(fs::exists("minecraft/libs"));
    EXPECT_FALSE(fs::exists("temp"));  // a failed installation leaves no staging directory
}

TEST_F(Install, CallbacksAreRequired)
{
    add_assembly("101", "a");
    site.init();
    const char* const needed = "install_version needs a label and a finish callback";
    EXPECT_THROW_MSG(minecraft::install_version("101", {}, {}, [](const std::string&) {}), std::invalid_argument, needed);
    EXPECT_THROW_MSG(minecraft::install_version("101", {}, [](bool) {}, {}), std::invalid_argument, needed);
    EXPECT_TRUE(site.fetched().empty());
}

TEST_F(Install, FailuresEscapeWithoutTheClosingText)
{
    struct Case {
        const char* name;
        std::function<void(Install&)> arrange;
        std::function<void(Install&)> check;
    };
    const std::vector<Case> cases = {
        {"missing manifest", [](Install& t) { t.site.remove("101", ".launcher/info.json"); },
         [](Install& t) {
             EXPECT_EQ(t.events, steps_then_failed_download(1));
             EXPECT_EQ(t.site.fetched().size(), 10u);  // ten attempts, all refused
             EXPECT_FALSE(fs::exists("minecraft/versions.json"));
         }},
        {"manifest that is not JSON", [](Install& t) { t.site.put("101", ".launcher/info.json", "<html>"); },
         [](Install& t) { EXPECT_EQ(t.events.size(), 1u); }},
        {"missing library archive", [](Install& t) { t.site.remove("101", ".launcher/libs.zip"); },
         [](Install& t) {
             EXPECT_EQ(t.events, steps_then_failed_download(4));
             EXPECT_FALSE(fs::exists("minecraft/libs"));  // the next run fetches the archive again
             EXPECT_NE(t.failure.find(".launcher/libs.zip"), std::string::npos) << t.failure;
         }},
        {"missing version jar", [](Install& t) { t.site.remove("101", ".launcher/version.jar"); },
         [](Install& t) {
             EXPECT_EQ(t.events, steps_then_failed_download(3));
             EXPECT_NE(t.failure.find(".launcher/version.jar"), std::string::npos) << t.failure;
             EXPECT_FALSE(fs::exists("minecraft/versions.json"));
         }},
        {"missing single library",
         [](Install& t) {
             fs::create_directories("minecraft/libs");
             recorded_empty_library_tree();
             t.site.remove("101", ".launcher/libs/org/b/b.jar");
         },
         [](Install& t) {
             EXPECT_EQ(t.events, steps_then_failed_download(4));
             EXPECT_NE(t.failure.find(".launcher/libs/org/b/b.jar"), std::string::npos) << t.failure;
             EXPECT_TRUE(fs::exists("minecraft/libs/org/a/a.jar"));
             EXPECT_FALSE(fs::exists("minecraft/versions.json"));
         }},
        {"missing further file", [](Install& t) { t.site.remove("101", ".launcher/files/servers.dat"); },
         [](Install& t) {
             EXPECT_EQ(t.events, steps_then_failed_download(7));
             EXPECT_NE(t.failure.find(".launcher/files/servers.dat"), std::string::npos) << t.failure;
             EXPECT_NE(t.failure.find("minecraft/config/servers.dat"), std::string::npos) << t.failure;
             EXPECT_TRUE(fs::exists("minecraft/options.txt"));  // fetched before it
             EXPECT_FALSE(fs::exists("minecraft/versions.json"));
         }},
        {"missing further file of a registered assembly",
         [](Install& t) {
             write_text("minecraft/versions.json", "{\"101\": {\"title\": \"old\", \"version\": \"1.0\", \"loader\": \"x\"}}");
             t.site.remove("101", ".launcher/files/options.txt");
         },
         [](Install& t) {
             EXPECT_EQ(files::read_file("minecraft/versions.json"),
                       "{\"101\": {\"title\": \"old\", \"version\": \"1.0\", \"loader\": \"x\"}}");
             EXPECT_NE(t.failure.find(".launcher/files/options.txt"), std::string::npos) << t.failure;
         }},
        {"missing assembly archive", [](Install& t) { t.site.remove("101", ".launcher/assemble.zip"); },
         [](Install& t) {
             EXPECT_EQ(t.events, steps_then_failed_download(7));
             EXPECT_FALSE(fs::exists("minecraft/assemblies/101"));
             EXPECT_NE(t.failure.find(".launcher/assemble.zip"), std::string::npos) << t.failure;
             EXPECT_FALSE(fs::exists("minecraft/versions.json"));
         }},
        {"registry that is not an object", [](Install&) { write_text("minecraft/versions.json", "[1]"); },
         [](Install& t) {
             EXPECT_EQ(t.events, step_labels);
             EXPECT_EQ(files::read_file("minecraft/versions.json"), "[1]");
             EXPECT_TRUE(fs::exists("minecraft/assemblies/101/mods/m-101.jar"));  // archives were extracted
             EXPECT_FALSE(fs::exists("minecraft/options.txt"));                   // further files not fetched
         }},
        {"registry that is not JSON", [](Install&) { write_text("minecraft/versions.json", "{\"101\": "); },
         [](Install&) { EXPECT_EQ(files::read_file("minecraft/versions.json"), "{\"101\": "); }},
        {"manifest without loader",
         [](Install& t) {
             json m = t.manifest("101");
             m.erase("loader");
             t.site.put_json("101", ".launcher/info.json", m);
         },
         [](Install&) {
             EXPECT_TRUE(fs::exists("minecraft/options.txt"));  // fetched before the registry member
             EXPECT_FALSE(fs::exists("minecraft/versions.json"));
         }},
        {"manifest without name",
         [](Install& t) {
             json m = t.manifest("101");
             m.erase("name");
             t.site.put_json("101", ".launcher/info.json", m);
         },
         [](Install& t) { EXPECT_EQ(t.events, std::vector<std::string>(step_labels.begin(), step_labels.begin() + 2)); }},
        {"descriptor without runtime name",
         [](Install& t) {
             json d = t.descriptor("101");
             d.erase("javaVersion");
             t.site.put_json("101", ".launcher/version.json", d);
         },
         [](Install& t) { EXPECT_EQ(t.events, std::vector<std::string>(step_labels.begin(), step_labels.begin() + 6)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::current_path(base.path());
        fs::remove_all("w");
        fs::remove_all("site");
        fs::create_directory("w");
        fs::current_path("w");
        add_assembly("101", "a");
        site.init();
        write_text("keep.txt", "untouched");
        c.arrange(*this);
        const auto error = install("101");
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->empty());
        this->failure = *error;
        EXPECT_TRUE(std::find(events.begin(), events.end(), std::string("label ") + msg::INSTALL_DONE) == events.end());
        EXPECT_TRUE(std::find(events.begin(), events.end(), "finish true") == events.end());
        c.check(*this);
        EXPECT_EQ(files::read_file("keep.txt"), "untouched");
        // The staging directory goes with the failure, with the archives already fetched.
        EXPECT_EQ(listing("."), (std::set<std::string>{"minecraft", "minecraft.lock", "keep.txt"}));
        EXPECT_EQ(listing(base.path()), (std::set<std::string>{"w", "site"}));
    }
}

TEST_F(Install, HostileDocumentsNeverWriteOutside)
{
    struct Case {
        const char* name;
        std::string id;
        std::function<void(Install&)> arrange;
        std::size_t labels_before_failure;  // 0: the installation completes
    };
    const auto edit_manifest = [](const std::string& member, json value) {
        return [member, value](Install& t) {
            json m = t.manifest("101");
            m[member] = value;
            t.site.put_json("101", ".launcher/info.json", m);
        };
    };
    const auto edit_descriptor = [](std::function<void(json&)> edit) {
        return [edit](Install& t) {
            json d = t.descriptor("101");
            edit(d);
            t.site.put_json("101", ".launcher/version.json", d);
        };
    };
    const std::vector<Case> cases = {
        {"post id", "../../evil", [](Install&) {}, 0},
        {"absolute post id", "/tmp/evil", [](Install&) {}, 0},
        {"version name", "101", edit_manifest("name", "../../evil"), 2},
        {"version name with a drive", "101", edit_manifest("name", "C:/evil"), 2},
        {"runtime name", "101", edit_descriptor([](json& d) { d["javaVersion"]["tarvik"]["name"] = "../../../evil"; }), 6},
        {"artifact path", "101",
         [edit_descriptor](Install& t) {
             fs::create_directories("minecraft/libs");
             recorded_empty_library_tree();
             edit_descriptor([](json& d) { d["libraries"][1]["downloads"]["artifact"]["path"] = "../../../evil.jar"; })(t);
         },
         4},
        {"further files", "101",
         edit_manifest("files", {{"../../evil.txt", ".launcher/files/options.txt"},
                                 {"../w-evil.txt", ".launcher/files/options.txt"},
                                 {"a/../../../evil2.txt", ".launcher/files/options.txt"},
                                 {"/options.txt", ".launcher/files/options.txt"}}),
         8},
        {"assembly archive", "101",
         [](Install& t) {
             t.site.put_zip("101", ".launcher/assemble.zip",
                            {zfile("../../../evil", "x"), zfile("/abs/evil", "x"), zlink("etc-evil", "/etc")});
         },
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::current_path(base.path());
        fs::remove_all("w");
        fs::remove_all("site");
        fs::create_directory("w");
        fs::current_path("w");
        add_assembly("101", "a");
        if (c.id != "101")
            site.catalogue[c.id] = site.catalogue["101"];  // refused before any download: no content
        site.init();
        c.arrange(*this);
        const auto error = install(c.id);
        if (c.labels_before_failure == 8) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(events, with_end(step_labels));
        } else if (!error) {
            ADD_FAILURE() << "the installation accepted the hostile document";
        } else {
            EXPECT_NE(error->find("Недопустимый путь"), std::string::npos) << *error;
            EXPECT_EQ(events, std::vector<std::string>(step_labels.begin(), step_labels.begin() + c.labels_before_failure));
        }
        for (const std::string& f : site.fetched())
            EXPECT_EQ(f.find("evil"), std::string::npos) << f;
        EXPECT_EQ(listing(base.path()), (std::set<std::string>{"w", "site"}));
        for (const std::string& p : tree("."))
            if (p.find("evil") != std::string::npos) {
                EXPECT_EQ(p.rfind("minecraft/assemblies/101/", 0), 0u) << p;
            }
        EXPECT_FALSE(fs::exists("w-evil.txt"));
    }
    // The refused further files were passed over with a line each; the good one was fetched.
    // (out holds the last case but one's output only when it ran last; check the case again.)
    fs::current_path(base.path());
    fs::remove_all("w");
    fs::create_directory("w");
    fs::current_path("w");
    edit_manifest("files", {{"../evil.txt", ".launcher/files/options.txt"}, {"/options.txt", ".launcher/files/options.txt"}})(*this);
    ASSERT_EQ(install("101"), std::nullopt);
    EXPECT_NE(out.find(messages::refused_path("../evil.txt") + "\n"), std::string::npos) << out;
    EXPECT_EQ(files::read_file("minecraft/options.txt"), "options of 101");
    EXPECT_FALSE(fs::exists("evil.txt"));
}
