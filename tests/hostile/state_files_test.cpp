// State files stay whole when the process that writes them is killed at any moment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "files.h"
#include "support/child_process.h"
#include "support/test_server.h"

namespace fs = std::filesystem;

namespace {

// Starts the writer and returns once it has written every state file at least once.
std::unique_ptr<test_support::Child> start_writer()
{
    test_support::ChildOptions options;
    options.argv = {STATE_WRITER};
    auto child = std::make_unique<test_support::Child>(options);
    EXPECT_TRUE(child->wait_out("ready", std::chrono::seconds(60))) << "the writer never got ready: " << child->err();
    return child;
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
        const auto writer = start_writer();
        // A kill at a random moment of the writer's loop.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        writer->kill();
        ASSERT_FALSE(writer->exited()) << "the writer ended by itself";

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
