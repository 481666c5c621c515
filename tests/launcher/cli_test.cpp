// The command line against a service on loopback: catalogue listing, help, usage mistakes,
// a site that is down, missing settings.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "program.h"
#include <nlohmann/json.hpp>

#include "files.h"
#include "launcher_messages.h"
#include "support/child_process.h"
#include "support/digest.h"
#include "support/held_body.h"
#include "support/test_server.h"

using namespace test_support;
using json = nlohmann::ordered_json;
using launcher_test::lines;
using launcher_test::run_launcher;
namespace messages = launcher::messages;

namespace {

const char* catalogue = R"({"post-1": {"title": "Первая сборка", "author": "x"}, "7": {"title": "Вторая"}})";

launcher_test::Env site(const TestServer& server)
{
    return {{"TARVIK_PRIMARY_ORIGIN", server.origin()},
            {"TARVIK_MIRROR_ORIGIN", server.origin()},
            {"TARVIK_API_KEY", "test-key"}};
}

// One line on standard error, exactly `line`, nothing on standard output.
void expect_error_line(const launcher_test::Outcome& r, const std::string& line, int status = 1)
{
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, line + "\n");
}

// One line on standard error that begins with `start`.
void expect_error_line_starting(const launcher_test::Outcome& r, const std::string& start)
{
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind(start, 0), 0u) << err[0];
}

std::string dead_origin()
{
    TestServer gone;  // a port that nothing listens on once it is stopped
    return gone.origin();
}

}  // namespace

TEST(LauncherCli, ListsTheCatalogueInItsOrder)
{
    TempWorkDir dir;
    TestServer server([](const Request& r) {
        return r.path == "/api" ? Reply::json(200, catalogue) : Reply::text(404, "no");
    });
    const auto r = run_launcher({"list"}, dir.path(), site(server));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "post-1\tПервая сборка\n7\tВторая\n");
    EXPECT_EQ(r.err, "");
    // The one catalogue search of the library's initialisation, nothing else.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"mode\": \"search_posts\""), std::string::npos) << requests[0].body;
}

// Titles and ids come from the site: their control characters (C0 with the tab, DEL, C1 as
// UTF-8 or as a stray byte) reach the terminal as "?", so they cannot clear the screen,
// retitle the window or overwrite earlier lines; the tab between the columns stays. The
// removal question shows the title the same way.
TEST(LauncherCli, RemoteTextReachesTheTerminalInert)
{
    TempWorkDir dir;
    json hostile = json::object();
    hostile["evil\u001b]0;pwned\u0007"] = {{"title", "A\u001b[2J\rB\tC\u009b31m\u007fD"}};
    hostile["7"] = {{"title", "Вторая"}};
    const std::string answer = hostile.dump();
    TestServer server([&](const Request& r) {
        return r.path == "/api" ? Reply::json(200, answer) : Reply::text(404, "no");
    });
    auto r = run_launcher({"list"}, dir.path(), site(server));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "evil?]0;pwned?\tA?[2J?B?C?31m?D\n7\tВторая\n");

    std::filesystem::create_directories("minecraft");
    std::ofstream("minecraft/versions.json", std::ios::binary)
        << R"({"7": {"title": "T\u001b[H\u009d\nx", "version": "1", "loader": "f"}})";
    r = run_launcher({"remove", "7"}, dir.path(), site(server), false, "н\n");
    EXPECT_EQ(r.out.rfind(messages::remove_question("T?[H??x", "7", "minecraft/assemblies/7"), 0), 0u) << r.out;
}

TEST(LauncherCli, HelpIsRussianAndNamesEveryCommand)
{
    TempWorkDir dir;
    for (const char* flag : {"--help", "-h"}) {
        const auto r = run_launcher({flag}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Использование: launcher [КОМАНДА [АРГУМЕНТЫ]]\n", 0), 0u) << r.out;
        for (const char* command : {"list", "install ID", "check ID", "update ID", "refresh ID", "command ID NICK",
                                    "play ID NICK", "--help"})
            EXPECT_NE(r.out.find(command), std::string::npos) << command;
        EXPECT_EQ(r.out.find("Usage"), std::string::npos);
    }
}

TEST(LauncherCli, UsageMistakesAndAnEmptyNicknameFailBeforeAnyRequest)
{
    TempWorkDir dir;
    TestServer server([](const Request&) { return Reply::json(200, catalogue); });
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"frobnicate"}, messages::unknown_command("frobnicate") + messages::SEE_HELP},
        {{"list", "extra"}, messages::usage("list") + messages::SEE_HELP},
        {{"install"}, messages::usage("install ID") + messages::SEE_HELP},
        {{"command", "post-1"}, messages::usage("command ID NICK") + messages::SEE_HELP},
        {{"play", "post-1", "nick", "more"}, messages::usage("play ID NICK") + messages::SEE_HELP},
        {{"play", "post-1", ""}, messages::EMPTY_NICK},
        {{"command", "post-1", ""}, messages::EMPTY_NICK},
    };
    for (const auto& [args, line] : cases) {
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        expect_error_line(run_launcher(args, dir.path(), site(server)), line);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(LauncherCli, ASiteThatIsDownRunsOfflineFromTheRegistry)
{
    TempWorkDir dir;
    const std::string down = dead_origin();
    const launcher_test::Env env = {{"TARVIK_PRIMARY_ORIGIN", down}, {"TARVIK_MIRROR_ORIGIN", down},
                                    {"TARVIK_API_KEY", "k"}};
    const std::string offline = std::string(messages::OFFLINE) + " (cannot load the assembly catalogue: ";

    // Nothing installed: an empty list, and the reason on standard error.
    auto r = run_launcher({"list"}, dir.path(), env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(offline, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(down), std::string::npos) << r.err;

    std::filesystem::create_directories("minecraft");
    std::ofstream("minecraft/versions.json")
        << R"({"7": {"title": "Вторая", "version": "1.20.1", "loader": "vanilla"}, "x": {"version": "1", "loader": "f"}})";
    r = run_launcher({"list"}, dir.path(), env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "7\tВторая\nx\tx\n");
    EXPECT_EQ(r.err.rfind(offline, 0), 0u) << r.err;

    // What needs the site ends at once, saying the site could not be reached.
    for (const char* command : {"check", "update", "refresh", "install"}) {
        SCOPED_TRACE(command);
        r = run_launcher({command, "7"}, dir.path(), env);
        expect_error_line_starting(r, messages::failure_sentence({failures::Kind::unreachable, {}}) + " (cannot load the assembly catalogue: ");
    }
}

TEST(LauncherCli, LibraryFailuresHaveARussianLeadAndSettingsMissingAreOneLine)
{
    TempWorkDir dir;
    expect_error_line(
        run_launcher({"list"}, dir.path(), {{"TARVIK_PRIMARY_ORIGIN", ""}, {"TARVIK_MIRROR_ORIGIN", ""}, {"TARVIK_API_KEY", ""}}),
        std::string(messages::ERROR_PREFIX) +
            "Не задана настройка \"primary_origin\": укажите её в site.json или в TARVIK_PRIMARY_ORIGIN");
    TestServer server([](const Request&) { return Reply::json(200, catalogue); });
    expect_error_line(run_launcher({"install", "nope"}, dir.path(), site(server)),
                      messages::ERROR_PREFIX + messages::not_in_catalogue("nope"));
    expect_error_line(run_launcher({"check", "7"}, dir.path(), site(server)),
                      messages::ERROR_PREFIX + messages::not_installed("7"));
}

TEST(LauncherCli, WithoutADisplayTheWindowSaysSoInOneLine)
{
    TempWorkDir dir;
    const auto r = run_launcher({}, dir.path(), {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    expect_error_line(r, messages::NO_DISPLAY, 2);
}

// Ctrl+C while downloads are under way (two update entries, two restores, each pair fetched
// ahead side by side): the operation is cancelled as the window's Отмена cancels it, the program says
// so in one line and exits with 130, and the tree is as it was.
TEST(LauncherCli, CtrlCCancelsTheOperationAndExitsWith130)
{
    struct Case {
        const char* command;
        int held;  // transfers to see under way before Ctrl+C
        const char* line;
    };
    const std::vector<Case> cases = {
        {"update", 2, messages::UPDATE_CANCELLED},
        {"check", 2, messages::CHECK_CANCELLED},
    };
    const std::string registry = R"({"42": {"title": "Сборка", "version": "1.20", "loader": "fabric"}})";
    const json updates = json::array({json{{"assemblies/42/mods/a.jar",
                                            {{"mode", "update"}, {"url", "u/a"}, {"name", "assemblies/42/mods/a.jar"}}},
                                           {"assemblies/42/mods/z.jar",
                                            {{"mode", "update"}, {"url", "u/z"}, {"name", "assemblies/42/mods/z.jar"}}}}});
    json info = {{"name", "1.20"}, {"loader", "fabric"}, {"tarvikac", {{"enable", true}}}};
    for (const char* key : {"assemblies/42/mods/b.jar", "assemblies/42/mods/c.jar"}) {
        info["tarvikac"]["hash"][key] = sha256_hex("new");
        info["tarvikac"]["recovery"][key] = std::string("u/") + key;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TempWorkDir dir;
        std::filesystem::create_directories("minecraft/assemblies/42/mods");
        std::ofstream("minecraft/versions.json") << registry;
        std::ofstream("minecraft/assemblies/42/mods/a.jar") << "old a";
        HeldBodies held;
        TestServer server([&](const Request& r) {
            if (r.method == "POST")
                return Reply::json(200, R"({"42": {"title": "Сборка"}})");
            const std::string file = r.query_value("file");
            if (file == ".launcher/updates.json")
                return Reply::json(200, updates.dump());
            if (file == ".launcher/info.json")
                return Reply::json(200, info.dump());
            if (file.rfind("u/", 0) == 0)
                return held.reply();
            return Reply::text(404, "not found");
        });
        // Held bodies stand still until Ctrl+C, which must not be taken for a stall.
        launcher_test::Env env = site(server);
        env.push_back({"TARVIK_TIMEOUT_MS", "60000"});
        test_support::ChildOptions options;
        options.argv = {launcher_test::launcher_binary(), c.command, "42"};
        options.cwd = dir.path();
        options.env = {"TARVIK_RETRY_PAUSE_MS=0"};
        for (const auto& [name, value] : env)
            options.env.push_back(name + "=" + value);
        test_support::Child child(options);
        EXPECT_TRUE(held.wait_for(c.held));
        child.signal(SIGINT);
        ASSERT_TRUE(child.wait_exit(std::chrono::seconds(30)));
        ASSERT_TRUE(child.wait_streams_closed(std::chrono::seconds(30)));
        const launcher_test::Outcome r{child.status(), child.out(), child.err()};
        held.release();
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_EQ(r.err, std::string(c.line) + "\n");
        EXPECT_EQ(r.out.find("Ошибка"), std::string::npos) << r.out;  // no failed attempt, no retry
        EXPECT_EQ(files::read_file("minecraft/versions.json"), registry);
        std::set<std::string> tree;
        for (const auto& entry : std::filesystem::recursive_directory_iterator("minecraft"))
            if (!entry.is_directory())
                tree.insert(entry.path().generic_string());
        EXPECT_EQ(tree, (std::set<std::string>{"minecraft/versions.json", "minecraft/assemblies/42/mods/a.jar"}));
        EXPECT_EQ(files::read_file("minecraft/assemblies/42/mods/a.jar"), "old a");
    }
}
