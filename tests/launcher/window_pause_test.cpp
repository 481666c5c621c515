// Пауза and Продолжить in the launcher window, watched from the server's side: during an
// installation whose further files arrive side by side, Пауза ends every answer under way and
// nothing is asked for or sent while the pause lasts; Продолжить finishes the installation
// with every file whole, asking for the rest of what arrived before, with no failed attempt.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

#include "auth_window.h"
#include "demo_site.h"
#include "files.h"
#include "launcher_messages.h"
#include "launcher_window.h"
#include "log_window.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace messages = launcher::messages;

namespace {

constexpr int big_files = 4;
constexpr std::size_t big_size = 2 << 20;

// Bytes that differ from file to file and from place to place, so a piece in the wrong place
// or from another file shows.
std::string content(int n, std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(n * 7919 + 1);
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return s;
}

// Every request of the client goes through it to the demo site; answers of 256 KiB or more go
// out in parts of 16 KiB with a pause between them, with an ETag, honouring Range with a
// matching If-Range. It counts the requests, the body bytes sent and the answers under way.
class TrickleProxy {
public:
    explicit TrickleProxy(std::string site_origin)
        : site_(std::move(site_origin)), server_([this](const test_support::Request& r) { return answer(r); })
    {
        server_.set_keep_alive(true);
    }

    std::string origin() const { return server_.origin(); }
    std::size_t requests() const { return server_.request_count(); }

    std::mutex mutex;
    std::size_t sent = 0;       // body bytes of trickled answers, all told
    int active = 0;             // trickled answers under way
    int most_active = 0;
    std::vector<std::string> ranges;  // the Range of every trickled request, "" for none

private:
    test_support::Reply answer(const test_support::Request& r)
    {
        httplib::Client site(site_);
        site.set_read_timeout(30, 0);
        httplib::Headers headers;
        for (const auto& [name, value] : r.headers)
            if (name == "Content-Type" || name == "content-type")
                headers.emplace(name, value);
        const httplib::Result got = r.method == "POST"
                                        ? site.Post(r.target, headers, r.body, r.header("Content-Type"))
                                        : site.Get(r.target, headers);
        test_support::Reply reply;
        if (!got) {
            reply.status = 502;
            return reply;
        }
        reply.status = got->status;
        reply.body = got->body;
        if (got->has_header("Content-Type"))
            reply.headers.push_back({"Content-Type", got->get_header_value("Content-Type")});
        if (r.method != "GET" || got->status != 200 || got->body.size() < (256u << 10))
            return reply;
        const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(got->body)) + "\"";
        reply.headers.push_back({"ETag", etag});
        const std::string range = r.header("Range");
        std::size_t from = 0;
        if (range.rfind("bytes=", 0) == 0 && r.header("If-Range") == etag)
            from = std::stoull(range.substr(6));
        if (from > 0 && from < got->body.size()) {
            reply.status = 206;
            reply.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(got->body.size() - 1) + "/" +
                                                          std::to_string(got->body.size())});
            reply.body = got->body.substr(from);
        }
        reply.part_size = 16384;
        reply.between_parts = 4ms;
        auto last = std::make_shared<std::size_t>(0);
        reply.after_part = [this, last](std::size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            sent += n - *last;
            *last = n;
        };
        reply.after_body = [this](std::size_t) {
            std::lock_guard<std::mutex> lock(mutex);
            --active;
        };
        std::lock_guard<std::mutex> lock(mutex);
        most_active = std::max(most_active, ++active);
        ranges.push_back(range);
        return reply;
    }

    std::string site_;
    test_support::TestServer server_;
};

// The bytes of every file under dir: landed, kept for a resume or being written.
std::uintmax_t bytes_in(const std::string& dir)
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file(ec))
            total += entry.file_size(ec);
    return total;
}

class WindowPauseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site_ = launcher_test::start_demo_site();
        // Post 101 gets further files big enough to be under way side by side when paused.
        const std::string info_path = site_->file_path("101", ".launcher/info.json");
        json info = json::parse(files::read_file(info_path));
        for (int i = 0; i < big_files; ++i) {
            const std::string remote = ".launcher/big-" + std::to_string(i) + ".bin";
            site_->put_file("101", remote, content(i, big_size));
            info["files"]["assemblies/101/resourcepacks/big-" + std::to_string(i) + ".bin"] = remote;
        }
        site_->put_json("101", ".launcher/info.json", info);
        proxy_ = std::make_unique<TrickleProxy>(site_->origin());
        ::setenv("TARVIK_PRIMARY_ORIGIN", proxy_->origin().c_str(), 1);
        ::setenv("TARVIK_MIRROR_ORIGIN", proxy_->origin().c_str(), 1);
        ::setenv("TARVIK_API_KEY", site_->api_key().c_str(), 1);
        minecraft::init();
        auth_window::init();
        window_ = std::make_unique<launcher::LauncherWindow>();
        window_->show();
    }
    void TearDown() override
    {
        if (window_ && window_->busy())
            window_->abandon();
        window_.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
    }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = window_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    template <typename F>
    auto with_proxy(F f)
    {
        std::lock_guard<std::mutex> lock(proxy_->mutex);
        return f(*proxy_);
    }

    test_support::TempWorkDir dir_;
    test_support::FastRetries fast_{10000ms};
    std::unique_ptr<test_support::DevSite> site_;
    std::unique_ptr<TrickleProxy> proxy_;
    std::unique_ptr<launcher::LauncherWindow> window_;
};

}  // namespace

TEST_F(WindowPauseTest, PauseHoldsEveryTransferAndResumeFinishesTheInstallation)
{
    window_->select("101");
    auto* pause = child<QPushButton>("pause");
    auto* status = child<QLabel>("status");
    EXPECT_EQ(pause->text(), messages::PAUSE);
    EXPECT_FALSE(pause->isEnabled());  // nothing runs
    QTest::mouseClick(child<QPushButton>("install"), Qt::LeftButton);
    // The big files come in side by side, and a good part of them has arrived.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return with_proxy([](TrickleProxy& p) { return p.active >= 2 && p.sent >= big_size; }); }, 60000))
        << status->text().toStdString();
    ASSERT_TRUE(pause->isEnabled());
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), messages::RESUME);
    EXPECT_EQ(status->text(), messages::PAUSED);
    EXPECT_TRUE(window_->busy());  // paused, not ended

    // Every answer under way ends: the client left each of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return with_proxy([](TrickleProxy& p) { return p.active == 0; }); }, 20000));
    // Held: while the pause lasts nothing is asked for, no byte is sent, none reaches the disk.
    const std::size_t requests = proxy_->requests();
    const std::size_t sent = with_proxy([](TrickleProxy& p) { return p.sent; });
    const std::uintmax_t on_disk = bytes_in(".");
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, big_files * big_size);
    EXPECT_FALSE(QTest::qWaitFor(
        [&] {
            return proxy_->requests() != requests || with_proxy([](TrickleProxy& p) { return p.sent; }) != sent ||
                   bytes_in(".") != on_disk;
        },
        700));
    EXPECT_EQ(proxy_->requests(), requests);
    EXPECT_EQ(with_proxy([](TrickleProxy& p) { return p.sent; }), sent);
    EXPECT_EQ(bytes_in("."), on_disk);
    EXPECT_TRUE(window_->busy());
    EXPECT_EQ(status->text(), messages::PAUSED);

    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), messages::PAUSE);
    EXPECT_NE(status->text(), messages::PAUSED);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->busy(); }, 60000));
    EXPECT_EQ(status->text(), "Установка завершена!");
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_EQ(pause->text(), messages::PAUSE);
    for (int i = 0; i < big_files; ++i) {
        const std::string path = "minecraft/assemblies/101/resourcepacks/big-" + std::to_string(i) + ".bin";
        EXPECT_TRUE(files::read_file(path) == content(i, big_size)) << path;
    }
    EXPECT_TRUE(minecraft::read_registry().contains("101"));
    // What had arrived was asked for no more, and the pause counted as no failed attempt.
    const std::vector<std::string> ranges = with_proxy([](TrickleProxy& p) { return p.ranges; });
    EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [](const std::string& r) { return !r.empty(); }));
    EXPECT_GE(with_proxy([](TrickleProxy& p) { return p.most_active; }), 2);
    // The log has the installation's lines up to its last, and no failed attempt among them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->log_window()->text().endsWith("Установка завершена!"); }, 10000))
        << window_->log_window()->text().toStdString();
    EXPECT_FALSE(window_->log_window()->text().contains("Попытка")) << window_->log_window()->text().toStdString();
    // Nothing kept for a resume is left beside the files.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator("minecraft/assemblies/101/resourcepacks"))
        if (entry.path().filename().string().rfind("big-", 0) == 0)
            beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside.size(), static_cast<std::size_t>(big_files));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
