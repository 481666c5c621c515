// State files stay whole when the process that writes them is killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "files.h"
#include "support/test_server.h"

namespace fs = std::filesystem;

namespace {

// Starts the writer and returns once it has written every state file at least once.
pid_t start_writer()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(STATE_WRITER, STATE_WRITER, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[16];
    (void)::read(fds[0], buffer, sizeof buffer);  // "ready", or end of file if it died
    ::close(fds[0]);
    return pid;
}

}  // namespace

TEST(StateFiles, StayWholeWhenTheWriterIsKilledMidWrite)
{
    test_support::TempWorkDir dir;
    fs::create_directories("minecraft");
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 5000);
    int checked = 0;
    for (int run = 0; run < 60; ++run) {
        const pid_t pid = start_writer();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

        if (fs::exists("minecraft/versions.json")) {
            const std::string text = files::read_file("minecraft/versions.json");
            const auto registry = nlohmann::ordered_json::parse(text, nullptr, false);
            ASSERT_FALSE(registry.is_discarded()) << "run " << run << ": torn registry: " << text.substr(0, 200);
            ASSERT_TRUE(registry.is_object());
            ++checked;
        }
        if (fs::exists("ver.xt")) {
            const std::string text = files::read_file("ver.xt");
            ASSERT_FALSE(text.empty()) << "run " << run;
            ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << "run " << run << ": " << text;
        }
        if (fs::exists("token.xt")) {
            const std::string text = files::read_file("token.xt");
            ASSERT_GE(text.size(), 64u) << "run " << run;
            ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos) << "run " << run;
            struct stat st;
            ASSERT_EQ(::stat("token.xt", &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    EXPECT_EQ(checked, 60);
    // Leftover temporary files are harmless, but none may have replaced a state file's name.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename().string().rfind("ver.xt", 0) == 0 ||
                    entry.path().filename().string().rfind("token.xt", 0) == 0)
            << entry.path();
}
