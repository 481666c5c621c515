// The launcher window under the offscreen platform, against the demo site: an install that
// fills the bar while the GUI thread keeps running, a failure told in a message box, and
// play with and without the accounts it needs.
#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <cerrno>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QIcon>
#include <QRegularExpression>
#include <QScreen>
#include <QTextCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <httplib.h>

#include "assemblies.h"
#include "auth_window.h"
#include "connection.h"
#include "demo_site.h"
#include "fake_game.h"
#include "files.h"
#include "launcher_messages.h"
#include "launcher_state.h"
#include "launcher_window.h"
#include "log_window.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "support/platform.h"
#include "support/test_server.h"
#include "tarvikapi/user.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
namespace messages = launcher::messages;

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

constexpr std::size_t big_size = 3 * 1024 * 1024;

// The mirror for the window's downloads: one big further file of post 101 streamed slowly, so
// the bar can be seen mid-download; everything else is sent on to the demo site.
class SlowMirror {
public:
    explicit SlowMirror(std::string site_origin) : site_(std::move(site_origin))
    {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/download/101" && req.get_param_value("file") == ".launcher/big.bin") {
                res.set_content_provider(big_size, "application/octet-stream",
                                         [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                             big_started = true;
                                             for (int i = 0; i < 6000 && hold; ++i)
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                             std::this_thread::sleep_for(std::chrono::milliseconds(15));
                                             const std::string piece(std::min<std::size_t>(length, 64 * 1024),
                                                                     static_cast<char>('a' + offset % 26));
                                             return sink.write(piece.data(), piece.size());
                                         });
                return;
            }
            res.set_redirect(site_ + req.target);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < ready_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(server_.is_running()) << "the slow mirror did not start within 10 s";
    }
    ~SlowMirror()
    {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // While hold is set, the big file stands still once its first piece is due.
    std::atomic<bool> hold{false};
    std::atomic<bool> big_started{false};

private:
    std::string site_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Answers the next modal message box with the button whose role is wanted and tells its
// title and text; runs while the test waits on the event loop.
struct BoxAnswerer {
    QMessageBox::ButtonRole role;
    QString title, text;
    int seen = 0;
    QTimer timer;

    explicit BoxAnswerer(QMessageBox::ButtonRole r) : role(r)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            ++seen;
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == role || (role == QMessageBox::AcceptRole && box->buttonRole(b) == QMessageBox::YesRole)) {
                    b->click();
                    return;
                }
            box->reject();
        });
        timer.start(10);
    }
};

class LauncherWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        site_ = launcher_test::start_demo_site();
        // Post 101 gets one big further file, which the slow mirror serves.
        const std::string info_path = site_->file_path("101", ".launcher/info.json");
        json info = json::parse(files::read_file(info_path));
        info["files"]["assemblies/101/resourcepacks/big.bin"] = ".launcher/big.bin";
        site_->put_json("101", ".launcher/info.json", info);
        mirror_ = std::make_unique<SlowMirror>(site_->origin());
        test_support::set_env("TARVIK_PRIMARY_ORIGIN", site_->origin());
        test_support::set_env("TARVIK_MIRROR_ORIGIN", mirror_->origin());
        test_support::set_env("TARVIK_API_KEY", site_->api_key());
        minecraft::init();
        auth_window::init();
        window_ = std::make_unique<launcher::LauncherWindow>();
        window_->show();
    }
    void TearDown() override
    {
        // A set-up that failed before the window was made leaves nothing to wait for.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_ || !window_->busy(); }, 60000));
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
    QListWidgetItem* item(const std::string& id) const
    {
        auto* list = child<QListWidget>("assemblies");
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString().toStdString() == id)
                return list->item(i);
        return nullptr;
    }
    // Waits until the operation has ended and its completion ran on the GUI thread.
    bool wait_idle() const
    {
        return QTest::qWaitFor([this] { return !window_->busy() && child<QListWidget>("assemblies")->isEnabled(); },
                               60000);
    }

    test_support::TempWorkDir dir_;
    test_support::FastRetries fast_;
    std::unique_ptr<test_support::DevSite> site_;
    std::unique_ptr<SlowMirror> mirror_;
    std::unique_ptr<launcher::LauncherWindow> window_;
};

void save_screenshot(QWidget* w, const char* name)
{
    if (const char* dir = std::getenv("LAUNCHER_SCREENSHOT_DIR"))
        w->grab().save(QString(dir) + "/" + name);
}

}  // namespace

TEST_F(LauncherWindowTest, InstallFillsTheBarAndMarksTheAssemblyInstalled)
{
    ASSERT_NE(item("101"), nullptr);
    EXPECT_TRUE(item("101")->text().endsWith("не установлена"));
    window_->select("101");
    auto* install = child<QPushButton>("install");
    auto* bar = child<QProgressBar>("progress");
    auto* status = child<QLabel>("status");
    ASSERT_TRUE(install->isEnabled());
    EXPECT_FALSE(child<QPushButton>("play")->isEnabled());

    // The GUI thread keeps turning while the worker installs: count its timer ticks and look
    // at the bar while the big file comes in (several label texts may land between two ticks,
    // so the status line is only sampled).
    int ticks = 0;
    QString mid_format;
    QStringList statuses;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!window_->busy())
            return;
        ++ticks;
        if (statuses.isEmpty() || statuses.back() != status->text())
            statuses << status->text();
        if (mid_format.isEmpty() && bar->value() > 0 && bar->value() < 100 && bar->format().contains(" из 3,0 МБ")) {
            mid_format = bar->format();
            save_screenshot(window_.get(), "launcher-mid-install.png");
        }
    });
    ticker.start(5);

    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_TRUE(window_->busy());  // the click returned while the install runs
    for (const char* name : {"install", "check", "update", "refresh", "play"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(child<QListWidget>("assemblies")->isEnabled());
    ASSERT_TRUE(wait_idle());
    ticker.stop();
    save_screenshot(window_.get(), "launcher-installed.png");

    EXPECT_GT(ticks, 10);
    EXPECT_TRUE(statuses.contains("Загрузка сборки [7/7]...")) << statuses.join(" | ").toStdString();
    // Bytes, percent and speed on the bar while the big file came in.
    EXPECT_TRUE(mid_format.contains(" из 3,0 МБ · ")) << mid_format.toStdString();
    EXPECT_TRUE(mid_format.contains("% · ")) << mid_format.toStdString();
    EXPECT_TRUE(mid_format.endsWith("/с")) << mid_format.toStdString();

    EXPECT_EQ(bar->value(), 100);
    // Ended well: the last file's real size and 100%, no speed left standing.
    EXPECT_EQ(bar->format(), "3,0 МБ · 100%");
    std::cout << "bars after the install: current \"" << bar->format().toStdString() << "\" " << bar->value()
              << "%, overall \"" << child<QProgressBar>("overall")->format().toStdString() << "\" "
              << child<QProgressBar>("overall")->value() << "%\n";
    EXPECT_EQ(status->text(), "Установка завершена!");
    EXPECT_TRUE(item("101")->text().startsWith("Сборка Demo Vanilla 1.20.1  —  установлена")) << item("101")->text().toStdString();
    EXPECT_EQ(window_->selected_id(), "101");
    for (const char* name : {"install", "check", "update", "refresh", "play"})
        EXPECT_TRUE(child<QPushButton>(name)->isEnabled()) << name;
    EXPECT_EQ(fs::file_size("minecraft/assemblies/101/resourcepacks/big.bin"), big_size);
    EXPECT_TRUE(minecraft::read_registry().contains("101"));
}

TEST_F(LauncherWindowTest, ManySmallFilesReachTheBarAtMostAboutThirtyTimesASecond)
{
    // Small further files after the big one: each reports at least once, so an operation of
    // many of them would flood the GUI thread if every file's report reached the bar.
    const std::string info_path = site_->file_path("101", ".launcher/info.json");
    json info = json::parse(files::read_file(info_path));
    for (int i = 0; i < 300; ++i) {
        const std::string remote = ".launcher/small/" + std::to_string(i) + ".bin";
        // The last one has a size of its own, so the bar shows whether its report was the last.
        site_->put_file("101", remote, std::string(i == 299 ? 5000 : 3000, 's'));
        info["files"]["assemblies/101/resourcepacks/small-" + std::to_string(i) + ".bin"] = remote;
    }
    site_->put_json("101", ".launcher/info.json", info);
    window_->select("101");
    auto* bar = child<QProgressBar>("progress");

    const auto started = std::chrono::steady_clock::now();
    QTest::mouseClick(child<QPushButton>("install"), Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(fs::exists("minecraft/assemblies/101/resourcepacks/small-299.bin"));
    const auto bound = elapsed / std::chrono::milliseconds(33) + 3;
    EXPECT_LE(window_->progress_shown(), bound)
        << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    EXPECT_GT(window_->progress_shown(), 0);
    // The bar ends on the last download's final count (compressed on the way, so its
    // announced length says nothing).
    EXPECT_EQ(bar->value(), 100);
    EXPECT_TRUE(bar->format().startsWith("4,9 КБ · ")) << bar->format().toStdString();
}

TEST_F(LauncherWindowTest, AFailedInstallIsToldInAMessageBox)
{
    site_->stop();
    window_->select("102");
    BoxAnswerer answer(QMessageBox::AcceptRole);
    QTest::mouseClick(child<QPushButton>("install"), Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.seen > 0; }, 10000));
    EXPECT_EQ(answer.title, messages::INSTALL_ERROR);
    EXPECT_TRUE(answer.text.startsWith(QString(messages::INSTALL_FAILED) + "\n\n")) << answer.text.toStdString();
    EXPECT_GT(answer.text.size(), (QString(messages::INSTALL_FAILED) + "\n\n").size());
    EXPECT_EQ(child<QLabel>("status")->text(), messages::INSTALL_FAILED);
    EXPECT_TRUE(item("102")->text().endsWith("не установлена"));
    EXPECT_TRUE(child<QPushButton>("install")->isEnabled());
}

TEST_F(LauncherWindowTest, PlayAsksForTheAccountsItNeedsThenRunsTheGame)
{
    TARVIK_POSIX_ONLY("the demo's Java stand-in is a shell script");
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    window_->refresh_list();
    window_->select("101");
    auto* play = child<QPushButton>("play");
    auto* status = child<QLabel>("status");
    const std::string args_file = "minecraft/assemblies/101/java-args.txt";

    // Not signed in: the launcher offers the sign-in window; declined, nothing runs.
    {
        BoxAnswerer decline(QMessageBox::RejectRole);
        QTest::mouseClick(play, Qt::LeftButton);
        ASSERT_TRUE(wait_idle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return decline.seen > 0; }, 10000));
        EXPECT_EQ(decline.title, messages::SIGN_IN_TITLE);
        EXPECT_EQ(status->text(), messages::SIGN_IN_TO_PLAY);
        EXPECT_FALSE(fs::exists(args_file));
    }

    // Signed in without a game account: the game-account window comes first, then the game.
    const json registered = tarvikapi::reg_user("player", "secret-pass");
    ASSERT_TRUE(tarvikapi::is_success(registered)) << registered.dump();
    auth_window::TOKEN = registered.at("token").get<std::string>();
    {
        BoxAnswerer accept(QMessageBox::AcceptRole);
        QTest::mouseClick(play, Qt::LeftButton);
        ASSERT_TRUE(wait_idle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return accept.seen > 0; }, 10000));
        EXPECT_EQ(accept.title, messages::GAME_ACCOUNT);
    }
    auth_window::CreateMinecraftWindow* account = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<auth_window::CreateMinecraftWindow*>(w); c && c->isVisible())
                account = c;
        return account != nullptr;
    }, 10000));
    account->findChild<QLineEdit*>()->setText("Стив");
    QTest::mouseClick(account->findChild<QPushButton*>(), Qt::LeftButton);  // finish starts play again
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(args_file); }, 30000));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status->text(), qs(messages::game_ended("0")));
    EXPECT_EQ(launcher::read_state().nickname, "Стив") << "kept for playing offline";
    const std::string recorded = files::read_file(args_file);
    EXPECT_NE(recorded.find("\nСтив\n"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.substr(0, recorded.find('\n')), fs::canonical("minecraft/assemblies/101").string());
}

TEST_F(LauncherWindowTest, ACrashIsToldWithTheLogOpenAndARunningGameIsStoppedWithAllItStarted)
{
    TARVIK_POSIX_ONLY("the game stand-ins are shell scripts, their processes told by pid");
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    std::ofstream("minecraft/assemblies/101/version.xt") << "99";  // no updates wait
    const json registered = tarvikapi::reg_user("crasher", "secret-pass");
    ASSERT_TRUE(tarvikapi::is_success(registered)) << registered.dump();
    auth_window::TOKEN = registered.at("token").get<std::string>();
    ASSERT_TRUE(tarvikapi::is_success(tarvikapi::create_minecraft(auth_window::TOKEN, "Стив")));
    std::string java;
    for (const auto& entry : fs::directory_iterator("minecraft/java"))
        java = entry.path().string() + "/bin/java";
    launcher_test::write_script(java, "#!/bin/sh\n"
                                      "mkdir -p crash-reports\n"
                                      "echo '---- Minecraft Crash Report ----' > crash-reports/crash-2027-01-01_04.00.00-client.txt\n"
                                      "echo 'java.lang.OutOfMemoryError: Java heap space'\n"
                                      "exit 1\n");
    window_->refresh_list();
    window_->select("101");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->checking(); }, 30000));
    auto* play = child<QPushButton>("play");
    auto* status = child<QLabel>("status");
    auto* overall = child<QProgressBar>("overall");

    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status->text(), qs(messages::game_crashed("1")));
    EXPECT_NE(overall->value(), 100);
    EXPECT_NE(overall->format(), messages::DONE);
    ASSERT_TRUE(window_->log_window()->isVisible());
    const QString log = window_->log_window()->text();
    EXPECT_TRUE(log.contains("java.lang.OutOfMemoryError: Java heap space")) << log.toStdString();
    EXPECT_TRUE(log.endsWith(qs(messages::game_crashed("1")))) << log.toStdString();
    auto* report = child<QPushButton>("crash_report");
    EXPECT_TRUE(report->isVisible());
    // A short button; the whole path in its tool tip, so the status line beside it keeps its room.
    EXPECT_EQ(report->text(), messages::OPEN_CRASH_REPORT);
    EXPECT_EQ(report->toolTip(),
              qs(messages::crash_report("minecraft/assemblies/101/crash-reports/crash-2027-01-01_04.00.00-client.txt")));
    EXPECT_LE(report->width(), window_->width() / 4);
    EXPECT_GE(status->width(), window_->width() / 2);
    save_screenshot(window_.get(), "launcher-crash.png");

    // A game that runs on, with a process of its own: stopped, nothing of it is left.
    launcher_test::write_script(java, "#!/bin/sh\n"
                                      "sleep 300 &\n"
                                      "echo $! > child.pid\n"
                                      "echo $$ > game.pid\n"
                                      "wait\n");
    QTest::mouseClick(play, Qt::LeftButton);
    const std::string dir = "minecraft/assemblies/101/";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(dir + "child.pid") && fs::exists(dir + "game.pid"); }, 30000));
    EXPECT_EQ(window_->game_id(), "101");
    EXPECT_FALSE(report->isVisible());
    EXPECT_EQ(play->text(), messages::STOP_GAME);
    EXPECT_TRUE(play->isEnabled());
    for (const char* name : {"show_log", "settings", "open_folder"})
        EXPECT_TRUE(child<QPushButton>(name)->isEnabled()) << name;
    EXPECT_TRUE(child<QListWidget>("assemblies")->isEnabled());
    for (const char* name : {"install", "check", "update", "refresh", "remove"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name << ": waits for the game";
    // Another assembly's operations do not wait.
    window_->select("102");
    EXPECT_TRUE(child<QPushButton>("install")->isEnabled());
    EXPECT_FALSE(play->isEnabled()) << "one game at a time";
    window_->select("101");
    {
        BoxAnswerer stop(QMessageBox::AcceptRole);
        QTest::mouseClick(play, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return stop.seen > 0; }, 10000));
        EXPECT_EQ(stop.title, messages::STOP_GAME);
        ASSERT_TRUE(wait_idle());
    }
    EXPECT_EQ(status->text(), messages::GAME_STOPPED);
    EXPECT_EQ(play->text(), messages::PLAY);
#ifndef _WIN32
    for (const char* pid_file : {"game.pid", "child.pid"}) {
        const pid_t pid = static_cast<pid_t>(std::stol(files::read_file(dir + pid_file)));
        EXPECT_TRUE(QTest::qWaitFor([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 10000))
            << pid_file << " " << pid << " is still there";
    }
#endif
}

TEST_F(LauncherWindowTest, TheBarsEndWhereTheOperationEndsAndEachOperationSaysItIsDone)
{
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    window_->refresh_list();
    window_->select("101");
    auto* bar = child<QProgressBar>("progress");
    auto* overall = child<QProgressBar>("overall");
    auto* status = child<QLabel>("status");
    QStringList overall_formats;
    QTimer watcher;
    int overall_highest_while_running = 0;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (overall_formats.isEmpty() || overall_formats.back() != overall->format())
            overall_formats << overall->format();
        if (window_->busy())
            overall_highest_while_running = std::max(overall_highest_while_running, overall->value());
    });
    watcher.start(2);

    const struct {
        const char* button;
        const char* last_line;
    } runs[] = {
        {"install", "Установка завершена!"},
        {"check", "Проверка завершена!"},
        {"update", messages::UPDATED},
        {"update", messages::NO_UPDATES},
        {"refresh", messages::REFRESHED},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.last_line);
        overall_formats.clear();
        QTest::mouseClick(child<QPushButton>(run.button), Qt::LeftButton);
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(status->text(), run.last_line);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 100);
        EXPECT_EQ(overall->maximum(), 100);
        EXPECT_EQ(overall->value(), 100);
        EXPECT_EQ(overall->format(), messages::DONE);
        std::cout << run.button << " (" << run.last_line << "): current bar \"" << bar->format().toStdString()
                  << "\" " << bar->value() << "%, overall \"" << overall->format().toStdString() << "\" "
                  << overall->value() << "%\n";
    }
    watcher.stop();
    // The installation's bar went by its seven steps (sampled, so at least the last one seen).
    QTest::mouseClick(child<QPushButton>("install"), Qt::LeftButton);
    overall_formats.clear();
    watcher.start(1);
    ASSERT_TRUE(wait_idle());
    watcher.stop();
    // By its steps, the bytes the operation has received beside them; short of 100 until it ended well.
    const auto last_step = std::find_if(overall_formats.begin(), overall_formats.end(), [](const QString& f) {
        return f.startsWith(qs(messages::step_of("7", "7") + " · ")) && f.endsWith("Б");
    });
    EXPECT_NE(last_step, overall_formats.end()) << overall_formats.join(" | ").toStdString();
    EXPECT_LT(overall_highest_while_running, 100);
    EXPECT_GT(overall_highest_while_running, 0);
    std::cout << "install, overall bar while it ran: highest " << overall_highest_while_running << "%, last \""
              << (last_step != overall_formats.end() ? last_step->toStdString() : "") << "\"\n";
}

TEST_F(LauncherWindowTest, ASiteDownAtStartLeavesTheInstalledAssembliesPlayableOffline)
{
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    site_->stop();
    window_ = std::make_unique<launcher::LauncherWindow>(launcher::connect_site());
    window_->show();
    save_screenshot(window_.get(), "launcher-offline.png");
    EXPECT_FALSE(window_->online());
    auto* status = child<QLabel>("status");
    // Russian, with what to do; the English detail goes to the log window.
    EXPECT_EQ(status->text(), messages::OFFLINE);
    EXPECT_TRUE(window_->log_window()->text().contains("cannot load the assembly catalogue: "));
    auto* list = child<QListWidget>("assemblies");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QString("Сборка Demo Vanilla 1.20.1") + messages::MARK_INSTALLED_OFFLINE);
    window_->select("101");
    auto* reconnect = child<QPushButton>("reconnect");
    EXPECT_TRUE(reconnect->isVisible());
    EXPECT_EQ(reconnect->text(), messages::RECONNECT);
    EXPECT_TRUE(child<QPushButton>("play")->isEnabled());
    for (const char* name : {"install", "check", "update", "refresh"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;

    // No nickname known yet: told, nothing runs.
    const std::string args_file = "minecraft/assemblies/101/java-args.txt";
    {
        BoxAnswerer answer(QMessageBox::AcceptRole);
        QTest::mouseClick(child<QPushButton>("play"), Qt::LeftButton);
        ASSERT_TRUE(wait_idle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.seen > 0; }, 10000));
        EXPECT_EQ(answer.title, messages::PLAY_ERROR);
        EXPECT_FALSE(fs::exists(args_file));
    }
#ifndef _WIN32  // the demo's Java stand-in is a shell script
    // The nickname the last sign-in's auth_user gave: the game runs under it.
    launcher::write_state({"Стив", "101"});
    QTest::mouseClick(child<QPushButton>("play"), Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status->text(), qs(messages::game_ended("0")));
    EXPECT_NE(files::read_file(args_file).find("\nСтив\n"), std::string::npos);
#endif

    // Повторить while the site is still down, then once it is back.
    QTest::mouseClick(reconnect, Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status->text(), messages::OFFLINE);
    EXPECT_FALSE(window_->online());
    site_->start();
    QTest::mouseClick(reconnect, Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(window_->online());
    EXPECT_EQ(status->text(), messages::SITE_BACK);
    EXPECT_FALSE(reconnect->isVisible());
    EXPECT_EQ(list->count(), 3);  // the whole catalogue again
    EXPECT_TRUE(item("101")->text().startsWith("Сборка Demo Vanilla 1.20.1  —  установлена")) << item("101")->text().toStdString();
    EXPECT_EQ(window_->selected_id(), "101");
    EXPECT_TRUE(child<QPushButton>("check")->isEnabled());
}

TEST_F(LauncherWindowTest, ACheckWithTheSiteGoneSaysTheSiteCouldNotBeReached)
{
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    window_->refresh_list();
    window_->select("101");
    site_->stop();
    BoxAnswerer answer(QMessageBox::AcceptRole);
    QTest::mouseClick(child<QPushButton>("check"), Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.seen > 0; }, 10000));
    const QString status = child<QLabel>("status")->text();
    EXPECT_EQ(status.toStdString(), messages::failure_sentence({failures::Kind::unreachable, {}}));
    EXPECT_EQ(answer.title, messages::CHECK_ERROR);
    EXPECT_EQ(answer.text, status);
}

TEST_F(LauncherWindowTest, AccountWindowsClosedWithTheirCrossOpenAgain)
{
    const auto visible_windows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (qobject_cast<auth_window::AuthWindow*>(w) || qobject_cast<auth_window::CreateMinecraftWindow*>(w)))
                ++n;
        return n;
    };
    const auto shown = [&](auto* type_tag) {
        using W = std::remove_pointer_t<decltype(type_tag)>;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<W*>(w) && w->isVisible())
                return qobject_cast<W*>(w);
        return static_cast<W*>(nullptr);
    };
    auto* sign_in = child<QPushButton>("sign_in");
    QTest::mouseClick(sign_in, Qt::LeftButton);
    auto* first = shown(static_cast<auth_window::AuthWindow*>(nullptr));
    ASSERT_NE(first, nullptr);
    first->close();  // the title bar's ✕: hidden, not gone
    EXPECT_EQ(visible_windows(), 0);
    QTest::mouseClick(sign_in, Qt::LeftButton);
    EXPECT_NE(shown(static_cast<auth_window::AuthWindow*>(nullptr)), nullptr);
    EXPECT_EQ(visible_windows(), 1);
    shown(static_cast<auth_window::AuthWindow*>(nullptr))->close();

    auth_window::TOKEN = "some-token";  // signed in: the game account button is enabled
    window_->refresh_list();
    window_->open_game_account();
    auto* account = shown(static_cast<auth_window::CreateMinecraftWindow*>(nullptr));
    ASSERT_NE(account, nullptr);
    account->close();
    window_->open_game_account();
    EXPECT_NE(shown(static_cast<auth_window::CreateMinecraftWindow*>(nullptr)), nullptr);
    EXPECT_EQ(visible_windows(), 1);
    auth_window::TOKEN.clear();
}

TEST_F(LauncherWindowTest, ClosingDuringAnInstallLeavesNoStagingFiles)
{
    window_->select("101");
    auto* status = child<QLabel>("status");
    mirror_->hold = true;
    QTest::mouseClick(child<QPushButton>("install"), Qt::LeftButton);
    // The big further file stands still: the installation is in its closing part.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirror_->big_started.load(); }, 30000)) << status->text().toStdString();
    ASSERT_TRUE(fs::exists("temp/assemble.zip"));
    ASSERT_TRUE(window_->busy());
    window_->abandon();
    EXPECT_FALSE(fs::exists("temp"));
    mirror_->hold = false;
}

TEST_F(LauncherWindowTest, CancelStopsTheInstallMidDownloadAndTheWindowIsUsableAgain)
{
    window_->select("101");
    auto* status = child<QLabel>("status");
    auto* cancel = child<QPushButton>("cancel");
    EXPECT_EQ(cancel->text(), messages::CANCEL);
    EXPECT_FALSE(cancel->isEnabled());  // nothing runs
    mirror_->hold = true;
    QTest::mouseClick(child<QPushButton>("install"), Qt::LeftButton);
    // The big further file stands still halfway: its transfer is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirror_->big_started.load(); }, 30000)) << status->text().toStdString();
    EXPECT_TRUE(cancel->isEnabled());
    // Nothing moves: the speed says so within a few seconds, with no new report to show it;
    // the operation's bar stays short of its end.
    auto* bar = child<QProgressBar>("progress");
    auto* overall = child<QProgressBar>("overall");
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->format().endsWith(QString(" · ") + messages::NO_SPEED); }, 10000))
        << bar->format().toStdString();
    EXPECT_LT(overall->value(), 100);
    EXPECT_TRUE(overall->format().startsWith(qs(messages::step_of("7", "7")))) << overall->format().toStdString();
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(cancel->isEnabled());  // once is enough
    ASSERT_TRUE(wait_idle());
    mirror_->hold = false;

    EXPECT_EQ(status->text(), messages::INSTALL_CANCELLED);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no failure box for the player's own choice
    EXPECT_EQ(child<QProgressBar>("progress")->value(), 0);
    EXPECT_EQ(item("101")->text(), QString("Сборка Demo Vanilla 1.20.1") + messages::MARK_NOT_INSTALLED);
    EXPECT_FALSE(minecraft::read_registry().contains("101"));
    // Nothing half-written where the file belongs, nor beside it, and no staging files.
    const fs::path packs = "minecraft/assemblies/101/resourcepacks";
    EXPECT_FALSE(fs::exists(packs / "big.bin"));
    if (fs::exists(packs)) {
        EXPECT_TRUE(fs::is_empty(packs));
    }
    EXPECT_FALSE(fs::exists("temp"));
    // What was complete before the cancel stays in place.
    EXPECT_TRUE(fs::exists("minecraft/assemblies/101"));
    EXPECT_TRUE(fs::exists("minecraft/versions"));

    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(child<QPushButton>("install")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("play")->isEnabled());  // still not installed
    // Usable again: the same install now runs to its end.
    QTest::mouseClick(child<QPushButton>("install"), Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status->text(), "Установка завершена!");
    EXPECT_EQ(fs::file_size(packs / "big.bin"), big_size);
    EXPECT_TRUE(minecraft::read_registry().contains("101"));
}

TEST_F(LauncherWindowTest, TheSelectionAndThePlayedNicknameAreKeptForTheNextRun)
{
    window_->select("102");
    EXPECT_EQ(launcher::read_state().selected, "102");
    EXPECT_EQ(files::read_file("launcher-state.json"), "{\"nickname\": \"\", \"selected\": \"102\"}");
    window_ = std::make_unique<launcher::LauncherWindow>();
    EXPECT_EQ(window_->selected_id(), "102");
    // The remembered assembly is told as selected, not "Выберите сборку".
    EXPECT_EQ(child<QLabel>("status")->text(), qs(messages::selected_not_installed("Сборка Demo Forge 1.20.1")));
}

TEST_F(LauncherWindowTest, TheStatusLineAndTheDescriptionFollowTheSelection)
{
    auto* status = child<QLabel>("status");
    auto* description = child<QPlainTextEdit>("description");
    EXPECT_EQ(status->text(), messages::CHOOSE_ASSEMBLY);
    EXPECT_EQ(description->toPlainText(), "");
    // Beside the list, at its height.
    auto* list = child<QListWidget>("assemblies");
    EXPECT_GE(description->geometry().left(), list->geometry().right());
    EXPECT_EQ(description->geometry().top(), list->geometry().top());

    window_->select("101");
    EXPECT_EQ(status->text(), qs(messages::selected_not_installed("Сборка Demo Vanilla 1.20.1")));
    EXPECT_EQ(description->toPlainText(), "Демонстрационная сборка без модлоадера: чистая игра 1.20.1.\n"
                                          "Нажмите «Установить», затем «Играть».");
    window_->select("102");
    EXPECT_EQ(status->text(), qs(messages::selected_not_installed("Сборка Demo Forge 1.20.1")));
    EXPECT_TRUE(description->toPlainText().startsWith("Демонстрационная сборка с Forge"))
        << description->toPlainText().toStdString();

    // Installed, then read again: the operation's own last line stays until the player chooses.
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    window_->refresh_list();
    EXPECT_EQ(status->text(), qs(messages::selected_not_installed("Сборка Demo Forge 1.20.1")));
    window_->select("101");
    EXPECT_EQ(status->text(), qs(messages::selected_installed("Сборка Demo Vanilla 1.20.1")));

    // The site's texts as plain, inert text; a description that is no text is none.
    json posts = minecraft::getVersions();
    posts["101"]["title"] = "<b>Жирная</b>\x1b[2J";
    posts["101"]["description"] = "<i>первая</i>\r\nвторая\x1b]0;title\x07\rтретья";
    posts["102"]["description"] = 42;
    minecraft::set_catalogue(posts);
    window_->refresh_list();
    window_->select("102");
    EXPECT_EQ(description->toPlainText(), messages::NO_DESCRIPTION);
    window_->select("101");
    EXPECT_EQ(description->toPlainText(), "<i>первая</i>\nвторая?]0;title?\nтретья");
    EXPECT_EQ(status->text(), qs(messages::selected_installed("<b>Жирная</b>?[2J")));
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
}

// Takes the addresses the desktop would open, in place of the file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(LauncherWindowTest, OpenFolderAndRemoveReachOnlyTheAssemblysDirectory)
{
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    minecraft::install_version("102", {}, [](bool) {}, [](const std::string&) {});
    window_->refresh_list();
    window_->select("101");
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QTest::mouseClick(child<QPushButton>("open_folder"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QDir::current().absoluteFilePath("minecraft/assemblies/101"))});

    auto* remove = child<QPushButton>("remove");
    ASSERT_TRUE(remove->isEnabled());
    const auto registry_ids = [] {
        std::vector<std::string> ids;
        const json registry = minecraft::read_registry();
        for (const auto& [id, entry] : registry.items())
            ids.push_back(id);
        return ids;
    };

    {  // Declined: nothing changes.
        BoxAnswerer decline(QMessageBox::RejectRole);
        QTest::mouseClick(remove, Qt::LeftButton);
        ASSERT_EQ(decline.seen, 1);
        EXPECT_EQ(decline.title, messages::REMOVE_TITLE);
        EXPECT_TRUE(decline.text.startsWith("Удалить сборку «Сборка Demo Vanilla 1.20.1»?\n\nЕё каталог "
                                            "minecraft/assemblies/101 будет удалён"))
            << decline.text.toStdString();
        EXPECT_FALSE(window_->busy());
        EXPECT_TRUE(fs::is_directory("minecraft/assemblies/101"));
        EXPECT_EQ(registry_ids(), (std::vector<std::string>{"101", "102"}));
    }
    {
        BoxAnswerer accept(QMessageBox::DestructiveRole);
        QTest::mouseClick(remove, Qt::LeftButton);
        ASSERT_TRUE(wait_idle());
    }
    EXPECT_EQ(child<QLabel>("status")->text(), qs(messages::removed_window("Сборка Demo Vanilla 1.20.1")));
    EXPECT_FALSE(fs::exists("minecraft/assemblies/101"));
    EXPECT_TRUE(fs::is_directory("minecraft/assemblies/102"));
    EXPECT_EQ(registry_ids(), (std::vector<std::string>{"102"}));
    EXPECT_TRUE(fs::exists("minecraft/versions/demo-1.20.1/version.json"));  // shared with others
    EXPECT_EQ(item("101")->text(), QString("Сборка Demo Vanilla 1.20.1") + messages::MARK_NOT_INSTALLED);
    EXPECT_EQ(window_->selected_id(), "101");
    for (const char* name : {"remove", "play", "check", "open_folder"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;

    // An id that is no plain name, offered by the site and registered by hand: refused before
    // anything is touched.
    json catalogue = minecraft::getVersions();
    catalogue["../versions"] = {{"title", "Чужая"}};
    minecraft::set_catalogue(catalogue);
    json registry = minecraft::read_registry();
    registry["../versions"] = {{"title", "Чужая"}, {"version", "demo-1.20.1"}, {"loader", "vanilla"}};
    minecraft::write_registry(registry);
    window_->refresh_list();
    window_->select("../versions");
    ASSERT_EQ(window_->selected_id(), "../versions");
    ASSERT_TRUE(remove->isEnabled());
    BoxAnswerer refused(QMessageBox::AcceptRole);
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_EQ(refused.seen, 1);
    EXPECT_EQ(refused.title, messages::REMOVE_ERROR);
    EXPECT_EQ(refused.text, "Недопустимый путь: ../versions");
    EXPECT_TRUE(fs::exists("minecraft/versions/demo-1.20.1/version.json"));
    EXPECT_TRUE(minecraft::read_registry().contains("../versions"));
}

TEST_F(LauncherWindowTest, KeyboardAndDoubleClickReachTheActions)
{
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    window_ = std::make_unique<launcher::LauncherWindow>();
    window_->show();
    QApplication::setActiveWindow(window_.get());
    auto* list = child<QListWidget>("assemblies");
    auto* status = child<QLabel>("status");
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    EXPECT_TRUE(list->selectedItems().isEmpty());

    // The first Tab: the list, with a row selected.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(window_->selected_id(), "101");
    EXPECT_TRUE(child<QPushButton>("play")->isEnabled());
    // Onward, down the window: Установить next (the offline button is hidden).
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), child<QPushButton>("install"))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "no focus");

    // Enter on a row does its default action: Играть on the installed one (its updates are
    // asked about first, played without them here, then the account).
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->checking(); }, 30000));
        BoxAnswerer decline(QMessageBox::DestructiveRole);
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return decline.seen > 1; }, 20000)) << status->text().toStdString();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(decline.title, messages::SIGN_IN_TITLE);
    }

    // Enter on the focused button runs it: Проверить on the installed assembly.
    auto* check = child<QPushButton>("check");
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(check, Qt::Key_Return);
    EXPECT_TRUE(window_->busy());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status->text(), "Проверка завершена!");

    // A double-click plays an installed assembly (here: asks for the account first) and
    // installs one that is not. As a mouse sends it: press and release, then the double-click.
    const auto double_click = [&](const char* id) {
        const QPoint at = list->visualItemRect(item(id)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    };
    {
        // Its updates wait: asked first (played without them here), then the account.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->checking(); }, 30000));
        BoxAnswerer decline(QMessageBox::DestructiveRole);
        double_click("101");
        ASSERT_TRUE(QTest::qWaitFor([&] { return decline.seen > 1; }, 20000)) << status->text().toStdString();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(decline.title, messages::SIGN_IN_TITLE);
    }
    double_click("102");
    EXPECT_EQ(window_->selected_id(), "102");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(status->text(), "Установка завершена!");
    EXPECT_TRUE(minecraft::read_registry().contains("102"));
}

TEST_F(LauncherWindowTest, TheAccountShowsItsNicknameAndSignsOut)
{
    const json registered = tarvikapi::reg_user("player", "secret-pass");
    ASSERT_TRUE(tarvikapi::is_success(registered)) << registered.dump();
    const std::string token = registered.at("token").get<std::string>();
    files::write_file_atomic("token.xt", token, true);
    auth_window::TOKEN = token;

    // Signed in without a game account: it can be created.
    window_ = std::make_unique<launcher::LauncherWindow>();
    window_->show();
    auto* account = child<QLabel>("account");
    auto* game_account = child<QPushButton>("game_account");
    auto* sign_out = child<QPushButton>("sign_out");
    EXPECT_EQ(account->text(), messages::SIGNED_IN);
    EXPECT_TRUE(game_account->isEnabled());
    EXPECT_TRUE(sign_out->isVisible());

    // The account windows open over the launcher's middle.
    window_->open_game_account();
    QWidget* opened = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<auth_window::CreateMinecraftWindow*>(w) && w->isVisible())
            opened = w;
    ASSERT_NE(opened, nullptr);
    // The whole window, its frame included where a window manager gives it one.
    EXPECT_LE((opened->frameGeometry().center() - window_->frameGeometry().center()).manhattanLength(), 4)
        << opened->frameGeometry().x() << "," << opened->frameGeometry().y() << " over " << window_->frameGeometry().x()
        << "," << window_->frameGeometry().y();
    opened->findChild<QLineEdit*>()->setText("Стив");
    QTest::mouseClick(opened->findChild<QPushButton*>(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->text() == qs(messages::signed_in_as("Стив")); }, 20000)) << account->text().toStdString();
    EXPECT_FALSE(game_account->isEnabled()) << "one game account per account";
    EXPECT_EQ(launcher::read_state().nickname, "Стив");

    // A new run knows the nickname from the site.
    window_ = std::make_unique<launcher::LauncherWindow>();
    window_->show();
    account = child<QLabel>("account");
    game_account = child<QPushButton>("game_account");
    sign_out = child<QPushButton>("sign_out");
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->text() == qs(messages::signed_in_as("Стив")); }, 20000)) << account->text().toStdString();
    EXPECT_FALSE(game_account->isEnabled());

    QTest::mouseClick(sign_out, Qt::LeftButton);
    EXPECT_FALSE(fs::exists("token.xt"));
    EXPECT_EQ(auth_window::TOKEN, "");
    EXPECT_EQ(account->text(), messages::NOT_SIGNED_IN);
    EXPECT_EQ(child<QPushButton>("sign_in")->text(), messages::SIGN_IN);
    EXPECT_FALSE(sign_out->isVisible());
    EXPECT_FALSE(game_account->isEnabled());
    EXPECT_EQ(launcher::read_state().nickname, "") << "no playing offline under the signed-out name";
    EXPECT_EQ(child<QLabel>("status")->text(), messages::SIGNED_OUT);
}

TEST_F(LauncherWindowTest, InstalledAssembliesShowTheirSizeAndPendingUpdates)
{
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    window_->refresh_list();
    window_->select("101");
    auto* details = child<QLabel>("details");
    // The demo's update sets wait for a fresh installation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->checking() && details->text().contains("есть обновления"); }, 20000))
        << details->text().toStdString();
    EXPECT_TRUE(item("101")->text().endsWith(QString(messages::MARK_INSTALLED) + messages::MARK_PENDING)) << item("101")->text().toStdString();
    EXPECT_TRUE(item("102")->text().endsWith("не установлена"));
    const QString size = details->text().section("  ·  ", 0, 0);
    EXPECT_TRUE(size.startsWith("Размер на диске: ") && size.contains(" МБ")) << size.toStdString();

    QTest::mouseClick(child<QPushButton>("update"), Qt::LeftButton);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->checking() && details->text().endsWith(messages::UPDATES_NONE); }, 20000))
        << details->text().toStdString();
    EXPECT_EQ(item("101")->text(), QString("Сборка Demo Vanilla 1.20.1") + messages::MARK_INSTALLED);

    // Offline: the size, and no word of updates that cannot be checked.
    site_->stop();
    window_ = std::make_unique<launcher::LauncherWindow>(launcher::connect_site());
    window_->select("101");
    details = child<QLabel>("details");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->checking() && !details->text().contains("считается"); }, 20000));
    EXPECT_TRUE(details->text().endsWith(messages::UPDATES_OFFLINE)) << details->text().toStdString();
    EXPECT_TRUE(details->text().startsWith("Размер на диске: ")) << details->text().toStdString();
}

// WCAG 2 contrast of a button's text against its background, from the sheets the window's
// buttons and message boxes carry, in every state they style.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

std::optional<Rgb> colour_of(std::string value, const Rgb& under)
{
    value = QString::fromStdString(value).trimmed().toLower().toStdString();
    if (value == "white")
        return Rgb{255, 255, 255};
    if (value == "black")
        return Rgb{0, 0, 0};
    if (value == "transparent")
        return under;
    if (value.size() == 4 && value[0] == '#') {
        const auto digit = [&](int i) { return std::stoi(std::string(2, value[i]), nullptr, 16) * 1.0; };
        return Rgb{digit(1), digit(2), digit(3)};
    }
    if (value.size() == 7 && value[0] == '#')
        return Rgb{std::stoi(value.substr(1, 2), nullptr, 16) * 1.0, std::stoi(value.substr(3, 2), nullptr, 16) * 1.0,
                   std::stoi(value.substr(5, 2), nullptr, 16) * 1.0};
    const QRegularExpression rgb(R"(^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$)");
    const auto m = rgb.match(QString::fromStdString(value));
    if (!m.hasMatch())
        return std::nullopt;
    const double alpha = m.captured(4).isEmpty() ? 1.0 : m.captured(4).toDouble();
    const auto mix = [&](int i, double below) { return m.captured(i).toDouble() * alpha + below * (1 - alpha); };
    return Rgb{mix(1, under.r), mix(2, under.g), mix(3, under.b)};
}

double luminance(const Rgb& c)
{
    const auto channel = [](double v) {
        v /= 255;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(const Rgb& a, const Rgb& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// selector -> property -> value, for every rule of a sheet.
std::map<std::string, std::map<std::string, std::string>> rules_of(const QString& sheet)
{
    std::map<std::string, std::map<std::string, std::string>> rules;
    const QRegularExpression rule(R"(([^{}]+)\{([^}]*)\})");
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        for (const QString& selector : m.captured(1).split(',')) {
            auto& props = rules[selector.simplified().toStdString()];
            for (const QString& decl : m.captured(2).split(';')) {
                const qsizetype colon = decl.indexOf(':');
                if (colon > 0)
                    props[decl.left(colon).trimmed().toStdString()] = decl.mid(colon + 1).trimmed().toStdString();
            }
        }
    }
    return rules;
}

TEST_F(LauncherWindowTest, EveryButtonTextStandsOutFromItsBackground)
{
    const auto window_rules = rules_of(window_->styleSheet());
    const Rgb window_bg = *colour_of(window_rules.at("QWidget").at("background-color"), {});
    const Rgb window_fg = *colour_of(window_rules.at("QWidget").at("color"), window_bg);
    // Each button style of the window: its sheet and the selector its rules begin with.
    std::map<std::pair<QString, std::string>, QString> styles;  // (sheet, selector) -> the buttons
    styles[{window_->styleSheet(), "QMessageBox QPushButton"}] = "message boxes";
    for (QPushButton* b : window_->findChildren<QPushButton*>()) {
        ASSERT_FALSE(b->styleSheet().isEmpty()) << b->objectName().toStdString();
        QString& names = styles[{b->styleSheet(), "QPushButton"}];
        names += (names.isEmpty() ? "" : ", ") + b->objectName();
    }
    std::cout << "| button | state | text | background | contrast |\n|---|---|---|---|---|\n";
    for (const auto& [style, name] : styles) {
        const auto rules = rules_of(style.first);
        const auto find = [&](const std::string& selector, const char* property) -> std::optional<std::string> {
            const auto r = rules.find(selector);
            if (r == rules.end() || !r->second.count(property))
                return std::nullopt;
            return r->second.at(property);
        };
        for (const char* state : {"", ":hover", ":pressed", ":focus", ":disabled"}) {
            const std::string base = style.second, selector = base + state;
            const auto bg_text = find(selector, "background-color") ? find(selector, "background-color")
                                                                    : find(base, "background-color");
            const Rgb bg = bg_text ? *colour_of(*bg_text, window_bg) : window_bg;
            const auto fg_text = find(selector, "color") ? find(selector, "color") : find(base, "color");
            const Rgb fg = fg_text ? *colour_of(*fg_text, bg) : window_fg;
            const double ratio = contrast(fg, bg);
            std::cout << "| " << name.toStdString() << " | " << (*state ? state + 1 : "normal") << " | "
                      << fg_text.value_or("inherited") << " | " << bg_text.value_or("window") << " | "
                      << QString::number(ratio, 'f', 2).toStdString() << ":1 |\n";
            EXPECT_GE(ratio, 4.5) << name.toStdString() << state;
        }
    }
    // Играть is the main action: larger than the others and in a colour of its own.
    auto* play = child<QPushButton>("play");
    auto* install = child<QPushButton>("install");
    EXPECT_GT(play->sizeHint().height(), install->sizeHint().height());
    EXPECT_GT(play->font().pointSizeF() > 0 ? play->font().pointSizeF() : play->font().pixelSize(),
              install->font().pointSizeF() > 0 ? install->font().pointSizeF() : install->font().pixelSize());
    EXPECT_NE(rules_of(play->styleSheet()).at("QPushButton").at("background-color"),
              rules_of(install->styleSheet()).at("QPushButton").at("background-color"));
}

TEST_F(LauncherWindowTest, NothingIsCutAtTheMinimumSizeAndTheWindowHasItsIcon)
{
    minecraft::install_version("101", {}, [](bool) {}, [](const std::string&) {});
    auth_window::TOKEN = "some-token";  // every button of the header shown
    window_ = std::make_unique<launcher::LauncherWindow>();
    window_->show();
    window_->select("101");
    window_->resize(1, 1);
    QApplication::processEvents();
    const QSize minimum = window_->size();
    std::cout << "minimum size: " << minimum.width() << " x " << minimum.height() << "\n";
    EXPECT_EQ(minimum, window_->minimumSize());
    EXPECT_GE(minimum.width(), 600);
    EXPECT_LE(minimum.width(), 1000) << "fits a small laptop screen";
    EXPECT_LE(minimum.height(), 760);
    save_screenshot(window_.get(), "launcher-minimum.png");
    for (QWidget* w : window_->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->parentWidget() != window_.get() || w->objectName().isEmpty())
            continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(window_->rect().contains(w->geometry())) << "outside the window";
        if (qobject_cast<QPushButton*>(w)) {
            EXPECT_GE(w->width(), w->sizeHint().width());
            EXPECT_GE(w->height(), w->sizeHint().height());
        } else {
            EXPECT_GE(w->width(), w->minimumSizeHint().width());
            EXPECT_GE(w->height(), w->minimumSizeHint().height());
        }
    }
    EXPECT_GE(child<QListWidget>("assemblies")->height(), 80);  // its rows scroll, and the page around it
    EXPECT_FALSE(QIcon(":/icons/logo.png").isNull());
    EXPECT_FALSE(window_->windowIcon().isNull());
    auth_window::TOKEN.clear();
}

// The log window alone, over a stand-in for the launcher: lines from another thread with
// their times, errors in a colour that stands out, search, Копировать, Сохранить, and where
// it opens.
TEST(LogWindow, LinesCarryTheirTimeErrorsStandOutAndTheLogCanBeSearchedCopiedAndSaved)
{
    test_support::TempWorkDir dir;
    // Off the screen's centre, so that centred over it is not centred on the screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget launcher_stand_in;
    launcher_stand_in.setGeometry(available.left() + 120, available.top() + 100, 440, 360);
    launcher_stand_in.show();
    launcher::LogWindow log(&launcher_stand_in);
    log.resize(480, 300);
    std::thread([feed = log.feed()] {
        feed->push("Установка сборки...");
        feed->push("Ошибка зарузки! Попытка 1");
        feed->push("err: java.lang.IllegalStateException\tat Main");
        feed->push("первая\r\nвторая\x1b[31m");
    }).join();
    log.append("Не удалось установить сборку.", launcher::LineKind::error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.text().endsWith("Не удалось установить сборку."); }, 10000))
        << log.text().toStdString();
    const QStringList lines = log.text().split('\n');
    EXPECT_EQ(lines, (QStringList{"Установка сборки...", "Ошибка зарузки! Попытка 1",
                                  "err: java.lang.IllegalStateException\tat Main", "первая", "вторая?[31m",
                                  "Не удалось установить сборку."}));
    const QStringList shown = log.shown_text().split('\n');
    ASSERT_EQ(shown.size(), lines.size());
    const QRegularExpression time(R"(^\d\d:\d\d:\d\d  )");
    for (int i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(time.match(shown[i]).hasMatch()) << shown[i].toStdString();
        EXPECT_EQ(shown[i].mid(10), lines[i]);
    }
    const std::vector<bool> errors = {false, true, true, false, false, true};
    for (int i = 0; i < static_cast<int>(errors.size()); ++i)
        EXPECT_EQ(log.is_error(i), errors[static_cast<std::size_t>(i)]) << lines[i].toStdString();
    const auto rgb = [](unsigned v) { return Rgb{(v >> 16) * 1.0, ((v >> 8) & 0xFF) * 1.0, (v & 0xFF) * 1.0}; };
    const Rgb background = rgb(launcher::LogWindow::BACKGROUND);
    for (unsigned colour : {launcher::LogWindow::TEXT_COLOUR, launcher::LogWindow::TIME_COLOUR,
                            launcher::LogWindow::ERROR_COLOUR})
        EXPECT_GE(contrast(rgb(colour), background), 4.5) << std::hex << colour;
    EXPECT_NE(launcher::LogWindow::ERROR_COLOUR, launcher::LogWindow::TEXT_COLOUR);

    // Search: every match counted (case aside), Enter goes round them.
    auto* search = log.findChild<QLineEdit*>("log_search");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), messages::SEARCH_PLACEHOLDER);
    search->setText("ОШИБКА");
    EXPECT_EQ(log.findChild<QLabel*>("log_found")->text(), qs(messages::found_count("1")));
    search->setText("сборк");
    EXPECT_EQ(log.findChild<QLabel*>("log_found")->text(), qs(messages::found_count("2")));
    auto* view = log.findChild<QPlainTextEdit*>("log");
    EXPECT_TRUE(log.find_next());
    EXPECT_EQ(view->textCursor().blockNumber(), 5);
    EXPECT_TRUE(log.find_next());
    EXPECT_EQ(view->textCursor().blockNumber(), 0) << "round to the first";
    search->setText("нет такого");
    EXPECT_EQ(log.findChild<QLabel*>("log_found")->text(), messages::NOT_FOUND);
    EXPECT_FALSE(log.find_next());
    search->clear();

    // Копировать: everything when nothing is selected, else the selection.
    auto* copy = log.findChild<QPushButton*>("copy_log");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), messages::COPY);
    view->moveCursor(QTextCursor::Start);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), log.shown_text());
    view->moveCursor(QTextCursor::Start);
    view->moveCursor(QTextCursor::Down, QTextCursor::KeepAnchor);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown[0] + "\n");

    // Сохранить: the lines as shown, in UTF-8; a folder that is not there is told, not hidden.
    auto* save = log.findChild<QPushButton*>("save_log");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), messages::SAVE);
    ASSERT_TRUE(log.save_to("журнал.txt"));
    EXPECT_EQ(files::read_file("журнал.txt"), log.shown_text().toStdString() + "\n");
    QString why;
    EXPECT_FALSE(log.save_to("нет/такой/папки/журнал.txt", &why));
    EXPECT_FALSE(why.isEmpty());

    // Opens centred over the launcher, whole on the screen.
    log.present();
    QApplication::processEvents();
    const QPoint off = log.frameGeometry().center() - launcher_stand_in.frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 4) << off.x() << "," << off.y();
    EXPECT_NE(log.frameGeometry().center(), available.center());
    EXPECT_TRUE(available.contains(log.frameGeometry()));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "window_test.moc"
