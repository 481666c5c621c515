// The download service and the server's life, against the real devsite program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "files.h"
#include "network.h"
#include "support/expect_error.h"
#include "support/devsite_fixture.h"
#include "support/test_server.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    return s;
}

std::string text_lines(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "{\"line\": " + std::to_string(i) + ", \"text\": \"Сборка\"}\n";
    return s;
}

httplib::Result raw_get(const DevSite& site, const std::string& target, const std::string& accept_encoding = "")
{
    httplib::Client client("127.0.0.1", site.port());
    client.set_decompress(false);
    httplib::Headers headers;
    if (!accept_encoding.empty())
        headers.emplace("Accept-Encoding", accept_encoding);
    return client.Get(target.c_str(), headers);
}

}  // namespace

TEST(DevSiteServe, EndsCleanlyOnSigtermAndSigint)
{
    DevSite site;
    EXPECT_EQ(site.stop(), 0);
    // Restarting takes the same port again, and SIGINT ends it as cleanly.
    const int port = site.port();
    site.start();
    EXPECT_EQ(site.port(), port);
    auto res = raw_get(site, "/download/1?file=none");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(site.stop(SIGINT), 0);
}

TEST(DevSiteServe, RefusesToStartWithoutSettings)
{
    DevSite::Options o;
    o.write_settings = false;
    o.start = false;
    char name[] = "/tmp/tarvik-devsite-empty-XXXXXX";
    ASSERT_TRUE(::mkdtemp(name));
    o.root = name;
    {
        DevSite site(o);
        CaptureStdout errors(2);  // the site's own, as it passes its standard error on
        EXPECT_THROW_MSG(site.start(), std::runtime_error, "devsite did not start on " + std::string(name));
        const std::string said = errors.finish();
        EXPECT_NE(said.find("devsite: cannot read " + std::string(name) + "/devsite.json: "), std::string::npos) << said;
    }
    fs::remove_all(name);
    EXPECT_NE(run_devsite({"serve"}), 0);
    EXPECT_NE(run_devsite({"serve", "--root", "/tmp", "--port", "x"}), 0);
}

TEST(DevSiteServe, ContentLengthAndGzipFollowTheRequestAndTheFileType)
{
    DevSite site;
    const std::string text = text_lines(300);
    const std::string binary = pattern(5000);
    site.put_file("1", ".data/info.json", text);
    site.put_file("1", "notes.txt", text);
    site.put_file("1", "libs.zip", text);  // compressible bytes, but the name says compressed
    site.put_file("1", "a.jar", text);
    site.put_file("1", "logo.png", binary);
    site.put_file("1", "data.bin", binary);
    site.put_file("1", "empty.bin", "");

    struct Case {
        const char* file;
        const char* accept;
        bool gzip;
    } cases[] = {
        {".data/info.json", "gzip", true},
        {".data/info.json", "deflate, gzip, br", true},
        {".data/info.json", "", false},
        {".data/info.json", "gzip;q=0", false},
        {".data/info.json", "br", false},
        {"notes.txt", "gzip", true},
        {"libs.zip", "gzip", false},
        {"a.jar", "gzip", false},
        {"logo.png", "gzip", false},
        {"data.bin", "gzip", true},
        {"data.bin", "identity", false},
        {"empty.bin", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.accept);
        auto res = raw_get(site, std::string("/download/1?file=") + c.file, c.accept);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
        EXPECT_EQ(res->get_header_value("Content-Encoding"), c.gzip ? "gzip" : "");
        const std::string original = files::read_file(site.file_path("1", c.file));
        if (c.gzip) {
            EXPECT_LT(res->body.size(), original.size());
            std::string decoded;
            httplib::detail::gzip_decompressor d;
            ASSERT_TRUE(d.decompress(res->body.data(), res->body.size(), [&](const char* p, std::size_t n) {
                decoded.append(p, n);
                return true;
            }));
            EXPECT_EQ(decoded, original);
        } else {
            EXPECT_EQ(res->body, original);
        }
    }
}

TEST(DevSiteServe, TransferLayerFetchesPlainAndGzipBodies)
{
    TempWorkDir dir;
    FastRetries fast;
    DevSite site;
    const std::string text = text_lines(2000);
    const std::string binary = pattern(300000);
    site.put_file("7", ".launcher/info.json", R"({"name": "demo", "files": {"a": "b"}})");
    site.put_file("7", "big.txt", text);
    site.put_file("7", "big.zip", binary);
    site.put_file("7", "Папка с пробелом/файл.txt", "кириллица");

    auto doc = network::get_json(site.download_url("7", ".launcher/info.json"));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["name"], "demo");

    struct Case {
        const char* file;
        std::string expected;
    } cases[] = {{"big.txt", text}, {"big.zip", binary}, {"Папка с пробелом/файл.txt", "кириллица"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::int64_t last_received = 0, last_total = -1;
        ASSERT_TRUE(network::try_download(site.download_url("7", c.file), "out/file",
                                          [&](std::int64_t r, std::int64_t t) {
                                              last_received = r;
                                              last_total = t;
                                          }));
        EXPECT_EQ(files::read_file("out/file"), c.expected);
        EXPECT_GT(last_received, 0);
        EXPECT_GT(last_total, 0);
    }
}

TEST(DevSiteServe, AFileRewrittenInPlaceIsServedAnew)
{
    DevSite site;
    // Same size, written back to back: only the bytes tell the versions apart.
    for (const char* content : {"version A of the document", "version B of the document"}) {
        site.put_file("1", "doc.txt", content);
        auto res = raw_get(site, "/download/1?file=doc.txt", "gzip");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->get_header_value("Content-Encoding"), "gzip");
        std::string decoded;
        httplib::detail::gzip_decompressor d;
        ASSERT_TRUE(d.decompress(res->body.data(), res->body.size(), [&](const char* p, std::size_t n) {
            decoded.append(p, n);
            return true;
        }));
        EXPECT_EQ(decoded, content);
    }
}

TEST(DevSiteServe, MissingFilesAnswer404WithPlainText)
{
    TempWorkDir dir;
    FastRetries fast;
    DevSite site;
    site.put_file("1", "present.txt", "x");
    for (const char* target : {"/download/1?file=absent.txt", "/download/2?file=present.txt", "/download/1",
                               "/download/1?file=", "/download/1?file=.", "/download/?file=present.txt", "/nothing"}) {
        SCOPED_TRACE(target);
        auto res = raw_get(site, target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_FALSE(res->body.empty());
        EXPECT_FALSE(nlohmann::json::accept(res->body)) << res->body;
    }
    EXPECT_FALSE(network::get_json(site.download_url("1", "absent.json")));
    EXPECT_FALSE(network::try_download(site.download_url("1", "absent.bin"), "out.bin"));
}

TEST(DevSiteServe, TraversalIsNeverServed)
{
    DevSite site;
    const std::string secret = "the secret outside the post";
    std::ofstream(site.root() + "/secret.txt") << secret;
    site.put_file("other", "secret.txt", secret);
    site.put_file("1", "sub/inside.txt", "inside");
    fs::create_symlink(site.root() + "/secret.txt", site.file_path("1", "link.txt"));
    fs::create_directory_symlink(site.root() + "/posts/other", site.file_path("1", "linkdir"));
    const std::string absolute = site.root() + "/secret.txt";

    const std::vector<std::string> attempts = {
        "/download/1?file=../secret.txt",
        "/download/1?file=../../secret.txt",
        "/download/1?file=..%2Fsecret.txt",
        "/download/1?file=%2E%2E%2Fsecret.txt",
        "/download/1?file=%2e%2e/other/secret.txt",
        "/download/1?file=sub/../../secret.txt",
        "/download/1?file=sub%2F..%2F..%2Fsecret.txt",
        "/download/1?file=..%5Csecret.txt",
        "/download/1?file=sub%5C..%5C..%5Csecret.txt",
        "/download/1?file=" + absolute,
        "/download/1?file=%2F" + absolute.substr(1),
        "/download/1?file=//" + absolute.substr(1),
        "/download/1?file=C:/secret.txt",
        "/download/1?file=link.txt",
        "/download/1?file=linkdir/secret.txt",
        "/download/..?file=secret.txt",
        "/download/%2E%2E?file=secret.txt",
        "/download/1%2F..?file=secret.txt",
        "/download/.?file=../secret.txt",
        "/download/1/../other?file=secret.txt",
        "/download/1?file=sub/inside.txt%00.txt",
    };
    for (const std::string& target : attempts) {
        SCOPED_TRACE(target);
        auto res = raw_get(site, target);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body.find(secret), std::string::npos);
    }
    // A ".." that stays inside the post is an ordinary path.
    auto res = raw_get(site, "/download/1?file=sub/../sub/inside.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "inside");
}

TEST(DevSiteServe, ServesConcurrentRequests)
{
    TempWorkDir dir;
    FastRetries fast;
    DevSite site;
    const std::string binary = pattern(1 << 20);
    site.put_file("1", "big.bin", binary);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([&, i] {
            const std::string out = "out" + std::to_string(i);
            if (network::try_download(site.download_url("1", "big.bin"), out) && files::read_file(out) == binary)
                ++good;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good, 12);
}
