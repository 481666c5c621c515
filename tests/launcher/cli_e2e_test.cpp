// The launcher binary against the demo site: from a fresh directory through list, install,
// check, update, refresh and command to a "game" run by the Java stand-in.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo_site.h"
#include "files.h"
#include "launcher_messages.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using launcher_test::lines;
using launcher_test::Outcome;
using launcher_test::run_launcher;
using json = nlohmann::ordered_json;
namespace messages = launcher::messages;

namespace {

class LauncherEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        site_ = launcher_test::start_demo_site();
        env_ = launcher_test::client_env(*site_);
    }

    Outcome run(const std::vector<std::string>& args) { return run_launcher(args, dir_.path(), env_); }
    std::string path(const std::string& relative) const { return dir_.path() + "/" + relative; }

    test_support::TempWorkDir dir_;
    std::unique_ptr<test_support::DevSite> site_;
    launcher_test::Env env_;
};

// Exit status 1 and one line on standard error that begins with `start`.
void expect_one_error_line(const Outcome& r, const std::string& start)
{
    EXPECT_EQ(r.status, 1) << r.out;
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind(start, 0), 0u) << err[0];
}

// The texts of `lines` that appear in `out`, in that order, each as a line of its own.
void expect_lines_in_order(const std::string& out, const std::vector<std::string>& wanted)
{
    const auto got = lines(out);
    std::size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < got.size() && got[at] != w)
            ++at;
        ASSERT_LT(at, got.size()) << "missing or out of order: " << w << "\n--- output:\n" << out;
    }
}

}  // namespace

TEST_F(LauncherEndToEnd, FromAFreshDirectoryToARunningGame)
{
    // list: the catalogue's "dev" posts, one a line.
    Outcome r = run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "101\tСборка Demo Vanilla 1.20.1\n102\tСборка Demo Forge 1.20.1\n104\tСборка Demo Forge 1.12.2\n");
    EXPECT_EQ(r.err, "");

    r = run({"install", "101"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // no terminal: no progress bar
    expect_lines_in_order(r.out, {"Загрузка info.json [1/7]...", "Загрузка version.json [2/7]...",
                                  "Загрузка версии [3/7]...", "Загрузка библиотек [4/7]...",
                                  "Загрузка ассетов [5/7]...", "Загрузка java [6/7]...",
                                  "Загрузка сборки [7/7]...", "Установка завершена!"});
    const json registry = json::parse(files::read_file(path("minecraft/versions.json")));
    EXPECT_EQ(registry.at("101").at("title"), "Сборка Demo Vanilla 1.20.1");

    r = run({"check", "101"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_lines_in_order(r.out, {"Проверка файлов...", "Проверка завершена!"});

    // A mod added by hand and an edited file: the check removes the one and restores the other.
    const std::string assembly = path("minecraft/assemblies/101");
    const std::string original = files::read_file(assembly + "/config/demo.toml");
    std::ofstream(assembly + "/mods/by-hand.jar") << "not part of the assembly";
    std::ofstream(assembly + "/config/demo.toml") << "edited = true\n";
    r = run({"check", "101"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(assembly + "/mods/by-hand.jar"));
    EXPECT_TRUE(fs::exists(assembly + "/mods/demo-mod.jar"));
    EXPECT_EQ(files::read_file(assembly + "/config/demo.toml"), original);
    expect_lines_in_order(r.out, {"Файл /assemblies/101/config/demo.toml изменён или требует обнавлёния! Начинается переустановка...",
                                  "Файл /assemblies/101/config/demo.toml установлен!",
                                  "Файл by-hand.jar не может находится в сборке! Удаление...",
                                  "Проверка завершена!"});

    // update: the demo's sets ship the assembly's new update level, so they apply once.
    r = run({"update", "101"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_lines_in_order(r.out, {"Проверка обновлений сборки...", "Обновление найдено!", messages::UPDATED});
    EXPECT_EQ(lines(r.out).back(), messages::UPDATED);
    EXPECT_TRUE(fs::exists(assembly + "/config/extra.toml"));
    EXPECT_EQ(files::read_file(assembly + "/version.xt"), "1");
    r = run({"update", "101"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string("Проверка обновлений сборки...\n") + messages::NO_UPDATES + "\n");

    r = run({"refresh", "101"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_lines_in_order(r.out, {"Проверка обновлений...", messages::REFRESHED});
    EXPECT_TRUE(fs::exists(path("minecraft/versions/demo-1.20.1/version.json")));

    r = run({"command", "101", "Стив"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json command = json::parse(r.out);
    ASSERT_TRUE(command.is_array());
    ASSERT_GT(command.size(), 3u);
    EXPECT_EQ(command[0], fs::current_path().string() + "/minecraft/java/tarvik-java-17/bin/java");
    EXPECT_NE(std::find(command.begin(), command.end(), json("Стив")), command.end());
    EXPECT_NE(r.out.find("\\u0421\\u0442\\u0438\\u0432"), std::string::npos) << r.out;

    // play: the stand-in runtime records its working directory and arguments.
    r = run({"play", "101", "Стив"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto recorded = lines(files::read_file(assembly + "/java-args.txt"));
    ASSERT_EQ(recorded.size(), command.size());  // working directory + every argument
    EXPECT_EQ(recorded[0], fs::canonical(assembly).string());
    for (std::size_t i = 1; i < command.size(); ++i)
        EXPECT_EQ(recorded[i], command[i].get<std::string>()) << "argument " << i;
    // The player keeps one identity: the name-based UUID of "OfflinePlayer:Стив".
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "1c8f4bf8-66c6-3862-91d7-93a4a63cc243"), recorded.end());

    // The game runs other people's code: it sees none of the launcher's TARVIK_* settings,
    // which hold the API key, while the rest of the environment reaches it.
    const std::string java = command[0].get<std::string>();
    const std::string stand_in = files::read_file(java);
    std::ofstream(java, std::ios::trunc) << "#!/bin/sh\nenv > env.txt\n";
    r = run({"play", "101", "Стив"});
    std::ofstream(java, std::ios::trunc) << stand_in;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string game_env = files::read_file(assembly + "/env.txt");
    ASSERT_NE(game_env.find("PATH="), std::string::npos) << game_env;
    EXPECT_EQ(game_env.find("TARVIK_"), std::string::npos) << game_env;

    // An edited file whose copy the site no longer has: the check fails, and says so.
    fs::remove(site_->file_path("101", ".launcher/recovery/config/demo.toml"));
    std::ofstream(assembly + "/config/demo.toml") << "edited again\n";
    r = run({"check", "101"});
    expect_one_error_line(r, messages::check_failed("101"));
    expect_lines_in_order(r.out, {"Не удалось обновить файлы сборки"});
}

TEST_F(LauncherEndToEnd, LegacyForgeProfileStartsWithItsNativesExtracted)
{
    // A modern assembly first, so the library tree exists and the legacy one brings its
    // libraries one by one: Maven-named jars, the parent's, the natives classifier jars.
    ASSERT_EQ(run({"install", "101"}).status, 0);
    Outcome r = run({"install", "104"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(path("minecraft/versions/1.12.2/version.json")));
    for (const char* jar : {"net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar",
                            "org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar",
                            "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar"})
        EXPECT_TRUE(fs::exists(path(std::string("minecraft/libs/") + jar))) << jar;
    EXPECT_FALSE(fs::exists(path("minecraft/libs/net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-windows.jar")));
    r = run({"check", "104"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = run({"play", "104", "Стив"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string assembly = path("minecraft/assemblies/104");
    // The stand-in found the platform's native libraries, without the jars' manifests.
    EXPECT_EQ(lines(files::read_file(assembly + "/java-natives.txt")),
              (std::vector<std::string>{"./libjinput-linux64.so", "./liblwjgl64.so", "./libopenal64.so"}));
    const auto args = lines(files::read_file(assembly + "/java-args.txt"));
    ASSERT_GE(args.size(), 8u);
    EXPECT_EQ(args[1], "-Djava.library.path=natives");
    EXPECT_EQ(args[2], "-cp");
    EXPECT_EQ(args[3],
              "../../libs/net/minecraftforge/forge/1.12.2-14.23.5.2859/forge-1.12.2-14.23.5.2859.jar:"
              "../../libs/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar:"
              "../../libs/org/ow2/asm/asm-all/5.2/asm-all-5.2.jar:"
              "../../libs/com/mojang/patchy/1.3.9/patchy-1.3.9.jar:"
              "../../libs/org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar:"
              "../../libs/net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar:"
              "../../versions/demo-1.12.2-forge/version.jar");
    std::stringstream entries(args[3]);
    for (std::string entry; std::getline(entries, entry, ':');)
        EXPECT_TRUE(fs::is_regular_file(assembly + "/" + entry)) << entry;
    EXPECT_EQ(args[4], "-Dlog4j.configurationFile=../../assets/log_configs/launcher-console.xml");
    EXPECT_EQ(args[5], "-Dlog4j2.formatMsgNoLookups=true");
    EXPECT_EQ(args[6], "-Xmx4096m");
    EXPECT_EQ(args[7], "net.minecraft.launchwrapper.Launch");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 8, args.end()),
              (std::vector<std::string>{"--username", "Стив", "--version", "1.12.2-forge-14.23.5.2859", "--gameDir", ".",
                                        "--assetsDir", "../../assets/", "--assetIndex", "1.12", "--uuid",
                                        "1c8f4bf8-66c6-3862-91d7-93a4a63cc243", "--accessToken", "", "--userType", "msa",
                                        "--tweakClass", "net.minecraftforge.fml.common.launcher.FMLTweaker",
                                        "--versionType", "Forge"}));
}

TEST_F(LauncherEndToEnd, BadIdsAndASiteThatIsDown)
{
    expect_one_error_line(run({"install", "999"}), messages::ERROR_PREFIX + messages::not_in_catalogue("999"));
    EXPECT_FALSE(fs::exists(path("minecraft/versions.json")));
    for (const char* command : {"check", "update", "refresh"})
        expect_one_error_line(run({command, "101"}), messages::ERROR_PREFIX + messages::not_installed("101"));
    expect_one_error_line(run({"command", "101", "nick"}), messages::ERROR_PREFIX + messages::not_installed("101"));
    expect_one_error_line(run({"play", "../101", "nick"}), "Ошибка: Недопустимый путь: ../101");
}

// With the site stopped the installed assembly is still listed and played; what needs the
// site says that it could not be reached.
TEST_F(LauncherEndToEnd, AStoppedSiteLeavesTheInstalledAssemblyPlayable)
{
    ASSERT_EQ(run({"install", "101"}).status, 0);
    site_->stop();
    const std::string offline = std::string(messages::OFFLINE) + " (cannot load the assembly catalogue: ";

    Outcome r = run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "101\tСборка Demo Vanilla 1.20.1\n");
    EXPECT_EQ(r.err.rfind(offline, 0), 0u) << r.err;

    r = run({"play", "101", "Стив"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(offline, 0), 0u) << r.err;
    EXPECT_NE(files::read_file(path("minecraft/assemblies/101/java-args.txt")).find("\nСтив\n"), std::string::npos);

    for (const char* command : {"check", "update", "refresh", "install"}) {
        SCOPED_TRACE(command);
        r = run({command, "101"});
        expect_one_error_line(r, messages::failure_sentence({failures::Kind::unreachable, {}}) + " (cannot load the assembly catalogue: ");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(LauncherEndToEnd, OnATerminalTheProgressBarGoesToStandardError)
{
    const Outcome r = run_launcher({"install", "102"}, dir_.path(), env_, /*stderr_terminal=*/true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_lines_in_order(r.out, {"Загрузка info.json [1/7]...", "Установка завершена!"});
    // Redrawn in place: carriage return, the bar, bytes, percent and speed, the rest of the
    // line erased; erased again before each label text and at the end.
    EXPECT_NE(r.err.find("\r[##############################] "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("% · "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/с\033[K"), std::string::npos) << r.err;
    EXPECT_GE(r.err.size(), 4u);
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << r.err;
    EXPECT_EQ(r.err.find("Загрузка"), std::string::npos);  // the label texts stay on standard output
}

TEST_F(LauncherEndToEnd, RefreshOfAManifestWithoutAVersionNameSaysSoAndKeepsTheDescriptor)
{
    ASSERT_EQ(run({"install", "101"}).status, 0);
    const std::string descriptor = path("minecraft/versions/demo-1.20.1/version.json");
    const std::string before = files::read_file(descriptor);

    json manifest = json::parse(files::read_file(site_->file_path("101", ".launcher/info.json")));
    manifest.erase("name");
    for (const json& served : {manifest, json::array({1})}) {
        site_->put_json("101", ".launcher/info.json", served);
        const Outcome r = run({"refresh", "101"});
        expect_one_error_line(r, "Ошибка: " + messages::failure_sentence({}) + " (the manifest of post 101 has no \"name\")");
        EXPECT_EQ(lines(r.out), std::vector<std::string>{"Проверка обновлений..."});
        EXPECT_EQ(files::read_file(descriptor), before);
    }
}

// remove: the question answered on standard input, or skipped with --yes; only the assembly's
// own directory and registry entry go, and a link in it is removed, never followed.
TEST_F(LauncherEndToEnd, RemoveAsksThenTakesOnlyTheAssemblysDirectoryAndEntry)
{
    ASSERT_EQ(run({"install", "101"}).status, 0);
    ASSERT_EQ(run({"install", "102"}).status, 0);
    const std::string registry_path = path("minecraft/versions.json");
    const auto registry_ids = [&] {
        std::vector<std::string> ids;
        const json doc = json::parse(files::read_file(registry_path));
        for (const auto& [id, entry] : doc.items())
            ids.push_back(id);
        return ids;
    };
    // Beside the tree: a directory that links inside the assembly lead to, and one that an
    // assembly directory itself is a link to (registered by hand).
    const std::string outside = path("outside");
    fs::create_directories(outside + "/kept");
    std::ofstream(outside + "/kept/world.dat") << "not the launcher's";
    fs::create_directory_symlink(outside + "/kept", path("minecraft/assemblies/101/saves-link"));
    fs::create_directory_symlink(outside, path("minecraft/assemblies/105"));
    json registry = json::parse(files::read_file(registry_path));
    registry["105"] = {{"title", "Ссылка"}, {"version", "demo-1.20.1"}, {"loader", "vanilla"}};
    std::ofstream(registry_path, std::ios::trunc) << registry.dump();
    const std::string prompt = messages::remove_question("Сборка Demo Vanilla 1.20.1", "101", "minecraft/assemblies/101");

    // Declined (an answer other than yes, or no answer at all): nothing changes.
    for (const char* answer : {"н\n", "", "yes please\n"}) {
        SCOPED_TRACE(answer);
        const Outcome r = run_launcher({"remove", "101"}, dir_.path(), env_, false, answer);
        expect_one_error_line(r, messages::removal_cancelled("101"));
        EXPECT_EQ(r.out.rfind(prompt, 0), 0u) << r.out;
        EXPECT_TRUE(fs::is_regular_file(path("minecraft/assemblies/101/mods/demo-mod.jar")));
        EXPECT_EQ(registry_ids(), (std::vector<std::string>{"101", "102", "105"}));
    }

    Outcome r = run_launcher({"remove", "101"}, dir_.path(), env_, false, "Да\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, prompt + messages::removed("101") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("minecraft/assemblies/101"))));
    EXPECT_EQ(files::read_file(outside + "/kept/world.dat"), "not the launcher's");
    EXPECT_EQ(registry_ids(), (std::vector<std::string>{"102", "105"}));
    // The shared trees stay for the other assemblies.
    EXPECT_TRUE(fs::exists(path("minecraft/versions/demo-1.20.1/version.json")));
    EXPECT_TRUE(fs::is_directory(path("minecraft/libs")));

    for (const char* id : {"102", "105"}) {
        r = run({"remove", "--yes", id});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, messages::removed(id) + "\n");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("minecraft/assemblies/105"))));
    EXPECT_TRUE(fs::is_regular_file(outside + "/kept/world.dat"));
    EXPECT_EQ(files::read_file(registry_path), "{}");
    EXPECT_FALSE(fs::exists(path("minecraft/assemblies/102")));

    // Ids that name nothing to remove, and one that would leave the assemblies directory.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"remove", "101", "--yes"}, messages::not_installed("101")},
        {{"remove", "999", "--yes"}, messages::unknown_assembly("999")},
        {{"remove", "../versions", "--yes"}, "Ошибка: Недопустимый путь: ../versions"},
        {{"remove", "..", "--yes"}, "Ошибка: Недопустимый путь: .."},
        {{"remove"}, messages::usage("remove ID [--yes]") + messages::SEE_HELP},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.error);
        r = run(row.args);
        expect_one_error_line(r, row.error);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::exists(path("minecraft/versions/demo-1.20.1/version.json")));
}
