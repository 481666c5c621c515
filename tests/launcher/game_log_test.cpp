// The game's log: the bounded file, the cutting into lines, and a real child whose two
// output streams are read from one pipe into the file and the line sink.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_game.h"
#include "files.h"
#include "game_log.h"
#include "launcher_messages.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using launcher::BoundedLog;
using launcher::LineSplitter;
using test_support::TempWorkDir;
namespace messages = launcher::messages;

TEST(GameLog, TheFileKeepsItsHeadAndTailWithinItsBound)
{
    TempWorkDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"within the head", {"0123", "4567"}, "01234567"},
        {"exactly the head", {"0123456789"}, "0123456789"},
        {"the tail not yet full", {"0123456789", "abc"}, "0123456789" + messages::log_gap("0") + "abc"},
        {"past head and tail", {"01234567", "89abcdefgh", "ij"},
         "0123456789" + messages::log_gap("5") + "fghij"},
        {"one piece over both", {std::string("0123456789") + std::string(1000, 'x') + "tail!"},
         "0123456789" + messages::log_gap("1000") + "tail!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            BoundedLog log(10, 5);
            log.open("logs/game.log");
            for (const std::string& piece : c.pieces)
                log.write(piece);
        }
        EXPECT_EQ(files::read_file("logs/game.log"), c.file);
    }
    // Each run starts the file afresh.
    BoundedLog log(10, 5);
    log.open("logs/game.log");
    log.close();
    EXPECT_EQ(files::read_file("logs/game.log"), "");
}

TEST(GameLog, BytesAreCutIntoLines)
{
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const std::string long_line(LineSplitter::MAX_LINE + 3, 'z');
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"win\r\n", "dows\r", "\n"}, {"win", "dows"}},
        {{"par", "tial", "\nlast"}, {"partial", "last"}},
        {{"\n\n"}, {"", ""}},
        {{long_line + "\n"}, {std::string(LineSplitter::MAX_LINE, 'z'), "zzz"}},
        {{"в\xd1", "\x8b\n"}, {"вы"}},  // a character cut between two reads comes out whole
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        LineSplitter splitter;
        const LineSplitter::Sink sink = [&got](const std::string& line) { got.push_back(line); };
        for (const std::string& piece : c.pieces)
            splitter.feed(piece, sink);
        splitter.finish(sink);
        EXPECT_EQ(got, c.lines) << c.pieces.front();
    }
}

TEST(GameLog, BothStreamsOfTheChildReachTheFileAndTheLinesInOrder)
{
    TempWorkDir dir;
    // Far more than a pipe holds (some 350 KiB), on both streams.
    launcher_test::write_script("game.sh",
                                "#!/bin/sh\n"
                                "i=0\n"
                                "while [ $i -lt 20000 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done\n"
                                "printf 'no newline'\n"
                                "exit 3\n");
    std::vector<std::string> got;
    bool started = false;
    const int status = launcher::run_logged(fs::absolute("game.sh").string(), {"game.sh"}, "", "", "logs/last.log",
                                            [&] { started = true; },
                                            [&](const std::string& line) { got.push_back(line); });
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(started);
    std::string expected;
    std::vector<std::string> expected_lines;
    for (int i = 0; i < 20000; ++i) {
        expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
        expected_lines.push_back("out " + std::to_string(i));
        expected_lines.push_back("err " + std::to_string(i));
    }
    expected += "no newline";
    expected_lines.push_back("no newline");
    EXPECT_EQ(files::read_file("logs/last.log"), expected);
    EXPECT_EQ(got, expected_lines);
}

TEST(GameLog, ALogThatCannotBeWrittenOrAPipeLeftOpenDoesNotHoldTheGame)
{
    TempWorkDir dir;
    std::ofstream("logs") << "a file where the log directory should be";
    // The game leaves a program behind that keeps the pipe open for five minutes.
    launcher_test::write_script("game.sh", "#!/bin/sh\necho hello\nsleep 300 &\necho $! > left.pid\nexit 0\n");
    std::vector<std::string> got;
    const auto start = std::chrono::steady_clock::now();
    const int status = launcher::run_logged(fs::absolute("game.sh").string(), {"game.sh"}, "", "", "logs/last.log",
                                            {}, [&](const std::string& line) { got.push_back(line); });
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << "waited for the program left behind";
    ::kill(std::stoi(files::read_file("left.pid")), SIGTERM);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind(messages::LOG_NOT_WRITTEN, 0), 0u) << got[0];
    EXPECT_EQ(got[1], "hello");
}
