// The player's settings: launcher-settings.json and config.json "ram" written and read back,
// damaged or hostile files told as clear errors, the splitting of JVM arguments, the memory
// slider's range, and `launcher play` / `launcher command` starting the game with them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_game.h"
#include "files.h"
#include "launcher_messages.h"
#include "process.h"
#include "program.h"
#include "settings.h"
#include "support/expect_error.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using launcher::Settings;
using launcher::SettingsError;
using launcher_test::lines;
using test_support::TempWorkDir;
namespace messages = launcher::messages;

namespace {

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(LauncherSettings, WrittenAtomicallyAndReadBack)
{
    TempWorkDir dir;
    EXPECT_EQ(launcher::read_settings(), Settings{}) << "no file: the defaults";

    const Settings chosen{"/opt/jdk-21/bin/java", "-Xss2m  \"-Dимя=a b\"", 1280, 720, 12, 2048};
    launcher::write_settings(chosen);
    EXPECT_EQ(files::read_file(launcher::SETTINGS_PATH),
              R"({"java": "/opt/jdk-21/bin/java", "jvm_arguments": "-Xss2m  \"-D\u0438\u043c\u044f=a b\"", )"
              R"("width": 1280, "height": 720, "parallel_downloads": 12, "speed_limit_kib": 2048})");
    EXPECT_EQ(launcher::read_settings(), chosen);
    // No temporary file left; the lock file stays for the next writer.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"launcher-settings.json", "launcher-settings.json.lock"}));

    // A refused value writes nothing.
    EXPECT_THROW_MSG(launcher::write_settings({"java", "", 0, 0}), SettingsError, messages::java_not_absolute("java"));
    EXPECT_THROW_MSG(launcher::write_settings({"", "", 0, 0, 65, 0}), SettingsError,
                     messages::parallel_downloads_out_of_range("64"));
    EXPECT_THROW_MSG(launcher::write_settings({"", "", 0, 0, 0, -1}), SettingsError,
                     messages::speed_limit_out_of_range(std::to_string(launcher::MAX_SPEED_LIMIT_KIB)));
    EXPECT_EQ(launcher::read_settings(), chosen);

    // config.json: "ram" set in place, the other members and their order kept.
    std::ofstream(launcher::CONFIG_PATH) << R"({"theme": "dark", "ram": "2048", "list": [1, 2]})";
    EXPECT_EQ(launcher::read_ram(), 2048);
    launcher::write_ram(6144);
    EXPECT_EQ(files::read_file(launcher::CONFIG_PATH), R"({"theme": "dark", "ram": 6144, "list": [1, 2]})");
    EXPECT_EQ(launcher::read_ram(), 6144);
    fs::remove(launcher::CONFIG_PATH);
    launcher::write_ram(1024);
    EXPECT_EQ(files::read_file(launcher::CONFIG_PATH), R"({"ram": 1024})");

    // A config.json that is no object is left as it is, and said so.
    const std::string not_object = messages::config_not_object(launcher::CONFIG_PATH);
    const std::string unreadable = messages::config_unreadable(launcher::CONFIG_PATH, "");
    for (const auto& [damaged, refusal] : {std::pair{"[4096]", not_object}, {"{\"ram\": ", unreadable}, {"\"ram\"", not_object}}) {
        SCOPED_TRACE(damaged);
        std::ofstream(launcher::CONFIG_PATH, std::ios::trunc) << damaged;
        EXPECT_EQ(launcher::read_ram(), 0);
        EXPECT_THROW_MSG(launcher::write_ram(2048), SettingsError, refusal);
        EXPECT_EQ(files::read_file(launcher::CONFIG_PATH), damaged);
    }
    for (const auto& [text, mb] : std::vector<std::pair<const char*, int>>{
             {R"({"ram": 3072})", 3072}, {R"({"ram": "x1"})", 0}, {R"({"ram": -5})", 0}, {R"({"ram": 2.5})", 0},
             {R"({"other": 1})", 0}}) {
        std::ofstream(launcher::CONFIG_PATH, std::ios::trunc) << text;
        EXPECT_EQ(launcher::read_ram(), mb) << text;
    }
}

TEST(LauncherSettings, ADamagedOrHostileFileIsAClearErrorNeverACrash)
{
    TempWorkDir dir;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"java\": "},
        {"not an object", "[\"/bin/sh\"]"},
        {"nested past the parser's depth", std::string(100000, '[')},
        {"java of the wrong type", R"({"java": ["/bin/sh", "-c", "x"]})"},
        {"a relative java, which would run from the game directory", R"({"java": "mods/evil"})"},
        {"a control character in java", R"({"java": "/usr/bin/java\n-jar"})"},
        {"an unclosed quote", R"({"jvm_arguments": "-Da=\"b"})"},
        {"an argument java would take for the class", R"({"jvm_arguments": "-Xmx1g Evil"})"},
        {"a NUL in the arguments", R"({"jvm_arguments": "-Da=\u0000"})"},
        {"width without height", R"({"width": 800})"},
        {"a negative side", R"({"width": -800, "height": 600})"},
        {"a side too large", R"({"width": 1e12, "height": 600})"},
        {"a side as a text", R"({"width": "800", "height": "600"})"},
        {"arguments too long", R"({"jvm_arguments": ")" + std::string(9000, '-') + "\"}"},
        {"too many parallel downloads", R"({"parallel_downloads": 65})"},
        {"parallel downloads as a text", R"({"parallel_downloads": "авто"})"},
        {"a negative speed limit", R"({"speed_limit_kib": -1})"},
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        std::ofstream(launcher::SETTINGS_PATH, std::ios::binary | std::ios::trunc) << content;
        for (const auto& read : std::vector<std::function<void()>>{[] { launcher::read_settings(); },
                                                                  [] { launcher::launch_options(); }}) {
            try {
                read();
                ADD_FAILURE() << "accepted";
            } catch (const SettingsError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(messages::settings_damaged_lead("launcher-settings.json"), 0), 0u)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find(messages::SETTINGS_ADVICE), std::string::npos);
            }
        }
    }
    // Unknown members are passed over; a chosen java that is gone is said so at the start.
    std::ofstream(launcher::SETTINGS_PATH, std::ios::trunc) << R"({"java": "/nonexistent/java", "future": 1})";
    EXPECT_EQ(launcher::read_settings().java, "/nonexistent/java");
    try {
        launcher::launch_options();
        ADD_FAILURE() << "a missing java accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(e.what(), messages::java_not_found("/nonexistent/java"));
    }
}

TEST(LauncherSettings, JvmArgumentsSplitIntoSeparateArgumentsWithoutAShell)
{
    struct Case {
        const char* text;
        std::vector<std::string> parts;
        std::string refusal = {};  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"  \t\n ", {}},
        {"-Xss2m -XX:+UseG1GC", {"-Xss2m", "-XX:+UseG1GC"}},
        {" -Da=1\t\t-Db=2 \r\n", {"-Da=1", "-Db=2"}},
        {"\"-Dpath=C:\\Program Files\\x\" -Dz", {"-Dpath=C:\\Program Files\\x", "-Dz"}},
        {"-Dname=\"a b\"c", {"-Dname=a bc"}},
        {"-Da=$(rm -rf ~);`x`|y&z", {}, messages::jvm_argument_not_option("~);`x`|y&z")},
        {"-Da=$(touch${IFS}x);`x`|y&z", {"-Da=$(touch${IFS}x);`x`|y&z"}},
        {"-Dempty= \"\"", {}, messages::jvm_argument_not_option("")},  // an empty argument
        {"-Da \"-Db", {}, messages::JVM_UNCLOSED_QUOTE},
        {"Main", {}, messages::jvm_argument_not_option("Main")},
        {"-jar\x01", {}, messages::JVM_CONTROL_CHARACTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.refusal.empty()) {
            EXPECT_THROW_MSG(launcher::split_jvm_arguments(c.text), SettingsError, c.refusal);
            continue;
        }
        EXPECT_EQ(launcher::split_jvm_arguments(c.text), c.parts);
    }
}

TEST(LauncherSettings, TheMemorySliderIsBoundedByTheMachine)
{
    constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
    struct Case {
        std::uint64_t machine;
        int configured, max, value;
    };
    const std::vector<Case> cases = {
        {16 * GiB, 0, 16384, 4096},       // nothing configured: the launch command's default
        {16 * GiB, 6144, 16384, 6144},
        {8 * GiB, 32768, 8192, 8192},     // more than the machine has: held at its memory
        {8 * GiB + 300ull * 1024 * 1024, 100, 8448, 512},  // rounded down to a step; at least the floor
        {2 * GiB, 0, 2048, 2048},
        {256ull * 1024 * 1024, 0, 512, 512},
        {0, 0, 65536, 4096},              // the machine will not tell
    };
    for (const Case& c : cases) {
        const launcher::MemoryRange range = launcher::memory_range(c.machine, c.configured);
        EXPECT_EQ(range.min_mb, 512);
        EXPECT_EQ(range.max_mb, c.max) << c.machine;
        EXPECT_EQ(range.value_mb, c.value) << c.machine << " " << c.configured;
    }
    EXPECT_GT(process::physical_memory(), 256ull * 1024 * 1024) << "this machine's memory is known";
}

TEST(LauncherSettings, PlayAndCommandStartTheGameWithTheSettingsAndLogIt)
{
    TempWorkDir dir;
    const std::string down = "http://127.0.0.1:1";  // no site: the assembly is played offline
    const launcher_test::Env env = {{"TARVIK_PRIMARY_ORIGIN", down}, {"TARVIK_MIRROR_ORIGIN", down},
                                    {"TARVIK_API_KEY", "k"}};
    launcher_test::make_fake_assembly("7");
    const std::string assembly = dir.path() + "/minecraft/assemblies/7";
    const std::string log = assembly + "/logs/launcher-last.log";

    // Without settings: the assembly's runtime, the default heap, no window size.
    auto r = launcher_test::run_launcher({"play", "7", "Стив"}, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto args = lines(files::read_file(assembly + "/args.txt"));
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], fs::current_path().string() + "/minecraft/java/fake-rt/bin/java");
    EXPECT_NE(std::find(args.begin(), args.end(), "-Xmx4096m"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "--width"), args.end());

    // A chosen java elsewhere, extra arguments, a window size and the memory.
    launcher_test::write_script(dir.path() + "/my java/bin/java", launcher_test::RECORDING_GAME);
    launcher::write_settings({dir.path() + "/my java/bin/java", "-Xss2m \"-Dgreeting=hello world\"", 1280, 720});
    launcher::write_ram(6144);
    r = launcher_test::run_launcher({"play", "7", "Стив"}, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    args = lines(files::read_file(assembly + "/args.txt"));
    const std::vector<std::string> expected = {dir.path() + "/my java/bin/java",
                                               "-Djava.library.path=natives",
                                               "-cp",
                                               "../../versions/fake-1.0/version.jar",
                                               "-Dlog4j.configurationFile=../../assets/log_configs/launcher-console.xml",
                                               "-Dlog4j2.formatMsgNoLookups=true",
                                               "-Xmx6144m",
                                               "-Xss2m",
                                               "-Dgreeting=hello world",
                                               "net.minecraft.client.main.Main",
                                               "--username",
                                               "Стив",
                                               "--width",
                                               "1280",
                                               "--height",
                                               "720"};
    EXPECT_EQ(args, expected);
    // The game's lines on standard output as they come, and in its log file.
    const std::vector<std::string> game_lines = {"out: started", "err: warning", "out: done"};
    EXPECT_EQ(lines(r.out), game_lines) << r.out;
    EXPECT_EQ(files::read_file(log), "out: started\nerr: warning\nout: done\n");

    r = launcher_test::run_launcher({"command", "7", "Стив"}, dir.path(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).get<std::vector<std::string>>(), expected);

    // A damaged settings file stops the start with one clear line; the game does not run.
    fs::remove(assembly + "/args.txt");
    std::ofstream(launcher::SETTINGS_PATH, std::ios::trunc) << R"({"java": "relative/java"})";
    for (const char* command : {"play", "command"}) {
        r = launcher_test::run_launcher({command, "7", "Стив"}, dir.path(), env);
        EXPECT_EQ(r.status, 1) << command;
        const auto err = lines(r.err);
        ASSERT_EQ(err.size(), 2u) << r.err;  // the offline line, then the failure
        EXPECT_EQ(err[1].rfind(messages::settings_damaged_lead("launcher-settings.json") + messages::java_not_absolute("relative/java"), 0), 0u)
            << err[1];
    }
    EXPECT_FALSE(fs::exists(assembly + "/args.txt"));
}
