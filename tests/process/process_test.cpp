#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "interrupt.h"
#include "process.h"
#include "support/expect_error.h"
#include "support/platform.h"
#include "support/test_server.h"

using namespace test_support;
namespace fs = std::filesystem;

const std::string child = program_path(PROCESS_CHILD);

// The awkward arguments of both platforms: shell syntax that must stay text, and on Windows
// what the command line's quoting must carry through CreateProcessW and back out of
// CommandLineToArgvW (quotes, trailing backslashes, Cyrillic).
TEST(Process, ArgumentsArriveUnchangedWithoutAShell)
{
    TempWorkDir dir;
    const std::vector<std::string> args = {"a b", "c\"d", "$HOME", "*", "; rm -rf x", "", "назв", "привет мир",
                                           "trailing\\", "C:\\dir with\\", "\\\"x\\\"", "tab\there"};
    std::vector<std::string> argv = {child, "args", "args.txt"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(process::run(argv), 0);
    std::string expected;
    for (const std::string& a : args)
        expected += a + "|";
    EXPECT_EQ(files::read_file("args.txt"), expected);
}

TEST(Process, ExitStatusAndWorkingDirectory)
{
    TempWorkDir dir;
    EXPECT_EQ(process::run({child, "exit", "3"}), 3);
    fs::create_directory(files::u8path("папка"));
    EXPECT_EQ(process::run({child, "pwd", "here.txt"}, "папка"), 0);
    EXPECT_EQ(files::read_file("папка/here.txt"), files::to_utf8(fs::canonical(files::u8path("папка"))));
    EXPECT_EQ(process::run({child, "pwd", "here.txt"}), 0);  // inherited
    EXPECT_EQ(files::read_file("here.txt"), files::to_utf8(fs::current_path()));
}

// Both output streams through one pipe, in the order written; far more than a pipe holds, so
// a reader that did not keep up would leave the child blocked.
TEST(Process, PipedOutputCarriesBothStreamsInOrder)
{
    TempWorkDir dir;
    const process::PipedChild piped = process::spawn_file_piped(child, {child, "streams", "5000"});
    std::string got;
    char buffer[4096];
    while (const std::size_t n = process::read_output(piped.output, buffer, sizeof buffer))
        got.append(buffer, n);
    process::close_output(piped.output);
    EXPECT_EQ(process::wait(piped.child), 7);
    std::string expected;
    for (int i = 0; i < 5000; ++i)
        expected += "out " + std::to_string(i) + "\n" + "err " + std::to_string(i) + "\n";
    // The C runtime on Windows writes text mode: its line ends arrive as "\r\n".
    std::string plain;
    for (const char ch : got)
        if (ch != '\r')
            plain += ch;
    EXPECT_EQ(plain, expected);
    EXPECT_THROW_MSG(process::spawn_file_piped("no-such-program-here", {"x"}), std::runtime_error, "cannot start ");
}

TEST(Process, KilledChildAnswersTheSignal)
{
    TARVIK_POSIX_ONLY("signals");
    TempWorkDir dir;
    EXPECT_EQ(process::run({"sh", "-c", "kill -9 $$"}), 128 + 9);
}

// Ctrl+C while a handler lives is a call on a thread of its own, and the program goes on;
// one handler at a time, and a new one once the old is gone.
TEST(Process, InterruptHandlerTurnsCtrlCIntoACall)
{
    TARVIK_POSIX_ONLY("signals");
    for (int round = 0; round < 2; ++round) {
        std::promise<void> called;
        process::InterruptHandler handler([&] { called.set_value(); });
        EXPECT_THROW_MSG(process::InterruptHandler([] {}), std::runtime_error, "SIGINT is caught already");
        std::raise(SIGINT);
        EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

TEST(Process, StartFailuresThrow)
{
    TempWorkDir dir;
    EXPECT_THROW_MSG(process::run({}), std::runtime_error, "the command is empty");
    try {
        process::run({"no-such-program-tarvik"});
        ADD_FAILURE() << "a missing program started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-program-tarvik"), std::string::npos);
    }
}

TEST(Process, SetPermissions)
{
    TARVIK_POSIX_ONLY("mode bits");
#ifndef _WIN32
    TempWorkDir dir;
    files::write_file_atomic("run.sh", "#!/bin/sh\nexit 7\n");
    process::set_permissions("run.sh", 0755);
    struct stat st {};
    ASSERT_EQ(::stat("run.sh", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(process::run({"./run.sh"}), 7);
    EXPECT_THROW_MSG(process::set_permissions("missing", 0755), std::runtime_error, "cannot set the permissions of missing");
#endif
}

// A hidden prefix keeps every variable that begins with it out of the child's environment,
// and only those.
TEST(Process, HiddenVariablesStayOutOfTheChildsEnvironment)
{
    TempWorkDir dir;
    set_env("TARVIK_API_KEY", "secret-key");
    set_env("TARVIK_PRIMARY_ORIGIN", "http://127.0.0.1:9");
    set_env("NOT_TARVIK_KEPT", "kept");
    set_env("TARVIKISH", "kept too");
    EXPECT_EQ(process::run({child, "env", "all.txt"}), 0);
    EXPECT_EQ(process::wait(process::spawn({child, "env", "game.txt"}, {}, "TARVIK_")), 0);
    const std::string all = files::read_file("all.txt");
    const std::string game = files::read_file("game.txt");
    EXPECT_NE(all.find("TARVIK_API_KEY=secret-key\n"), std::string::npos);
    EXPECT_EQ(game.find("TARVIK_"), game.find("NOT_TARVIK_KEPT=kept\n") + 4) << game;  // that one only
    EXPECT_EQ(game.find("secret-key"), std::string::npos);
    EXPECT_NE(game.find("TARVIKISH=kept too\n"), std::string::npos);
    EXPECT_NE(game.find("PATH="), std::string::npos);
    for (const char* name : {"TARVIK_API_KEY", "TARVIK_PRIMARY_ORIGIN", "NOT_TARVIK_KEPT", "TARVIKISH"})
        unset_env(name);
}
