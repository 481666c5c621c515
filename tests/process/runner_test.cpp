// The tests' own child-process runner (tests/support/child_process.h), on both platforms:
// what a child is given, what it leaves, and the bound that ends a child that never ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "support/expect_error.h"
#include "support/child_process.h"
#include "support/platform.h"
#include "support/test_server.h"

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string child = program_path(PROCESS_CHILD);

ChildOptions options(std::vector<std::string> args)
{
    ChildOptions o;
    o.argv = {child};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return o;
}

}  // namespace

TEST(ChildRunner, CollectsBothStreamsAndTheExitStatus)
{
    TempWorkDir dir;
    const ChildResult run = run_child(options({"say", "на выход\n", "в ошибки\n", "7"}), 60s);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.out, "на выход\n");
    EXPECT_EQ(run.err, "в ошибки\n");
}

TEST(ChildRunner, GivesTheWorkingDirectoryTheEnvironmentAndStandardInput)
{
    TempWorkDir dir;
    fs::create_directory(files::u8path("папка"));
    ChildOptions in_folder = options({"pwd", "here.txt"});
    in_folder.cwd = "папка";
    EXPECT_EQ(run_child(in_folder, 60s).status, 0);
    EXPECT_EQ(files::read_file("папка/here.txt"), files::to_utf8(fs::canonical(files::u8path("папка"))));

    // The test's own TARVIK_ settings stay out; the given ones, the later of two, go in.
    set_env("TARVIK_RUNNER_INHERITED", "1");
    ChildOptions env = options({"env", "env.txt"});
    env.drop_prefix = "TARVIK_";
    env.env = {"TARVIK_RUNNER_GIVEN=первое", "TARVIK_RUNNER_GIVEN=второе"};
    EXPECT_EQ(run_child(env, 60s).status, 0);
    unset_env("TARVIK_RUNNER_INHERITED");
    const std::string seen = files::read_file("env.txt");
    EXPECT_NE(seen.find("TARVIK_RUNNER_GIVEN=второе\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("первое"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("TARVIK_RUNNER_INHERITED"), std::string::npos) << seen;

    ChildOptions echo = options({"echo"});
    echo.input = std::string(200000, 'x') + "\nстрока\n";  // more than a pipe holds at once
    const ChildResult echoed = run_child(echo, 60s);
    EXPECT_TRUE(echoed.exited);
    EXPECT_EQ(echoed.out, echo.input);
}

TEST(ChildRunner, EndsAChildThatNeverEndsAtTheBoundOrAtItsLine)
{
    TempWorkDir dir;
    ChildOptions waits = options({"wait", "ready\n"});
    waits.stdin_pipe = true;  // held open by the test: the child would wait for ever
    const ChildResult bounded = run_child(waits, 300ms);
    EXPECT_FALSE(bounded.exited);
    EXPECT_EQ(bounded.status, -1);

    const auto start = std::chrono::steady_clock::now();
    const ChildResult marked = run_child(waits, 10min, "ready");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5min) << "the line did not end the run";
    EXPECT_FALSE(marked.exited);
    EXPECT_EQ(marked.err, "ready\n");

    Child running(waits);
    ASSERT_TRUE(running.wait_err("ready", 60s)) << running.err();
    EXPECT_TRUE(running.running());
    running.kill();
    EXPECT_FALSE(running.running());
    EXPECT_FALSE(running.exited());
    EXPECT_EQ(running.status(), -1);
}

TEST(ChildRunner, AProgramThatCannotStartThrows)
{
    TempWorkDir dir;
    ChildOptions missing;
    missing.argv = {program_path(fs::current_path().generic_string() + "/missing")};
    EXPECT_THROW_MSG(run_child(missing, 60s), std::runtime_error, "cannot start " + missing.argv[0] + ": ");
}
