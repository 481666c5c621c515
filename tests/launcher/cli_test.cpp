// The command line against a service on loopback: catalogue listing, help, usage mistakes,
// a site that is down, missing settings.
#include <gtest/gtest.h>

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

// One line on standard error that says what failed, nothing on standard output.
void expect_one_error_line(const launcher_test::Outcome& r, const std::string& part)
{
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind("launcher: ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(part), std::string::npos) << err[0];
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

TEST(LauncherCli, HelpNamesEveryCommand)
{
    TempWorkDir dir;
    for (const char* flag : {"--help", "-h"}) {
        const auto r = run_launcher({flag}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* command : {"list", "install ID", "check ID", "update ID", "refresh ID", "command ID NICK",
                                    "play ID NICK", "--help"})
            EXPECT_NE(r.out.find(command), std::string::npos) << command;
    }
}

TEST(LauncherCli, UsageMistakesFailBeforeAnyRequest)
{
    TempWorkDir dir;
    TestServer server([](const Request&) { return Reply::json(200, catalogue); });
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"list", "extra"}, "usage: launcher list"},
        {{"install"}, "usage: launcher install ID"},
        {{"command", "post-1"}, "usage: launcher command ID NICK"},
        {{"play", "post-1", "nick", "more"}, "usage: launcher play ID NICK"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args[0]);
        expect_one_error_line(run_launcher(args, dir.path(), site(server)), message);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(LauncherCli, SiteDownOrSettingsMissingIsOneLine)
{
    TempWorkDir dir;
    int port = 0;
    {
        TestServer gone;  // a port that nothing listens on once it is stopped
        port = gone.port();
    }
    const std::string down = "http://127.0.0.1:" + std::to_string(port);
    expect_one_error_line(run_launcher({"list"}, dir.path(),
                                       {{"TARVIK_PRIMARY_ORIGIN", down}, {"TARVIK_MIRROR_ORIGIN", down},
                                        {"TARVIK_API_KEY", "k"}}),
                          "catalogue");
    expect_one_error_line(run_launcher({"list"}, dir.path(),
                                       {{"TARVIK_PRIMARY_ORIGIN", ""}, {"TARVIK_MIRROR_ORIGIN", ""}, {"TARVIK_API_KEY", ""}}),
                          "primary_origin");
}
