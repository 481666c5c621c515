// The transfer layer against a hostile server: every fault ends in the documented outcome
// (no document with the ten retry lines, a named error, false with the ten retry texts), in
// bounded time, with nothing written outside the working directory and a good target file
// kept wherever the failure comes before the body.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "confinement.h"
#include "files.h"
#include "json_text.h"
#include "minecraft/game.h"
#include "network.h"
#include "support/hostile_server.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Reply;
using test_support::Request;
using test_support::TestServer;
namespace hostile = test_support::hostile;
using hostile_test::Confinement;
using hostile_test::read_all;

namespace {

// That a transfer returned at all shows that no stall held it; that it asked no more often
// than its attempts allow (each followed through up to 30 redirects) shows that it gave up by
// its own limits, however slow the machine.
constexpr std::size_t most_requests_per_attempt = 30 + 1;

std::string retry_lines()
{
    std::string text;
    for (int n = 1; n <= 10; ++n)
        text += "Ошибка получения файла попытка: " + std::to_string(n) + "\n";
    return text;
}

std::vector<std::string> retry_labels()
{
    std::vector<std::string> labels;
    for (int n = 1; n <= 10; ++n)
        labels.push_back("Ошибка зарузки! Попытка " + std::to_string(n));
    return labels;
}

// A body that is JSON only when it arrives whole.
const std::string document = R"({"name": "Сборка", "files": [")" + std::string(20000, 'a') + R"("]})";

struct Where {
    std::string sentinel;  // the file beside the working directory
    std::string bomb;      // origin of a gzip bomb of 4 GiB
};

enum class Target { untouched, written };

struct Fault {
    const char* name;
    std::function<Reply(const Request&, const Where&)> reply;
    bool json_fails;
    // Part of download_file's error; empty: the download succeeds.
    std::string download_error;
    Target target;  // what a failed download leaves of an existing good file
};

std::vector<Fault> faults()
{
    return {
        {"cut halfway", [](const Request&, const Where&) { return hostile::cut(document, document.size() / 2); },
         true, "partial file", Target::written},
        {"stall after the headers", [](const Request&, const Where&) { return hostile::stall(document, 1500ms); }, true,
         "no data within the time limit", Target::untouched},
        {"Content-Length larger than the body", [](const Request&, const Where&) { return hostile::length_over(document); },
         true, "partial file", Target::written},
        // The answer ends where its length says: the rest is not part of it.
        {"Content-Length smaller than the body", [](const Request&, const Where&) { return hostile::length_under(document); },
         true, "", Target::written},
        {"10 MB header", [](const Request&, const Where&) { return hostile::huge_header(); }, true, "headers are too large",
         Target::untouched},
        {"redirect loop", [](const Request& r, const Where&) { return hostile::redirect_loop(r); }, true,
         "redirects", Target::untouched},
        {"redirect to file://", [](const Request&, const Where& w) { return Reply::redirect("file://" + w.sentinel); },
         true, "file", Target::untouched},
        {"redirect to ftp://", [](const Request&, const Where&) { return Reply::redirect("ftp://127.0.0.1:9/x"); },
         true, "ftp", Target::untouched},
        {"JSON nested 100,000 levels (arrays)",
         [](const Request&, const Where&) { return Reply::json(200, hostile::deep_array(100000)); }, true, "",
         Target::written},
        {"JSON nested 100,000 levels (objects)",
         [](const Request&, const Where&) { return Reply::json(200, hostile::deep_object(100000)); }, true, "",
         Target::written},
        {"JSON with a member nested 100,000 levels before a sibling",
         [](const Request&, const Where&) { return Reply::json(200, hostile::deep_member(100000)); }, true, "",
         Target::written},
        {"gzip bomb of 4 GiB", [](const Request&, const Where& w) { return Reply::redirect(w.bomb + "/bomb"); }, true,
         "skip", Target::written},
    };
}

class HostileTransfer : public ::testing::Test {
protected:
    Confinement confinement;
    test_support::FastRetries fast{400ms};
    hostile::GzipBomb bomb{4ull << 30};
    Where where{confinement.sentinel().string(), bomb.origin()};
    const Fault* current = nullptr;
    TestServer server{[this](const Request& r) { return current->reply(r, where); }};

    std::string url() const { return server.origin() + "/download/1?file=.launcher/info.json"; }
};

TEST_F(HostileTransfer, GetJsonAnswersNoDocumentAfterTenAttempts)
{
    for (const Fault& fault : faults()) {
        current = &fault;
        server.clear_requests();
        test_support::CaptureStdout capture;
        const auto result = network::get_json(url());
        const std::string out = capture.finish();
        EXPECT_LE(server.request_count(), 10u * most_requests_per_attempt) << fault.name;
        if (fault.json_fails) {
            EXPECT_FALSE(result.has_value()) << fault.name;
            EXPECT_EQ(out, retry_lines()) << fault.name;
        }
        confinement.check(fault.name);
    }
}

TEST_F(HostileTransfer, DownloadFileFailsNamingTheFaultAndKeepsAGoodFileWhenTheBodyNeverStarted)
{
    for (const Fault& fault : faults()) {
        if (fault.download_error == "skip")
            continue;  // the bomb's gigabytes go to disk: run under a file-size limit below
        current = &fault;
        fs::create_directories("files");
        std::ofstream("files/target.bin", std::ios::binary | std::ios::trunc) << "good";
        server.clear_requests();
        std::string error;
        try {
            network::download_file(url(), "files/target.bin");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_LE(server.request_count(), most_requests_per_attempt) << fault.name;
        if (fault.download_error.empty()) {
            EXPECT_EQ(error, "") << fault.name;
        } else {
            EXPECT_NE(error.find(fault.download_error), std::string::npos) << fault.name << ": " << error;
            EXPECT_NE(error.find(url()), std::string::npos) << fault.name << ": " << error;
        }
        if (fault.target == Target::untouched) {
            EXPECT_EQ(read_all("files/target.bin"), "good") << fault.name;
        }
        confinement.check(fault.name);
    }
}

TEST_F(HostileTransfer, TryDownloadAnswersFalseAfterTenLabelledAttempts)
{
    for (const Fault& fault : faults()) {
        if (fault.download_error == "skip" || fault.download_error.empty())
            continue;
        current = &fault;
        server.clear_requests();
        std::vector<std::string> labels;
        const bool ok = network::try_download(url(), "files/target.bin", {},
                                              [&](const std::string& text) { labels.push_back(text); });
        EXPECT_FALSE(ok) << fault.name;
        EXPECT_EQ(labels, retry_labels()) << fault.name;
        confinement.check(fault.name);
    }
}

TEST_F(HostileTransfer, DocumentsJustUnderTheDepthLimitStillArrive)
{
    const std::size_t levels = json_text::max_depth;
    Fault fault{"deep but allowed", [&](const Request&, const Where&) { return Reply::json(200, hostile::deep_array(levels)); },
                false, "", Target::written};
    current = &fault;
    test_support::CaptureStdout capture;
    const auto result = network::get_json(url());
    EXPECT_EQ(capture.finish(), "");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(json_text::dump(*result), hostile::deep_array(levels));
}

TEST(GzipBomb, DecodesToExactlyWhatItAnnounces)
{
    // The bomb must be a real one: a small stream that decodes to every byte it claims.
    Confinement confinement;
    test_support::FastRetries fast;
    for (const std::uint64_t size : {std::uint64_t{1000}, std::uint64_t{3u << 20}, std::uint64_t{(5u << 20) + 17}}) {
        hostile::GzipBomb bomb(size, 'z');
        network::download_file(bomb.origin() + "/x", "decoded.bin");
        EXPECT_EQ(fs::file_size("decoded.bin"), size);
        const std::string text = read_all("decoded.bin");
        EXPECT_EQ(text.find_first_not_of('z'), std::string::npos);
        EXPECT_LT(bomb.bytes_sent(), size / 100 + 200);
    }
}

// A full disk, as a process with a file-size limit sees it.
class FullDisk : public ::testing::Test {
protected:
    Confinement confinement;
    hostile::GzipBomb bomb{4ull << 30};
    TestServer server{[this](const Request& r) {
        if (r.path == "/bomb")
            return Reply::redirect(bomb.origin() + "/bomb");
        return Reply::text(200, std::string(4u << 20, 'b'), "application/octet-stream");
    }};
    const std::vector<std::string> env{"TARVIK_RETRY_PAUSE_MS=0", "TARVIK_TIMEOUT_MS=3000"};

    hostile_test::ChildResult run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{FAULT_RUNNER};
        argv.insert(argv.end(), args.begin(), args.end());
        return hostile_test::run_child(argv, env);
    }
};

TEST_F(FullDisk, DownloadFailsWithAClearWriteError)
{
    for (const std::string path : {"/big", "/bomb"}) {
        // The child ends by itself (the runner says so when it had to be killed).
        const auto result = run({std::to_string(1u << 20), "download", server.origin() + path, "files/big.bin"});
        EXPECT_EQ(result.status, 0) << path << ": " << result.output;
        EXPECT_EQ(result.output, "error: cannot write files/big.bin: File too large (" + server.origin() + path + ")\n")
            << path;
        // The part that fitted went with the temporary file: nothing half-written stays.
        EXPECT_FALSE(fs::exists("files/big.bin")) << path;
        EXPECT_TRUE(fs::is_empty("files")) << path;
        confinement.check(path);
    }
}

TEST_F(FullDisk, TryDownloadGivesUpAfterTenAttempts)
{
    for (const std::string path : {"/big", "/bomb"}) {
        const auto result = run({std::to_string(1u << 20), "try", server.origin() + path, "files/big.bin"});
        std::string expected;
        for (const std::string& label : retry_labels())
            expected += label + "\n";
        EXPECT_EQ(result.output, expected + "false\n") << path;
        confinement.check(path);
    }
}

TEST_F(FullDisk, StateFilesStayWholeWhenTheirRewriteDoesNotFit)
{
    fs::create_directories("minecraft");
    minecraft::write_registry({{"7", {{"title", "Сборка"}, {"version", "1.20.1"}}}});
    files::write_file_atomic("ver.xt", "12");
    files::write_file_atomic("token.xt", std::string(64, 'k'), true);
    const std::string registry = read_all("minecraft/versions.json");

    const auto result = run({"4096", "state", "100000"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output,
              "error: cannot write minecraft/versions.json: File too large\n"
              "error: cannot write ver.xt: File too large\n"
              "error: cannot write token.xt: File too large\n");
    EXPECT_EQ(read_all("minecraft/versions.json"), registry);
    EXPECT_EQ(read_all("ver.xt"), "12");
    EXPECT_EQ(read_all("token.xt"), std::string(64, 'k'));
    struct stat st{};
    ASSERT_EQ(::stat("token.xt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No half-written temporary file stays behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator("."))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"./minecraft", "./minecraft/versions.json", "./token.xt", "./ver.xt"}));

    // Once there is room again, the same writes go through.
    const auto roomy = run({std::to_string(1u << 30), "state", "100000"});
    EXPECT_EQ(roomy.output, "ok\nok\nok\n");
    EXPECT_EQ(read_all("ver.xt"), std::string(100000, '7'));
    confinement.check("state files");
}

}  // namespace
