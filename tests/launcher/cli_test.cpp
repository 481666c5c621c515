// The command line against a service on loopback: catalogue listing, help, usage mistakes,
// a site that is down, missing settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "program.h"
#include "support/test_server.h"

using namespace test_support;
using launcher_test::lines;
using launcher_test::run_launcher;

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
        {{"frobnicate"}, "Неизвестная команда \"frobnicate\" (см. launcher --help)"},
        {{"list", "extra"}, "Использование: launcher list (см. launcher --help)"},
        {{"install"}, "Использование: launcher install ID (см. launcher --help)"},
        {{"command", "post-1"}, "Использование: launcher command ID NICK (см. launcher --help)"},
        {{"play", "post-1", "nick", "more"}, "Использование: launcher play ID NICK (см. launcher --help)"},
        {{"play", "post-1", ""}, "Пустой ник: укажите ник игрока"},
        {{"command", "post-1", ""}, "Пустой ник: укажите ник игрока"},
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
    const std::string offline = "Сайт недоступен, работаем без сети: cannot load the assembly catalogue: ";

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
        expect_error_line_starting(r, "Не удалось связаться с сайтом: cannot load the assembly catalogue: ");
    }
}

TEST(LauncherCli, LibraryFailuresHaveARussianLeadAndSettingsMissingAreOneLine)
{
    TempWorkDir dir;
    expect_error_line(
        run_launcher({"list"}, dir.path(), {{"TARVIK_PRIMARY_ORIGIN", ""}, {"TARVIK_MIRROR_ORIGIN", ""}, {"TARVIK_API_KEY", ""}}),
        "Ошибка: the setting \"primary_origin\" is missing: set it in site.json or in TARVIK_PRIMARY_ORIGIN");
    TestServer server([](const Request&) { return Reply::json(200, catalogue); });
    expect_error_line(run_launcher({"install", "nope"}, dir.path(), site(server)), "Ошибка: Сборки \"nope\" нет в каталоге");
    expect_error_line(run_launcher({"check", "7"}, dir.path(), site(server)), "Ошибка: Сборка \"7\" не установлена");
}

TEST(LauncherCli, WithoutADisplayTheWindowSaysSoInOneLine)
{
    TempWorkDir dir;
    const auto r = run_launcher({}, dir.path(), {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    expect_error_line(r, "Нет дисплея: окно открыть нельзя. Команды: launcher --help", 2);
}
