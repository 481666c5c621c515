// The README's two tables of failure kinds (the updater's under "Settings", the launcher's
// under "The launcher") say word for word what the code shows, row by row in the kinds' order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "failures.h"
#include "files.h"
#include "launcher_messages.h"
#include "updater_messages.h"

namespace {

using failures::Kind;

constexpr const char* TABLE_HEAD = "| failure | what the player reads |";

struct Row {
    std::string failure, sentence;
};

std::string trimmed(const std::string& text)
{
    const auto start = text.find_first_not_of(' ');
    const auto end = text.find_last_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// Every table of the README that starts with TABLE_HEAD, in order.
std::vector<std::vector<Row>> tables(const std::string& readme)
{
    std::vector<std::vector<Row>> found;
    for (std::size_t at = readme.find(TABLE_HEAD); at != std::string::npos; at = readme.find(TABLE_HEAD, at + 1)) {
        std::vector<Row> rows;
        std::size_t line = readme.find('\n', readme.find('\n', at) + 1) + 1;  // past the head and |---|
        while (line < readme.size() && readme[line] == '|') {
            const std::size_t end = readme.find('\n', line);
            const std::string text = readme.substr(line, end - line);
            const std::size_t bar = text.rfind(" | ");
            rows.push_back({trimmed(text.substr(1, bar - 1)), trimmed(text.substr(bar + 3, text.size() - bar - 4))});
            line = end + 1;
        }
        found.push_back(rows);
    }
    return found;
}

// The code's sentence of a kind, with the file named as the README writes it: "{файл}".
template <typename Sentence, typename InWords>
std::string as_written(Kind kind, Sentence sentence, InWords in_words)
{
    const std::string marker = "some/file.bin";
    std::string text = sentence(failures::Failure{kind, marker});
    const std::string words = in_words(marker);
    if (const std::size_t at = text.find(words); at != std::string::npos)
        text.replace(at, words.size(), "{файл}");
    return text;
}

TEST(ReadmeFailures, TheTablesOfFailureKindsSayWhatTheCodeShows)
{
    const char* source = std::getenv("TARVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto found = tables(files::read_file(std::string(source) + "/README.md"));
    ASSERT_EQ(found.size(), 2u) << "the updater's table, then the launcher's";
    // Rows in the order of the kinds as the README lists them.
    const std::vector<Kind> order = {Kind::unreachable, Kind::tls,       Kind::download, Kind::disk_full,
                                     Kind::damaged,     Kind::signature, Kind::refused,  Kind::other};
    const std::vector<Row>& updater = found[0];
    const std::vector<Row>& launcher = found[1];
    ASSERT_EQ(updater.size(), order.size() + 1) << "the kinds, then the launcher that would not start";
    ASSERT_EQ(launcher.size(), order.size());
    // Each row's first words say which kind it is.
    const std::vector<std::string> named = {"the site unreachable", "TLS", "", "a full disk", "a damaged file",
                                            "a refused signature", "the site's own refusal", "anything else"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(updater[i].failure.rfind(named[i], 0), 0u) << updater[i].failure;
        EXPECT_EQ(launcher[i].failure.rfind(named[i], 0), 0u) << launcher[i].failure;
        EXPECT_EQ(updater[i].sentence,
                  as_written(order[i], updater::messages::failure_sentence, updater::messages::file_in_words));
        EXPECT_EQ(launcher[i].sentence,
                  as_written(order[i], launcher::messages::failure_sentence, launcher::messages::file_in_words));
    }
    EXPECT_NE(updater[2].failure.find("neither origin served"), std::string::npos) << updater[2].failure;
    EXPECT_NE(launcher[2].failure.find("download"), std::string::npos) << launcher[2].failure;
    EXPECT_EQ(updater.back().sentence, updater::messages::LAUNCHER_NOT_STARTED);
}

}  // namespace
