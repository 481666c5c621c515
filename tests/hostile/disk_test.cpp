// Endless bodies on a file system of bounded size (a tmpfs mounted for the test): with keys,
// the signed index's size stops the transfer as soon as it passes it, on each attempt; with
// or without keys, no download takes its file system below the floor (the smaller of
// 512 MiB and 5 % of it): it stops with "Недостаточно места на диске: {path}", at once, its
// temporary file gone and its target as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "files.h"
#include "json_text.h"
#include "messages.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "minecraft/messages.h"
#include "network.h"
#include "signing.h"
#include "support/expect_error.h"
#include "support/bounded_disk.h"
#include "support/devsite_fixture.h"
#include "support/hostile_server.h"
#include "support/post_site.h"
#include "support/tamper_proxy.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

const std::string assembly = "101";
const std::string runtime_archive = ".launcher/java-linux.zip";
constexpr std::uint64_t disk_bytes = 96ull << 20;  // room for the demo's archives and the extraction margin

// Every regular file below dir.
std::vector<std::string> files_below(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            out.push_back(it->path().string());
    return out;
}

class BoundedDiskInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk.mounted())
            GTEST_SKIP() << "a tmpfs of bounded size needs root to mount: " << disk.why();
        DevSite::Options options;
        options.start = false;
        options.write_settings = false;
        site = std::make_unique<DevSite>(options);
        std::ofstream(site->root() + "/launcher.sh") << "#!/bin/sh\n";
        CaptureStdout out;
        ASSERT_EQ(run_devsite({"make-demo", site->root(), "--launcher", site->root() + "/launcher.sh", "--api-key",
                               site->api_key(), "--sign"}),
                  0);
        const std::string printed = out.finish();
        public_key = printed.substr(printed.rfind('\n', printed.size() - 2) + 1);
        public_key.pop_back();
        site->start();
        proxy = std::make_unique<TamperProxy>(site->origin());
        set_env("TARVIK_PRIMARY_ORIGIN", site->origin().c_str());
        set_env("TARVIK_MIRROR_ORIGIN", proxy->origin().c_str());
        set_env("TARVIK_API_KEY", site->api_key().c_str());
        fs::create_directories(disk.path() + "/work");
        previous_dir = fs::current_path();
        fs::current_path(disk.path() + "/work");
    }
    void TearDown() override
    {
        if (!previous_dir.empty())
            fs::current_path(previous_dir);
        for (const char* name : {"TARVIK_PRIMARY_ORIGIN", "TARVIK_MIRROR_ORIGIN", "TARVIK_API_KEY", "TARVIK_SIGNING_KEYS"})
            unset_env(name);
        signing::set_keys({});
    }

    void trust(const std::string& keys)
    {
        if (keys.empty())
            unset_env("TARVIK_SIGNING_KEYS");
        else
            set_env("TARVIK_SIGNING_KEYS", keys.c_str());
        minecraft::init();
    }

    // The installation's error; the labels and the most bytes one transfer reported.
    std::string install_error()
    {
        labels.clear();
        most = 0;
        try {
            minecraft::install_version(
                assembly, [&](std::int64_t received, std::int64_t) { most = std::max(most, received); },
                [](bool) {},
                [&](const std::string& text) {
                    labels.push_back(text);
                    if (text == minecraft::messages::INSTALL_STEPS[5])
                        most = 0;  // from here on, the runtime archive's transfer
                });
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(installed)";
    }

    std::size_t failed_attempts() const
    {
        return static_cast<std::size_t>(std::count_if(labels.begin(), labels.end(), [](const std::string& text) {
            return text.rfind("Ошибка зарузки! Попытка ", 0) == 0;
        }));
    }

    BoundedDisk disk{disk_bytes};
    FastRetries fast;
    hostile::GzipBomb bomb{64ull << 30};  // no disk of the test's holds it
    std::unique_ptr<DevSite> site;
    std::unique_ptr<TamperProxy> proxy;
    std::string public_key;
    fs::path previous_dir;
    std::vector<std::string> labels;
    std::int64_t most = 0;
};

}  // namespace

// With keys, the signed runtime archive answered with an endless body: each of the ten
// attempts stops as it passes the listed size, and nothing lands.
TEST_F(BoundedDiskInstall, WithKeysTheListedSizeStopsEachAttempt)
{
    trust(public_key);
    const auto index = json_text::parse(files::read_file(site->root() + "/posts/101/" + signing::INDEX_PATH));
    const std::int64_t size = index.at("files").at(runtime_archive).at("size").get<std::int64_t>();
    proxy->redirect(assembly, runtime_archive, bomb.origin() + "/bomb");

    CaptureStdout trace;
    const std::string error = install_error();
    trace.finish();
    EXPECT_NE(error.find("temp/java.zip"), std::string::npos) << error;
    EXPECT_EQ(failed_attempts(), 10u);
    EXPECT_EQ(bomb.request_count(), 10u);
    EXPECT_LE(most, size);  // never past the listed size on disk
    EXPECT_FALSE(fs::exists("minecraft/java/tarvik-java-17"));
    EXPECT_EQ(files_below("temp"), std::vector<std::string>{});
}

// Without keys nothing says how large the archive is: the floor of the disk stops it, at the
// first attempt, with the text that says why, and the staging file goes.
TEST_F(BoundedDiskInstall, WithoutKeysTheDiskFloorStopsTheDownload)
{
    trust("");
    proxy->redirect(assembly, runtime_archive, bomb.origin() + "/bomb");
    const auto space = files::disk_space(".");
    ASSERT_TRUE(space);

    CaptureStdout trace;
    const std::string error = install_error();
    trace.finish();
    EXPECT_EQ(error, messages::disk_full("temp/java.zip"));
    EXPECT_EQ(failed_attempts(), 0u);  // the same disk would stop every other attempt too
    EXPECT_EQ(bomb.request_count(), 1u);
    const auto after = files::disk_space(".");
    ASSERT_TRUE(after);
    EXPECT_GE(after->available, files::download_floor(after->capacity));
    EXPECT_GT(most, 0);
    EXPECT_EQ(files_below("temp"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists("minecraft/java/tarvik-java-17"));

    // A library fetched ahead of the installation's loop meets the same floor.
    proxy->clear();
    ASSERT_EQ(install_error(), "(installed)");
    const std::string library = "minecraft/libs/com/mojang/logging/1.1.1/logging-1.1.1.jar";
    ASSERT_TRUE(fs::exists(library)) << "the demo's library moved";
    fs::remove(library);
    proxy->redirect(assembly, ".launcher/libs/com/mojang/logging/1.1.1/logging-1.1.1.jar", bomb.origin() + "/bomb");
    CaptureStdout trace2;
    EXPECT_EQ(install_error(), messages::disk_full(library));
    trace2.finish();
    EXPECT_EQ(failed_attempts(), 0u);
    EXPECT_FALSE(fs::exists(library));
    for (const std::string& file : files_below("minecraft/libs"))
        EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;

    // The integrity check's restore: false, and the line that says why.
    proxy->clear();
    ASSERT_EQ(install_error(), "(installed)");
    const std::string mod = "minecraft/assemblies/101/mods/demo-mod.jar";
    fs::remove(mod);
    proxy->redirect(assembly, ".launcher/recovery/mods/demo-mod.jar", bomb.origin() + "/bomb");
    labels.clear();
    CaptureStdout trace3;
    EXPECT_FALSE(minecraft::check_tac(assembly, {}, [&](const std::string& text) { labels.push_back(text); }));
    trace3.finish();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), messages::disk_full(mod));
    EXPECT_EQ(failed_attempts(), 0u);
    EXPECT_FALSE(fs::exists(mod));
}

// The gate itself, on any route: an existing target stays whole.
TEST_F(BoundedDiskInstall, ADownloadNeverTakesTheDiskBelowItsFloor)
{
    std::ofstream("old.bin") << "old";
    try {
        network::download_file(bomb.origin() + "/bomb", "old.bin");
        ADD_FAILURE() << "the endless body landed";
    } catch (const network::DiskFull& e) {
        EXPECT_EQ(std::string(e.what()), messages::disk_full("old.bin"));
    }
    EXPECT_EQ(files::read_file("old.bin"), "old");
    EXPECT_EQ(files_below("."), std::vector<std::string>{"./old.bin"});
    std::vector<std::string> labels_seen;
    EXPECT_THROW_MSG(network::try_download(bomb.origin() + "/bomb", "new.bin", {},
                                           [&](const std::string& text) { labels_seen.push_back(text); }),
                     network::DiskFull, messages::disk_full("new.bin"));
    EXPECT_TRUE(labels_seen.empty());
    EXPECT_FALSE(fs::exists("new.bin"));
}
