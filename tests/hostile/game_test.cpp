// The game library's operations against a hostile mirror: install_version, check_tac,
// check_updates and update_version, each with every fault on each document it fetches.
// What must hold: no crash, bounded time, the operation's own outcome (an error that escapes,
// false), nothing outside the working directory, no good file lost except by the operation's
// rules, and a registry that is always whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "confinement.h"
#include "digest.h"
#include "files.h"
#include "json_text.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "minecraft/updates.h"
#include "support/install_site.h"
#include "support/hostile_server.h"
#include "tarvikapi/config.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test_support::Reply;
using test_support::Request;
using test_support::TestServer;
using test_support::zfile;
namespace hostile = test_support::hostile;
using hostile_test::Confinement;

namespace {


const std::string id = "101";

struct Fault {
    const char* name;
    std::function<Reply(const Request&)> reply;
    // True when the answer arrives whole, so that a plain download succeeds with hostile bytes.
    bool delivers;
    // True when it is larger than a document may be: a document's download of it fails.
    bool over_cap = false;
};

// A document is a sound 20 KB JSON text, so that a cut one never parses.
const std::string padding(20000, ' ');

std::vector<Fault> faults(const std::string& bomb)
{
    const std::string body = "{\"name\": \"x\"}" + padding;
    return {
        {"cut halfway", [=](const Request&) { return hostile::cut(body, body.size() / 2); }, false},
        {"stall", [=](const Request&) { return hostile::stall(body, 1500ms); }, false},
        {"Content-Length over the body", [=](const Request&) { return hostile::length_over(body); }, false},
        {"Content-Length under the body", [=](const Request&) { return hostile::length_under(padding + body); }, true},
        {"10 MB header", [](const Request&) { return hostile::huge_header(); }, false},
        {"redirect loop", [](const Request& r) { return hostile::redirect_loop(r); }, false},
        {"redirect to file://", [](const Request&) { return Reply::redirect("file:///etc/passwd"); }, false},
        {"redirect to ftp://", [](const Request&) { return Reply::redirect("ftp://127.0.0.1:9/x"); }, false},
        {"404 with JSON", [](const Request&) { return Reply::json(404, "{\"error\": \"no\"}"); }, false},
        {"nested 100,000 levels", [](const Request&) { return Reply::json(200, hostile::deep_member(100000)); }, true},
        {"wrong types: a sequence", [](const Request&) { return Reply::json(200, "[1, \"two\", null]"); }, true},
        {"wrong types: members", [](const Request&) {
             return Reply::json(200, R"({"name": 5, "tarvikac": "on", "assemble": [], "files": 3, "0": {"mode": 1}})");
         }, true},
        {"gzip bomb of 4 GiB", [=](const Request&) { return Reply::redirect(bomb + "/bomb"); }, true, true},
    };
}

// Every file below the working directory with its content.
std::map<std::string, std::string> snapshot()
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator("."))
        files[entry.path().string()] = entry.is_regular_file() ? hostile_test::read_all(entry.path()) : "<dir>";
    return files;
}

class HostileGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::current_path(work);
        add_assembly();
        site.init();
        real_mirror = std::getenv("TARVIK_MIRROR_ORIGIN");
        tarvikapi::MIRROR_ORIGIN = front.origin();
    }

    void add_assembly()
    {
        site.catalogue[id] = {{"title", "Сборка"}, {"author", "someone"}};
        site.put(id, ".launcher/files/options.txt", "options");
        const std::string options_digest =
            digest::compute_file_hash(site.file(id, ".launcher/files/options.txt").string());
        site.put_json(id, ".launcher/info.json",
                      {{"name", "1.20.1"},
                       {"loader", "forge"},
                       {"assemble", ".launcher/assemble.zip"},
                       {"files", {{"/options.txt", ".launcher/files/options.txt"}}},
                       {"tarvikac",
                        {{"enable", true},
                         {"hash", {{"/options.txt", options_digest}}},
                         {"recovery", {{"/options.txt", ".launcher/files/options.txt"}}},
                         {"other_mods", false}}}});
        site.put_json(id, ".launcher/version.json",
                      {{"id", "1.20.1"},
                       {"hash", digest::sha256_hex("jar")},
                       {"libraries", {{{"downloads", {{"artifact", {{"path", "org/a/a.jar"}}}}}}}},
                       {"javaVersion", {{"tarvik", {{"name", "jre17"}}}}}});
        site.put(id, ".launcher/version.jar", "jar");
        site.put_zip(id, ".launcher/libs.zip", {zfile("org/a/a.jar", "A")});
        site.put_zip(id, ".launcher/assets.zip", {zfile("indexes/5.json", "{}")});
        site.put_zip(id, ".launcher/java-" + std::string(platform::current.os) + ".zip",
                     {zfile("jre17/bin/java", "#!java", 0100755)});
        site.put_zip(id, ".launcher/assemble.zip", {zfile("mods/m.jar", "mod")});
        site.put_json(id, ".launcher/updates.json",
                      json::array({{{"/mods/n.jar", {{"mode", "update"}, {"url", ".launcher/files/options.txt"}, {"name", "/mods/n.jar"}}}}}));
    }

    // Installs the sound assembly through the real site, with no fault.
    void install_sound()
    {
        fault = nullptr;
        std::vector<bool> finished;
        minecraft::install_version(id, {}, [&](bool ok) { finished.push_back(ok); }, [](const std::string&) {});
        ASSERT_EQ(finished, std::vector<bool>{true});
        // A member of another assembly, which no run may lose.
        json registry = minecraft::read_registry();
        registry["other"] = {{"title", "Другая"}};
        minecraft::write_registry(registry);
    }

    void registry_whole(const std::string& what)
    {
        json registry;
        ASSERT_NO_THROW(registry = minecraft::read_registry()) << what;
        EXPECT_TRUE(registry.contains("other")) << what;
    }

    Confinement confinement;
    const fs::path work = fs::current_path();
    test_support::FastRetries fast{400ms};
    // Three attempts rather than ten keep the stalls and bombs within the time budget; the
    // transfer layer's own tests hold the full ten.
    const bool fewer = [] {
        network::RetryPolicy p = network::retry_policy();
        p.attempts = 3;
        network::set_retry_policy(p);
        return true;
    }();
    hostile::GzipBomb bomb{4ull << 30, 'x'};
    // The site's own files lie apart from the working directory and its sentinel.
    test_support::TempWorkDir site_dir;
    test_support::Site site{fs::path(site_dir.path())};
    std::string real_mirror;
    const Fault* fault = nullptr;
    std::string fault_path;
    // How often the mirror was asked for this file since its requests were last cleared.
    int asked(const std::string& path) const
    {
        int n = 0;
        for (const Request& r : front.requests())
            n += r.query_value("file") == path;
        return n;
    }
    // The mirror the library sees: the fault for one path, the real site for the rest.
    TestServer front{[this](const Request& r) {
        if (fault && r.query_value("file") == fault_path)
            return fault->reply(r);
        return Reply::redirect(real_mirror + r.target);
    }};
};

// That an operation returned at all shows that no stall held it; that it asked for the faulted
// document no more than its three attempts allow (each followed through up to 30 redirects)
// shows that it gave up by its own limits, however slow the machine.
constexpr int most_requests = 3 * (30 + 1);

// Runs op; answers "error: ..." when it threw, or its own text.
std::string outcome(const std::function<std::string()>& op)
{
    test_support::CaptureStdout capture;
    try {
        return op();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

TEST_F(HostileGame, InstallFailsWhenItsDocumentsAreHostile)
{
    install_sound();
    for (const std::string path : {".launcher/info.json", ".launcher/version.json"}) {
        for (const Fault& f : faults(bomb.origin())) {
            fault = &f;
            fault_path = path;
            // A fresh version directory, so that the descriptor is fetched again.
            fs::remove_all("minecraft/versions/1.20.1");
            const std::string what = path + " / " + f.name;
            std::vector<bool> finished;
            front.clear_requests();
            const std::string got = outcome([&] {
                minecraft::install_version(id, {}, [&](bool ok) { finished.push_back(ok); },
                                           [](const std::string&) {});
                return std::string("installed");
            });
            EXPECT_LE(asked(fault_path), most_requests) << what;
            if (path == ".launcher/info.json" || !f.delivers) {
                EXPECT_EQ(got.rfind("error: ", 0), 0u) << what << ": " << got;
                EXPECT_TRUE(finished.empty()) << what;
            } else if (got.rfind("error: ", 0) != 0) {
                EXPECT_EQ(finished, std::vector<bool>{true}) << what << ": " << got;
            }
            // A document's download stops at the size cap.
            for (const char* document : {"temp/info.json", "minecraft/versions/1.20.1/version.json"}) {
                if (fs::exists(document)) {
                    EXPECT_LE(fs::file_size(document), json_text::max_bytes) << what << ": " << document;
                }
            }
            registry_whole(what);
            confinement.check(what);
        }
    }
}

TEST_F(HostileGame, IntegrityCheckAnswersFalseOnAHostileManifest)
{
    install_sound();
    for (const Fault& f : faults(bomb.origin())) {
        fault = &f;
        fault_path = ".launcher/info.json";
        const auto before = snapshot();
        front.clear_requests();
        const std::string got = outcome([&] { return minecraft::check_tac(id) ? std::string("true") : "false"; });
        EXPECT_LE(asked(fault_path), most_requests) << f.name;
        EXPECT_EQ(got, "false") << f.name;
        EXPECT_EQ(snapshot(), before) << f.name;  // nothing was examined, so nothing changed
        confinement.check(f.name);
    }
    // A listed file that must be restored from a hostile answer: the check fails, and the
    // file that was damaged anyway is what the check's own rule removes.
    fault = nullptr;
    for (const Fault& f : faults(bomb.origin())) {
        if (f.delivers)
            continue;
        fault = &f;
        fault_path = ".launcher/files/options.txt";
        std::ofstream("minecraft/options.txt", std::ios::trunc) << "damaged";
        const std::string got = outcome([&] { return minecraft::check_tac(id) ? std::string("true") : "false"; });
        EXPECT_EQ(got, "false") << f.name;
        registry_whole(f.name);
        confinement.check(f.name);
    }
}

TEST_F(HostileGame, UpdatesFailBeforeTouchingAnythingWhenTheListIsHostile)
{
    install_sound();
    for (const Fault& f : faults(bomb.origin())) {
        fault = &f;
        fault_path = ".launcher/updates.json";
        const auto before = snapshot();
        const std::string got = outcome([&] {
            minecraft::check_updates(id);
            return std::string("applied");
        });
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << f.name << ": " << got;
        EXPECT_EQ(snapshot(), before) << f.name;
        confinement.check(f.name);
    }
}

TEST_F(HostileGame, DescriptorRefreshKeepsTheOldDescriptorUnlessANewOneArrived)
{
    install_sound();
    const std::string descriptor_path = "minecraft/versions/1.20.1/version.json";
    const std::string good = hostile_test::read_all(descriptor_path);
    for (const Fault& f : faults(bomb.origin())) {
        fault = &f;
        // The manifest that names the version: a hostile one fails before anything is deleted.
        fault_path = ".launcher/info.json";
        auto before = snapshot();
        std::string got = outcome([&] {
            minecraft::update_version(id);
            return std::string("refreshed");
        });
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << f.name << ": " << got;
        EXPECT_EQ(snapshot(), before) << f.name;

        // The descriptor itself: the old one stays unless a whole answer replaced it.
        fault_path = ".launcher/version.json";
        got = outcome([&] {
            minecraft::update_version(id);
            return std::string("refreshed");
        });
        EXPECT_EQ(got, "refreshed") << f.name;
        if (!f.delivers || f.over_cap) {
            EXPECT_EQ(hostile_test::read_all(descriptor_path), good) << f.name;
        }
        // Put the sound descriptor back for the next fault.
        fault = nullptr;
        minecraft::update_version(id);
        EXPECT_EQ(hostile_test::read_all(descriptor_path), good) << f.name;
        registry_whole(f.name);
        confinement.check(f.name);
    }
}

TEST_F(HostileGame, AFullDiskEndsTheInstallationAtTheRegistryWriteAndKeepsTheRegistry)
{
    install_sound();
    // A registry larger than the file-size limit, while every download of a reinstall fits.
    json registry = minecraft::read_registry();
    registry["big"] = {{"title", std::string(200000, 'x')}};
    minecraft::write_registry(registry);
    const std::string before = hostile_test::read_all("minecraft/versions.json");

    const auto result = hostile_test::run_child({FAULT_RUNNER, std::to_string(100000), "install", id},
                                                {"TARVIK_RETRY_PAUSE_MS=0", "TARVIK_TIMEOUT_MS=2000"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("error: cannot write minecraft/versions.json: File too large"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("finish"), std::string::npos) << result.output;
    EXPECT_EQ(hostile_test::read_all("minecraft/versions.json"), before);
    // No half-written temporary registry stays beside it (options.txt is the assembly's own).
    for (const auto& entry : fs::directory_iterator("minecraft"))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "versions.json" ||
                    entry.path().filename() == "versions.json.lock" || entry.path().filename() == "options.txt")
            << entry.path();
    confinement.check("full disk");
}

}  // namespace
