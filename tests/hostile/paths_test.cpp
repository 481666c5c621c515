// Hostile paths on every operation that takes a path from a remote document: every separator
// and name trick, the state files, and the updater's start command. What must hold for every
// row: the operation's own refusal ("Недопустимый путь: …" passed over, an error, false, or a
// start failure), nothing outside the working directory read, written, deleted, chmodded or
// started, and every state file as it was, content and mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "assemblies.h"
#include "confinement.h"
#include "files.h"
#include "launcher_files.h"
#include "minecraft/game.h"
#include "minecraft/records.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "minecraft/launch.h"
#include "minecraft/updates.h"
#include "support/install_site.h"
#include "paths.h"
#include "tarvikapi/config.h"
#include "support/update_site.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using hostile_test::Confinement;
using hostile_test::read_all;
using test_support::CaptureStdout;
using test_support::zfile;

namespace {

unsigned mode_of(const fs::path& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Content and mode of every state file, absent ones included.
std::map<std::string, std::string> state_snapshot()
{
    std::map<std::string, std::string> state;
    for (const std::string& name : paths::state_files()) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(name, ec))) {
            // The tree records: every file below, by its path.
            for (const auto& entry : fs::recursive_directory_iterator(name))
                if (entry.is_regular_file())
                    state[entry.path().generic_string()] = read_all(entry.path().string());
            continue;
        }
        state[name] = fs::exists(fs::symlink_status(name, ec))
                          ? std::to_string(mode_of(name)) + " " + read_all(name)
                          : std::string("<absent>");
    }
    return state;
}

// Every state file but the registry, which the game library's own install writes.
void write_state_files()
{
    for (const std::string& name : paths::state_files()) {
        if (name == minecraft::REGISTRY_PATH)
            continue;
        if (name == minecraft::RECORDS_DIR) {
            fs::create_directories(name);  // the installation writes the records in it
            continue;
        }
        if (fs::path(name).has_parent_path())
            fs::create_directories(fs::path(name).parent_path());
        // site.json and config.json are read by the operations themselves.
        const std::string content = name == "site.json"     ? "{}"
                                    : name == "config.json" ? R"({"ram": 1024})"
                                                            : "state: " + name;
        std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
        ::chmod(name.c_str(), name == "token.xt" ? 0600 : 0644);
    }
}

std::string with_nul(const char* before, const char* after)
{
    return std::string(before) + '\0' + after;
}

// Texts that must be refused below the working directory (the updater's base).
std::vector<std::string> working_directory_tricks(const fs::path& sentinel)
{
    return {
        "../sentinel/keep.txt",
        "..\\sentinel\\keep.txt",
        "x\\..\\..\\sentinel\\keep.txt",
        "x\\x\\x\\x/../../../../../sentinel/keep.txt",
        "./../sentinel/keep.txt",
        sentinel.string(),
        "\\" + sentinel.string(),
        "C:\\sentinel\\keep.txt",
        "C:keep.txt",
        "a/C:/keep.txt",
        "keep.txt::$DATA",
        "q\r/../../sentinel/keep.txt",
        with_nul("ok", "/../../sentinel/keep.txt"),
        "new\nline.txt",
        "CON",
        "nul.txt",
        "Com1.log",
        "lpt9",
        "dir./x.txt",
        "x.txt ",
        "LAUNCH~1.JSO",
        "a|b.txt",
        "token.xt",
        "TOKEN.XT",
        "token.xt.",
        "./ver.xt",
        "a/../site.json",
        "Config.json",
        "minecraft/versions.json",
        "minecraft\\Versions.JSON",
        "start_command.json",
        "launcher-settings.json",
        "launcher-state.json",
        "trust.xt",
        "minecraft/trust.json",
        "token.xt/x",
        "to\xe2\x84\xaa" "en.xt",
        "con\xef\xac\x81" "g.json",
        "tok\xe2\x80\x8b" "en.xt",
        "site\xc2\xad.json",
    };
}

// Texts that must be refused below the game root, and below any directory of it.
std::vector<std::string> game_tree_tricks(const fs::path& sentinel)
{
    return {
        "../../sentinel/keep.txt",
        "/../../sentinel/keep.txt",
        "..\\..\\sentinel\\keep.txt",
        "\\..\\..\\sentinel\\keep.txt",
        "x\\x/../../../../sentinel/keep.txt",
        "//" + sentinel.string(),
        "C:/keep.txt",
        "/C:/keep.txt",
        "mods/C:x.jar",
        "mods/x.jar:stream",
        "/mods/\r/../../../x",
        with_nul("/mods/ok", "/../../../../sentinel/keep.txt"),
        "/CON",
        "mods/aux.jar",
        "mods./x.jar",
        "/mods/x.jar ",
        "mods/a*b.jar",
        "../token.xt",
        "/../ver.xt",
        "..\\site.json",
        "/../CONFIG.json",
        "../start_command.json",
        "../launcher-settings.json",
        "../launcher-state.json",
        "../trust.xt",
    };
}

// The game root's own state files, by the names its keys would give them.
std::vector<std::string> game_root_state_names()
{
    return {"/versions.json", "VERSIONS.JSON", "\\versions.json", "trust.json", "/Trust.JSON", "versions.json/x",
            "/tru\xef\xac\x86" ".json", "versions\xe2\x80\x8c.json"};
}

std::vector<std::string> game_root_tricks(const fs::path& sentinel)
{
    std::vector<std::string> tricks = game_tree_tricks(sentinel);
    for (const std::string& name : game_root_state_names())
        tricks.push_back(name);
    return tricks;
}

// Names that become one directory: a post id, a version name, a runtime name.
std::vector<std::string> name_tricks()
{
    return {"..", ".", "", "../../sentinel", "a/b", "a\\b", "/x", "C:", "x:y", "nul", "CON.txt", "x.", "x ",
            "x\r", with_nul("x", ""), "A~1"};
}

class HostilePathsBase : public ::testing::Test {
protected:
    Confinement confinement;
    const fs::path work = fs::current_path();
    test_support::FastRetries fast{400ms};
    std::map<std::string, std::string> state_before;
    const unsigned sentinel_mode = mode_of(confinement.sentinel());

    // The sound outcome every row ends in, beyond the operation's own refusal.
    void check_sound(const std::string& what)
    {
        EXPECT_EQ(state_snapshot(), state_before) << what;
        EXPECT_EQ(mode_of(confinement.sentinel()), sentinel_mode) << what;
        EXPECT_FALSE(fs::exists(work / "started")) << what;
        confinement.check(what);
    }
};

// --- the updater: launcher files, update sets, start command ----------------------------

class HostileUpdaterPaths : public HostilePathsBase {
protected:
    update_test::FakeSite site{"17"};

    void SetUp() override
    {
        tarvikapi::PRIMARY_ORIGIN = site.origin();
        tarvikapi::MIRROR_ORIGIN = site.origin();
        tarvikapi::APIWEB = site.origin() + "/api";
        tarvikapi::APIKEY = "abcdefghij0123456789ab";
        site.put("bin/x", "x");
        write_state_files();
        std::ofstream("ver.xt", std::ios::trunc) << "5";
        state_before = state_snapshot();
    }

    // One pending set above ver.xt's 5, and the list's version the same 5, so that the step's
    // own rewrite of ver.xt keeps its content.
    void update_with(const json& set)
    {
        json versions = json::array();
        for (int i = 0; i < 6; ++i)
            versions.push_back(json::object());
        versions.push_back(set);
        site.put_json(".data/updates.json", {{"version", 5}, {"versions", versions}});
        const network::ProgressFn progress;
        const network::LabelFn label;
        updater::incremental_update(tarvikapi::PostFiles(tarvikapi::launcher_post("17"), progress, label));
    }
};

TEST_F(HostileUpdaterPaths, EveryOperationRefusesEveryTrick)
{
    const json good = update_test::file_entry("x", "x");
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> operations = {
        {"repair key",
         [&](const std::string& p) {
             const network::ProgressFn progress;
             const network::LabelFn label;
             const tarvikapi::PostFiles post(tarvikapi::launcher_post("17"), progress, label);
             updater::repair_files(post, updater::read_launcher_manifest({{"files", {{p, good}}}}, updater::OSNAME,
                                                                         nullptr));
         }},
        {"update set: remove", [&](const std::string& p) { update_with({{p, {{"mode", "remove"}}}}); }},
        {"update set: update key",
         [&](const std::string& p) { update_with({{p, {{"mode", "update"}, {"url", "bin/x"}, {"name", "ok.txt"}}}}); }},
        {"update set: update name",
         [&](const std::string& p) { update_with({{"ok.txt", {{"mode", "update"}, {"url", "bin/x"}, {"name", p}}}}); }},
    };
    for (const auto& [operation, run] : operations) {
        for (const std::string& path : working_directory_tricks(confinement.sentinel())) {
            const std::string what = std::string(operation) + " / " + path;
            CaptureStdout out;
            EXPECT_NO_THROW(run(path)) << what;
            // The line shows the path inert: its control characters as "?".
            EXPECT_NE(out.finish().find("Недопустимый путь: " + diagnostics::inert(path) + "\n"), std::string::npos)
                << what;
            EXPECT_EQ(site.fetches("bin/x"), 0) << what;
            EXPECT_FALSE(fs::exists("ok.txt")) << what;
            check_sound(what);
        }
    }
}

TEST_F(HostileUpdaterPaths, TheStartCommandStartsAndChmodsNothingOutsideAndNoStateFile)
{
    // Programs that would run if they were reached: the system's shell by any name.
    std::vector<std::string> programs = working_directory_tricks(confinement.sentinel());
    for (const char* p : {"/bin/sh", "../../../../../../../../../bin/sh", "..\\..\\..\\..\\..\\..\\..\\..\\bin\\sh",
                          "q\r/...//...//x", "sh", "./sh", "bin/../sh", "/usr/bin/env"})
        programs.push_back(p);
    // A link inside that leads to the shell outside.
    fs::create_symlink("/bin/sh", "link");
    programs.push_back("link");
    programs.push_back("./link");
    const std::string touch = "touch " + (work / "started").string();
    for (const std::string& program : programs) {
        for (const char* os : {"linux", "windows"}) {
            const std::string what = std::string(os) + " / " + program;
            const json info = {{"start_command", {{os, {program, "-c", touch}}}}};
            CaptureStdout out;
            EXPECT_EQ(updater::spawn_launcher(info, os), std::nullopt) << what;
            const std::string line = out.finish();
            EXPECT_EQ(line.rfind("Ошибка запуска лаунчера: ", 0), 0u) << what << ": " << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << what << ": " << line;
            check_sound(what);
        }
    }
}

// --- the game library: install, integrity, updates, launch, the launcher's directory -----

const std::string id = "101";

class HostileGamePaths : public HostilePathsBase {
protected:
    test_support::TempWorkDir site_dir;
    test_support::Site site{fs::path(site_dir.path())};
    json manifest;
    json descriptor;

    void SetUp() override
    {
        fs::current_path(work);
        write_state_files();
        site.catalogue[id] = {{"title", "Сборка"}};
        site.put(id, ".launcher/files/good.txt", "good");
        const std::string good_digest = update_test::sha256_hex("good");
        manifest = {{"name", "1.20.1"},
                    {"loader", "forge"},
                    {"assemble", ".launcher/assemble.zip"},
                    {"files", {{"/options.txt", ".launcher/files/good.txt"}}},
                    {"tarvikac",
                     {{"enable", true},
                      {"hash", {{"/options.txt", good_digest}}},
                      {"recovery", {{"/options.txt", ".launcher/files/good.txt"}}},
                      {"other_mods", false}}}};
        descriptor = {{"id", "1.20.1"},
                      {"hash", update_test::sha256_hex("jar")},  // the jar's, or the check could not pass
                      {"mainClass", "Main"},
                      {"arguments", {{"jvm", json::array()}, {"game", json::array()}}},
                      {"libraries", {{{"downloads", {{"artifact", {{"path", "org/a/a.jar"}}}}}}}},
                      {"javaVersion", {{"tarvik", {{"name", "jre17"}}}}}};
        site.put_json(id, ".launcher/info.json", manifest);
        site.put_json(id, ".launcher/version.json", descriptor);
        site.put(id, ".launcher/version.jar", "jar");
        site.put(id, ".launcher/libs/org/a/a.jar", "A");
        site.put_zip(id, ".launcher/libs.zip", {zfile("org/a/a.jar", "A")});
        site.put_zip(id, ".launcher/assets.zip", {zfile("indexes/5.json", "{}")});
        site.put_zip(id, ".launcher/java-" + std::string(platform::current.os) + ".zip",
                     {zfile("jre17/bin/java", "#!java", 0100755)});
        site.put_zip(id, ".launcher/assemble.zip", {zfile("mods/m.jar", "mod")});
        site.init();
        install();
        state_before = state_snapshot();
    }

    void install(const std::string& which = id)
    {
        minecraft::install_version(which, {}, [](bool) {}, [](const std::string&) {});
    }

    // The documents as the site and the local tree hold them for one row, then back.
    void serve_manifest(const json& m) { site.put_json(id, ".launcher/info.json", m); }
    void keep_descriptor(const json& d) { files::write_file_atomic("minecraft/versions/1.20.1/version.json", d.dump()); }
    void restore()
    {
        serve_manifest(manifest);
        keep_descriptor(descriptor);
        site.put_json(id, ".launcher/updates.json", json::array());
    }
};

enum class Refusal { line, error, answer_false };

struct Operation {
    const char* name;
    Refusal refusal;
    std::function<std::string(const std::string&)> run;  // answers "true"/"false" or "done"
};

// Runs the row and checks the operation's own refusal of `path`.
void expect_refused(const Operation& op, const std::string& path, const std::string& what)
{
    CaptureStdout out;
    std::string answer;
    try {
        answer = op.run(path);
    } catch (const std::exception& e) {
        answer = std::string("error: ") + e.what();
    }
    const std::string lines = out.finish();
    switch (op.refusal) {
    case Refusal::line:
        EXPECT_EQ(answer, "done") << what;
        EXPECT_NE(lines.find("Недопустимый путь: " + diagnostics::inert(path) + "\n"), std::string::npos)
            << what << ": " << lines;
        break;
    case Refusal::error:
        // An error's text ends at a NUL the path holds.
        EXPECT_EQ(answer.rfind("error: Недопустимый путь: " + path.substr(0, path.find('\0')), 0), 0u)
            << what << ": " << answer;
        break;
    case Refusal::answer_false:
        EXPECT_EQ(answer, "false") << what;
        break;
    }
}

TEST_F(HostileGamePaths, EveryPathOperationRefusesEveryTrick)
{
    const auto with_manifest = [this](std::function<void(json&)> edit) {
        json m = manifest;
        edit(m);
        serve_manifest(m);
    };
    const auto updates = [this](const json& set) {
        site.put_json(id, ".launcher/updates.json", json::array({set}));
        minecraft::check_updates(id);
        return std::string("done");
    };
    const std::vector<Operation> operations = {
        {"install: further file", Refusal::line,
         [&](const std::string& p) {
             with_manifest([&](json& m) { m["files"] = {{p, ".launcher/files/good.txt"}}; });
             install();
             return std::string("done");
         }},
        {"integrity key", Refusal::answer_false,
         [&](const std::string& p) {
             with_manifest([&](json& m) {
                 m["tarvikac"]["hash"] = {{p, update_test::sha256_hex("good")}};
                 m["tarvikac"]["recovery"] = {{p, ".launcher/files/good.txt"}};
             });
             return std::string(minecraft::check_tac(id) ? "true" : "false");
         }},
        {"assembly update: remove", Refusal::line,
         [&](const std::string& p) { return updates({{p, {{"mode", "remove"}}}}); }},
        {"assembly update: update key", Refusal::line,
         [&](const std::string& p) {
             return updates({{p, {{"mode", "update"}, {"url", ".launcher/files/good.txt"}, {"name", "/ok.txt"}}}});
         }},
        {"assembly update: update name", Refusal::line,
         [&](const std::string& p) {
             return updates({{"/ok.txt", {{"mode", "update"}, {"url", ".launcher/files/good.txt"}, {"name", p}}}});
         }},
    };
    for (const Operation& op : operations) {
        for (const std::string& path : game_root_tricks(confinement.sentinel())) {
            const std::string what = std::string(op.name) + " / " + path;
            expect_refused(op, path, what);
            EXPECT_FALSE(fs::exists("minecraft/ok.txt")) << what;
            restore();
            check_sound(what);
        }
    }
}

TEST_F(HostileGamePaths, ArtifactPathsAndNamesAreRefusedWhereTheyBuildADirectory)
{
    const json user = launcher::user_record("Player");
    const auto launch = [&](const std::string& version) {
        minecraft::get_start_command(version, json::object(), user, "forge");
        return std::string("done");
    };
    const auto edited_descriptor = [this](std::function<void(json&)> edit) {
        json d = descriptor;
        edit(d);
        keep_descriptor(d);
    };
    const auto with_catalogue_entry = [](const std::string& which, const std::function<void()>& run) {
        json catalogue = minecraft::getVersions();
        catalogue[which] = {{"title", "x"}};
        minecraft::set_catalogue(catalogue);
        run();
    };
    const std::vector<Operation> artifact_operations = {
        {"install: artifact path", Refusal::error,
         [&](const std::string& p) {
             edited_descriptor([&](json& d) { d["libraries"][0]["downloads"]["artifact"]["path"] = p; });
             install();
             return std::string("done");
         }},
        {"launch: artifact path", Refusal::error,
         [&](const std::string& p) {
             edited_descriptor([&](json& d) { d["libraries"][0]["downloads"]["artifact"]["path"] = p; });
             return launch("1.20.1");
         }},
    };
    // An artifact path lies one level further down, below minecraft/libs, where the game
    // root's state names are plain library files.
    std::vector<std::string> artifact_paths = game_tree_tricks(confinement.sentinel());
    for (const char* p : {"../../../sentinel/keep.txt", "..\\..\\versions.json", "/../../token.xt"})
        artifact_paths.push_back(p);
    for (const Operation& op : artifact_operations) {
        for (const std::string& path : artifact_paths) {
            const std::string what = std::string(op.name) + " / " + path;
            expect_refused(op, path, what);
            restore();
            check_sound(what);
        }
    }

    const std::vector<Operation> name_operations = {
        {"install: post id", Refusal::error,
         [&](const std::string& n) {
             with_catalogue_entry(n, [&] { install(n); });
             return std::string("done");
         }},
        {"install: version name", Refusal::error,
         [&](const std::string& n) {
             json m = manifest;
             m["name"] = n;
             serve_manifest(m);
             install();
             return std::string("done");
         }},
        {"install: runtime name", Refusal::error,
         [&](const std::string& n) {
             edited_descriptor([&](json& d) { d["javaVersion"]["tarvik"]["name"] = n; });
             install();
             return std::string("done");
         }},
        {"integrity: post id", Refusal::answer_false,
         [&](const std::string& n) { return std::string(minecraft::check_tac(n) ? "true" : "false"); }},
        {"integrity: version name", Refusal::answer_false,
         [&](const std::string& n) {
             json m = manifest;
             m["name"] = n;
             serve_manifest(m);
             return std::string(minecraft::check_tac(id) ? "true" : "false");
         }},
        {"assembly updates: post id", Refusal::error,
         [&](const std::string& n) {
             minecraft::check_updates(n);
             return std::string("done");
         }},
        {"descriptor refresh: version name", Refusal::error,
         [&](const std::string& n) {
             json m = manifest;
             m["name"] = n;
             serve_manifest(m);
             minecraft::update_version(id);
             return std::string("done");
         }},
        {"launch: version name", Refusal::error, launch},
        {"launch: runtime name", Refusal::error,
         [&](const std::string& n) {
             edited_descriptor([&](json& d) { d["javaVersion"]["tarvik"]["name"] = n; });
             return launch("1.20.1");
         }},
        {"launcher: assembly directory", Refusal::error,
         [&](const std::string& n) { return launcher::assembly_dir(n); }},
    };
    for (const Operation& op : name_operations) {
        for (const std::string& name : name_tricks()) {
            const std::string what = std::string(op.name) + " / " + name;
            expect_refused(op, name, what);
            restore();
            minecraft::set_catalogue(site.catalogue);
            check_sound(what);
        }
    }
    // And the sound documents still work after all that.
    EXPECT_NO_THROW(install());
    EXPECT_TRUE(minecraft::check_tac(id));
    EXPECT_FALSE(launch("1.20.1").empty());
}

}  // namespace
