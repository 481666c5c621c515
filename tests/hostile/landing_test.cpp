// Installations that finish or fail whole, and downloads and extractions that land whole.
// - A child running install_version is killed (SIGKILL) at chosen points: mid version jar,
//   mid library archive extraction, mid single library, mid runtime extraction, mid asset
//   extraction before the asset index, mid assembly extraction, mid further file. What it
//   left must never pass for complete (a final name holds a whole file or nothing; a shared
//   tree's mark means the whole tree), and the reinstall that follows ends in a working tree
//   with "Установка завершена!", or, when the site has lost that file, in a clear failure.
// - Download targets that are links, on every game-library route: replaced, never written
//   through.
// - ZIP bombs through the installation: refused before writing, or stopped at the entry.
// - Modes 0777/0666 in archives and a umask of 0: no group or other write anywhere.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "confinement.h"
#include "files.h"
#include "minecraft/game.h"
#include "minecraft/records.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "minecraft/updates.h"
#include "support/install_site.h"
#include "support/digest.h"
#include "support/raw_zip.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using namespace test_support;

namespace {

using Clock = std::chrono::steady_clock;

const std::string id = "101";
const std::string done_label = "label Установка завершена!";
const std::string world = "minecraft/assemblies/101/saves/world/level.dat";

// Bytes that differ along the file, so a torn copy never equals the whole one.
std::string content(const std::string& seed, std::size_t size)
{
    std::string s;
    s.reserve(size + seed.size() + 8);
    for (std::size_t i = 0; s.size() < size; ++i)
        s += seed + std::to_string(i) + ";";
    s.resize(size);
    return s;
}

unsigned mode_of(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffffffu;
}

void write_text(const std::string& path, const std::string& text)
{
    const fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Holds one file's answer after its first half until released.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool sent = false;
    bool released = false;

    void after_part()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!sent) {
            sent = true;
            changed.notify_all();
        }
        changed.wait_for(lock, 60s, [this] { return released; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class Landing : public ::testing::Test {
public:
    Landing() : site(fs::path(base.path()) / "site")
    {
        fs::create_directory("w");
        fs::current_path("w");
        site.intercept = [this](const Request& r) { return held_answer(r); };
    }
    ~Landing() override
    {
        if (hold)
            hold->release();
    }

    // The assembly, with `many` extra entries in each archive so that an extraction takes a
    // while, and `expected`: every file the installation must leave, with its content.
    void add_assembly(int many)
    {
        site.catalogue[id] = {{"title", "Сборка"}, {"author", "someone"}};
        site.put_json(id, ".launcher/info.json",
                      {{"name", "1.20.1"},
                       {"loader", "forge"},
                       {"assemble", ".launcher/assemble.zip"},
                       {"files", {{"/options.txt", ".launcher/files/options.txt"},
                                  {"config/servers.dat", ".launcher/files/servers.dat"}}}});
        const std::string jar = content("jar", 300000);
        const json descriptor = {{"id", "1.20.1"},
                                 {"hash", sha256_hex(jar)},
                                 {"libraries",
                                  {{{"downloads", {{"artifact", {{"path", "org/a/a.jar"}}}}}},
                                   {{"downloads", {{"artifact", {{"path", "org/b/b.jar"}}}}}}}},
                                 {"javaVersion", {{"tarvik", {{"name", "jre17"}}}}}};
        site.put_json(id, ".launcher/version.json", descriptor);
        expect("minecraft/versions/1.20.1/version.json", descriptor.dump());
        put_file(".launcher/version.jar", "minecraft/versions/1.20.1/version.jar", jar);

        std::vector<ZipEntry> libs = {zfile("org/a/a.jar", "A"), zfile("org/b/b.jar", content("B", 300000))};
        for (int i = 0; i < many; ++i)
            libs.push_back(zfile("org/pad/p" + std::to_string(i) + ".jar", "pad " + std::to_string(i)));
        zip(".launcher/libs.zip", "minecraft/libs/", libs);
        site.put(id, ".launcher/libs/org/a/a.jar", "A");
        site.put(id, ".launcher/libs/org/b/b.jar", content("B", 300000));

        // The index comes first in the archive: extracted in order, it would be the first to land.
        std::vector<ZipEntry> assets = {zfile("indexes/5.json", "{\"objects\": {}}")};
        for (int i = 0; i < many; ++i)
            assets.push_back(zfile("objects/" + std::to_string(i % 100) + "/o" + std::to_string(i), "obj " + std::to_string(i)));
        zip(".launcher/assets.zip", "minecraft/assets/", assets);

        std::vector<ZipEntry> java = {zdir("jre17/")};
        for (int i = 0; i < many; ++i)
            java.push_back(zfile("jre17/lib/f" + std::to_string(i), "lib " + std::to_string(i)));
        java.push_back(zfile("jre17/bin/java", "#!java", 0100755));
        zip(".launcher/java-linux.zip", "minecraft/java/", java);

        std::vector<ZipEntry> assembly = {zdir("mods/"), zfile("mods/m.jar", content("mod", 20000))};
        for (int i = 0; i < many; ++i)
            assembly.push_back(zfile("config/c" + std::to_string(i) + ".txt", "config " + std::to_string(i)));
        zip(".launcher/assemble.zip", "minecraft/assemblies/101/", assembly);

        put_file(".launcher/files/options.txt", "minecraft/options.txt", content("options", 300000));
        put_file(".launcher/files/servers.dat", "minecraft/config/servers.dat", "servers");
    }

    void put_file(const std::string& remote, const std::string& local, const std::string& data)
    {
        site.put(id, remote, data);
        expect(local, data);
    }
    void zip(const std::string& remote, const std::string& below, const std::vector<ZipEntry>& entries)
    {
        site.put_zip(id, remote, entries);
        for (const ZipEntry& e : entries)
            if (!e.directory)
                expect(below + e.name, e.data);
    }
    void expect(const std::string& path, const std::string& data) { expected[path] = data; }

    // Every expected file at a final name is whole (or, for one the player had, still the
    // player's), and each mark stands only for a complete tree.
    void never_passes_for_complete(const std::string& what, bool libs_were_there) const
    {
        for (const auto& [path, data] : expected) {
            if (!fs::exists(fs::symlink_status(path)))
                continue;
            const std::string now = hostile_test::read_all(path);
            const auto old = before.find(path);
            EXPECT_TRUE(now == data || (old != before.end() && now == old->second))
                << what << ": " << path << " holds " << now.size() << " bytes, a torn copy";
        }
        const auto tree_complete = [&](const std::string& prefix) {
            for (const auto& [path, data] : expected)
                if (path.rfind(prefix, 0) == 0) {
                    EXPECT_TRUE(fs::exists(path)) << what << ": the mark stands, but " << path << " is missing";
                }
        };
        // A tree's record is its mark: it stands only once the tree is whole.
        if (!libs_were_there && minecraft::read_record("libs"))
            tree_complete("minecraft/libs/");
        if (minecraft::read_record("assets/5"))
            tree_complete("minecraft/assets/");
        if (minecraft::read_record("java/jre17"))
            tree_complete("minecraft/java/jre17/");
        EXPECT_EQ(hostile_test::read_all(world), "the player's world") << what;
        const json registry = minecraft::read_registry();
        EXPECT_FALSE(registry.contains(id)) << what << ": registered before the end";
    }

    // A whole installation: every file, runtime executable, no staging left, the world kept.
    void working_tree(const std::string& what) const
    {
        for (const auto& [path, data] : expected) {
            ASSERT_TRUE(fs::is_regular_file(path)) << what << ": " << path;
            EXPECT_EQ(hostile_test::read_all(path), data) << what << ": " << path;
        }
        EXPECT_EQ(mode_of("minecraft/java/jre17/bin/java"), 0755u) << what;
        for (const char* staging : {"minecraft/libs.partial", "minecraft/assets.partial", "minecraft/java/jre17.partial"})
            EXPECT_FALSE(fs::exists(staging)) << what << ": " << staging;
        EXPECT_EQ(hostile_test::read_all(world), "the player's world") << what;
        EXPECT_TRUE(minecraft::read_registry().contains(id)) << what;
    }

    // Runs the installation here; answers the error's text, if one escaped.
    std::optional<std::string> install()
    {
        events.clear();
        CaptureStdout quiet;
        try {
            minecraft::install_version(
                id, {}, [this](bool ok) { events.push_back(ok ? "finish true" : "finish false"); },
                [this](const std::string& text) { events.push_back("label " + text); });
        } catch (const std::exception& e) {
            quiet.finish();
            return std::string(e.what());
        }
        quiet.finish();
        return std::nullopt;
    }

    std::optional<Reply> held_answer(const Request& r)
    {
        if (r.method != "GET" || held_file.empty() || r.query_value("file") != held_file || !hold)
            return std::nullopt;
        bool expected_armed = true;
        if (!armed.compare_exchange_strong(expected_armed, false))
            return std::nullopt;
        Reply reply = Reply::text(200, hostile_test::read_all(site.file(id, held_file)), "application/octet-stream");
        reply.part_size = reply.body.size() / 2;
        std::shared_ptr<Hold> h = hold;
        reply.after_part = [h](std::size_t) { h->after_part(); };
        return reply;
    }

    TempWorkDir base;
    FastRetries fast{2000ms};
    Site site;
    std::map<std::string, std::string> expected;
    std::map<std::string, std::string> before;  // files the player had before the first run
    std::vector<std::string> events;
    std::string held_file;
    std::shared_ptr<Hold> hold;
    std::atomic<bool> armed{false};
};

struct KillPoint {
    const char* name;
    const char* held;     // the file whose answer stops halfway until the child is dead,
    const char* lands;    // and where it lands: the kill waits until half of it is written
    const char* appears;  // or the path whose appearance means the child is at that point
    bool libs_there;      // a library tree exists already: libraries come one by one
    const char* absent;   // what the kill must have left absent
    const char* remote;   // the file whose loss makes the reinstall fail
};

void PrintTo(const KillPoint& point, std::ostream* os)
{
    *os << point.name;
}

class KillThenReinstall : public Landing, public ::testing::WithParamInterface<KillPoint> {};

// True once the file at `path`, or a file beside it whose name begins with its name (the
// download's temporary file), holds at least half of `size` bytes.
bool half_written(const fs::path& path, std::uintmax_t size)
{
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec))
        return false;
    const std::string name = path.filename().string();
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec))
        if (entry.path().filename().string().rfind(name, 0) == 0 && entry.is_regular_file(ec) &&
            entry.file_size(ec) >= size / 2)
            return true;
    return false;
}

std::unique_ptr<test_support::Child> start_install()
{
    test_support::ChildOptions options;
    options.argv = {FAULT_RUNNER, std::to_string(1ull << 40), "install", id};
    options.env = {"TARVIK_RETRY_PAUSE_MS=0", "TARVIK_TIMEOUT_MS=5000"};
    return std::make_unique<test_support::Child>(options);
}

}  // namespace

TEST_P(KillThenReinstall, LeavesNothingThatPassesForCompleteAndTheReinstallWorksOrFailsClearly)
{
    const KillPoint& point = GetParam();
    add_assembly(1500);
    site.init();
    write_text(world, "the player's world");
    write_text("minecraft/options.txt", "the player's options");
    before["minecraft/options.txt"] = "the player's options";
    if (point.libs_there) {
        // Libraries then come one by one, those of the descriptor only.
        write_text("minecraft/libs/org/a/a.jar", "A");
        minecraft::write_record("libs", {{{".launcher/libs.zip", test_support::sha256_hex("archive")}},
                                         {{"org/a/a.jar", test_support::sha256_hex("A")}}});
        std::erase_if(expected, [](const auto& e) { return e.first.rfind("minecraft/libs/org/pad/", 0) == 0; });
    }
    std::uintmax_t held_size = 0;
    if (point.held) {
        held_size = fs::file_size(site.file(id, point.held));
        held_file = point.held;
        hold = std::make_shared<Hold>();
        armed = true;
    }

    const auto child = start_install();
    // Waits, bounded, for the point: the held answer half sent, or the path in place.
    const auto deadline = Clock::now() + 120s;
    bool ended = false;
    for (;;) {
        if (child->wait_exit(0ms)) {
            ended = true;
            break;
        }
        if (Clock::now() > deadline)
            break;
        if (point.held) {
            std::unique_lock<std::mutex> lock(hold->mutex);
            if (hold->changed.wait_for(lock, 20ms, [&] { return hold->sent; }) && half_written(point.lands, held_size))
                break;
        } else if (fs::exists(point.appears)) {
            break;
        } else {
            child->wait_exit(1ms);  // a short pause that ends with the child
        }
    }
    ASSERT_FALSE(ended) << "the install ended before the point: " << child->out();
    ASSERT_LT(Clock::now(), deadline) << "the point never came";
    child->kill();
    if (hold)
        hold->release();
    ASSERT_FALSE(child->exited()) << "the install ended by itself";
    const std::string out = child->out();
    ASSERT_EQ(out.find("Установка завершена!"), std::string::npos) << "killed after the end: " << out;
    EXPECT_FALSE(fs::exists(point.absent)) << point.absent << " came before its time";

    never_passes_for_complete(std::string(point.name) + ", after the kill", point.libs_there);

    // The site has lost the file meanwhile: a clear failure, not a success over what is missing.
    const std::string saved = hostile_test::read_all(site.file(id, point.remote));
    site.remove(id, point.remote);
    const auto failed = install();
    ASSERT_TRUE(failed) << point.name << ": the reinstall succeeded without " << point.remote;
    EXPECT_NE(failed->find(point.remote), std::string::npos) << *failed;
    EXPECT_TRUE(std::find(events.begin(), events.end(), done_label) == events.end());
    never_passes_for_complete(std::string(point.name) + ", after the failed reinstall", point.libs_there);

    site.put(id, point.remote, saved);
    const auto error = install();
    ASSERT_EQ(error, std::nullopt) << *error;
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], done_label);
    // The player's own options.txt is replaced by the assembly's, as every installation does.
    working_tree(point.name);
}

INSTANTIATE_TEST_SUITE_P(
    Points, KillThenReinstall,
    ::testing::Values(
        KillPoint{"mid_version_jar", ".launcher/version.jar", "minecraft/versions/1.20.1/version.jar", nullptr, false, "minecraft/versions/1.20.1/version.jar",
                  ".launcher/version.jar"},
        KillPoint{"mid_library_archive_extraction", nullptr, nullptr, "minecraft/libs.partial/org", false, "minecraft/libs",
                  ".launcher/libs.zip"},
        KillPoint{"mid_single_library", ".launcher/libs/org/b/b.jar", "minecraft/libs/org/b/b.jar", nullptr, true, "minecraft/libs/org/b/b.jar",
                  ".launcher/libs/org/b/b.jar"},
        KillPoint{"before_the_asset_index", nullptr, nullptr, "minecraft/assets.partial/objects", false,
                  "minecraft/assets/indexes/5.json", ".launcher/assets.zip"},
        KillPoint{"mid_runtime_extraction", nullptr, nullptr, "minecraft/java/jre17.partial/jre17/lib", false, "minecraft/java/jre17",
                  ".launcher/java-linux.zip"},
        KillPoint{"mid_assembly_extraction", nullptr, nullptr, "minecraft/assemblies/101/config", false,
                  "minecraft/assemblies/101/mods/never", ".launcher/assemble.zip"},
        KillPoint{"mid_further_file", ".launcher/files/options.txt", "minecraft/options.txt", nullptr, false, "minecraft/config/servers.dat",
                  ".launcher/files/options.txt"}),
    [](const ::testing::TestParamInfo<KillPoint>& row) { return std::string(row.param.name); });

TEST_F(Landing, DownloadTargetsThatAreLinksAreReplacedNeverWrittenThrough)
{
    add_assembly(0);
    // Integrity and updates documents for the same post.
    json manifest = json::parse(hostile_test::read_all(site.file(id, ".launcher/info.json")));
    manifest["tarvikac"] = {{"enable", true},
                            {"other_mods", false},
                            {"hash", {{"/config/restored.txt", test_support::sha256_hex("restored")}}},
                            {"recovery", {{"/config/restored.txt", ".launcher/files/restored.txt"}}}};
    site.put_json(id, ".launcher/info.json", manifest);
    site.put(id, ".launcher/files/restored.txt", "restored");
    site.put(id, ".launcher/files/updated.txt", "updated");
    site.put_json(id, ".launcher/updates.json",
                  json::array({{{"config/updated.txt", {{"mode", "update"}, {"url", ".launcher/files/updated.txt"},
                                                        {"name", "config/updated.txt"}}}}}));
    site.init();

    const fs::path outside = fs::path(base.path()) / "outside";
    fs::create_directories(outside);
    write_text((outside / "victim").string(), "victim");
    auto link_to = [&](const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink(outside / target, path);
    };
    // A link to an existing file outside, and dangling links that would create one there.
    link_to("minecraft/options.txt", "victim");
    link_to("minecraft/libs/org/b/b.jar", "new-library");
    write_text("minecraft/libs/org/a/a.jar", "A");
    ASSERT_EQ(install(), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("minecraft/options.txt")));
    EXPECT_EQ(hostile_test::read_all("minecraft/options.txt"), expected["minecraft/options.txt"]);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("minecraft/libs/org/b/b.jar")));

    link_to("minecraft/config/restored.txt", "new-restored");
    std::vector<std::string> check_labels;
    EXPECT_TRUE(minecraft::check_tac(id, {}, [&](const std::string& t) { check_labels.push_back(t); }))
        << ::testing::PrintToString(check_labels);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("minecraft/config/restored.txt")));
    EXPECT_EQ(hostile_test::read_all("minecraft/config/restored.txt"), "restored");

    link_to("minecraft/config/updated.txt", "victim-too");
    write_text((outside / "victim-too").string(), "victim");
    minecraft::check_updates(id, {}, {});
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("minecraft/config/updated.txt")));
    EXPECT_EQ(hostile_test::read_all("minecraft/config/updated.txt"), "updated");

    fs::remove("minecraft/versions/1.20.1/version.json");
    link_to("minecraft/versions/1.20.1/version.json", "new-descriptor");
    minecraft::update_version(id, {}, {});
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("minecraft/versions/1.20.1/version.json")));

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"victim", "victim-too"}));
    EXPECT_EQ(hostile_test::read_all(outside / "victim"), "victim");
    EXPECT_EQ(hostile_test::read_all(outside / "victim-too"), "victim");
}

TEST_F(Landing, ZipBombsAreRefusedOrStoppedAndNothingOfThemStays)
{
    add_assembly(0);
    // About 300 KB of deflate that inflates to 300 MiB.
    const DeflatedStream stream = deflate_fill(300u << 20, 'z');
    ASSERT_LT(stream.data.size(), 1u << 20);
    struct Bomb {
        const char* name;
        std::function<void(RawZip&)> build;
        const char* says;
    };
    const std::uintmax_t available = fs::space(".").available;
    const std::vector<Bomb> bombs = {
        {"one stream that declares 1 KiB",
         [&](RawZip& z) {
             RawEntry e = honest_entry("objects/bomb", z.add_local("objects/bomb", stream), stream);
             e.declared = 1024;
             z.add_central(e);
         },
         "more than the 1024 bytes it declares"},
        {"entries sharing one stream, declared honestly, more than the disk holds",
         [&](RawZip& z) {
             const std::uint32_t local = z.add_local("objects/bomb", stream);
             for (std::uintmax_t i = 0; i <= available / stream.inflated + 1; ++i)
                 z.add_central(honest_entry("objects/bomb" + std::to_string(i), local, stream));
         },
         "free"},
    };
    site.init();
    write_text(world, "the player's world");
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        for (const char* archive : {".launcher/assets.zip", ".launcher/assemble.zip"}) {
            SCOPED_TRACE(archive);
            const std::string saved = hostile_test::read_all(site.file(id, archive));
            RawZip z;
            bomb.build(z);
            z.write(site.file(id, archive).string());
            const auto started = Clock::now();
            const auto error = install();
            ASSERT_TRUE(error);
            EXPECT_LT(Clock::now() - started, 60s);
            const std::string staged = std::string(archive) == ".launcher/assets.zip" ? "temp/assets.zip" : "temp/assemble.zip";
            EXPECT_NE(error->find(staged), std::string::npos) << *error;
            EXPECT_NE(error->find(bomb.says), std::string::npos) << *error;
            EXPECT_TRUE(std::find(events.begin(), events.end(), done_label) == events.end());
            EXPECT_FALSE(fs::exists("minecraft/assets/objects/bomb"));
            if (staged == "temp/assets.zip") {
                EXPECT_FALSE(fs::exists("minecraft/assets/indexes/5.json"));
            }
            EXPECT_FALSE(fs::exists("minecraft/assets.partial"));
            for (const auto& entry : fs::recursive_directory_iterator("minecraft/assemblies"))
                EXPECT_EQ(entry.path().string().find("bomb"), std::string::npos) << entry.path();
            EXPECT_EQ(hostile_test::read_all(world), "the player's world");
            site.put(id, archive, saved);
            ASSERT_EQ(install(), std::nullopt);
            fs::remove("minecraft/assets/indexes/5.json");  // so the next round extracts assets again
        }
    }
}

TEST_F(Landing, ExtractedFilesAndDownloadsNeverGetWriteForGroupOrOthers)
{
    add_assembly(0);
    site.put_zip(id, ".launcher/assemble.zip",
                 {zdir("mods/"), zfile("mods/world.jar", "w", 0100777), zfile("mods/shared.jar", "s", 0100666),
                  zfile("config/plain.txt", "p")});
    site.put_zip(id, ".launcher/java-linux.zip", {zdir("jre17/"), zfile("jre17/bin/java", "#!java", 0100777)});
    site.init();
    const mode_t saved = ::umask(0);
    const auto error = install();
    ::umask(saved);
    ASSERT_EQ(error, std::nullopt) << *error;
    EXPECT_EQ(mode_of("minecraft/assemblies/101/mods/world.jar"), 0755u);
    EXPECT_EQ(mode_of("minecraft/assemblies/101/mods/shared.jar"), 0644u);
    EXPECT_EQ(mode_of("minecraft/assemblies/101/config/plain.txt"), 0644u);
    EXPECT_EQ(mode_of("minecraft/java/jre17/bin/java"), 0755u);
    for (const char* downloaded : {"minecraft/versions/1.20.1/version.jar", "minecraft/versions/1.20.1/version.json",
                                   "minecraft/options.txt", "minecraft/config/servers.dat", "temp/assemble.zip"})
        EXPECT_EQ(mode_of(downloaded), 0644u) << downloaded;
    // Nor any file or directory that the installation made below the game root.
    for (const auto& entry : fs::recursive_directory_iterator("minecraft"))
        EXPECT_EQ(mode_of(entry.path().string()) & 022, 0u) << entry.path();
}
