// UpdateWindow in-process (offscreen): its build, the queued calls, the release, and the
// start-up steps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "failures.h"
#include "launcher_files.h"
#include "messages.h"
#include "process.h"
#include "startup.h"
#include "tarvikapi/config.h"
#include "support/socket_server.h"
#include "support/update_site.h"
#include "update_window.h"
#include "updater_messages.h"

using namespace update_test;

namespace msg = updater::messages;

namespace {

// windows.h (through the socket headers) declares a function UpdateWindow, which hides the
// window's class of that name; in here the name means the class.
using UpdateWindow = class ::UpdateWindow;

// The platform the tests run on and the name of a launcher program there.
#ifdef _WIN32
constexpr const char* own_os = "windows";
const std::string run_program = "run.exe";
#else
constexpr const char* own_os = "linux";
const std::string run_program = "run";
#endif

void put_picture(const std::string& path, int width, int height)
{
    fs::create_directories(fs::path(path).parent_path());
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::darkYellow);
    ASSERT_TRUE(pixmap.save(QString::fromStdString(path), "PNG"));
}

// Runs the event loop until done() holds, at most ms; answers done().
bool wait_until(const std::function<bool()>& done, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Runs what is posted so far (queued calls, layout requests, deferred deletes).
void run_posted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Redirects standard error into a file meanwhile.
class CaptureStderr {
public:
    CaptureStderr() : path_("stderr-capture.txt")
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
#ifdef _WIN32
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);  // "\n" as written
#else
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
        ::dup2(fd, 2);
        ::close(fd);
    }
    std::string finish()
    {
        std::cerr.flush();
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        return read_file(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

class WindowTest : public ::testing::Test {
protected:
    test_support::TempWorkDir work;
};

TEST_F(WindowTest, IsBuiltAsTabled)
{
    put_picture("icons/logo.png", 32, 32);
    put_picture("icons/hat.png", 340, 170);
    UpdateWindow w(UpdateWindow::Procedure{});
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8(msg::WINDOW_TITLE));
    EXPECT_EQ(w.minimumSize(), QSize(300, 440));
    EXPECT_EQ(w.maximumSize(), QSize(300, 440));
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(w.centralWidget(), w.central_widget);
    EXPECT_EQ(w.central_widget->layout(), w.main_layout);
    EXPECT_EQ(w.main_layout->contentsMargins(), QMargins(30, 30, 30, 30));
    EXPECT_EQ(w.main_layout->spacing(), 20);

    ASSERT_EQ(w.main_layout->count(), 7);
    EXPECT_EQ(w.main_layout->itemAt(0)->widget(), w.image);
    EXPECT_EQ(w.main_layout->itemAt(2)->widget(), w.text);
    EXPECT_EQ(w.main_layout->itemAt(4)->widget(), w.progressBar);
    EXPECT_EQ(w.main_layout->itemAt(6)->widget(), w.buttons);
    for (int i : {1, 3}) {
        QSpacerItem* space = w.main_layout->itemAt(i)->spacerItem();
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space->sizeHint().height(), 10);
        EXPECT_EQ(space->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }

    EXPECT_EQ(w.image->pixmap().size(), QSize(170, 85));
    EXPECT_EQ(w.image->alignment(), Qt::AlignCenter);
    // Nothing recorded of an earlier run: the first run's line.
    EXPECT_EQ(w.text->text(), QString::fromUtf8(msg::FIRST_RUN));
    EXPECT_EQ(w.text->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w.text->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.text->styleSheet(), QStringLiteral("font-size: 14px; color: #DDD;"));
    EXPECT_EQ(w.progressBar->minimum(), 0);
    EXPECT_EQ(w.progressBar->maximum(), 100);
    EXPECT_EQ(w.progressBar->value(), 0);

    // Laid out: between neighbouring widgets the spacing and the fixed space add up.
    w.show();
    run_posted();
    EXPECT_EQ(w.size(), QSize(300, 440));
    EXPECT_EQ(w.image->geometry().left(), 30);
    EXPECT_EQ(w.image->geometry().top(), 30);
    EXPECT_EQ(w.text->geometry().top() - w.image->geometry().bottom() - 1, 20 + 10);
    EXPECT_EQ(w.progressBar->geometry().top() - w.text->geometry().bottom() - 1, 20 + 10);
    EXPECT_EQ(w.central_widget->height() - w.buttons->geometry().bottom() - 1, 30);
    // From the first second Отмена; nothing saved to start without updating.
    EXPECT_TRUE(w.cancelButton->isVisible());
    EXPECT_EQ(w.cancelButton->text(), QString::fromUtf8(msg::CANCEL));
    EXPECT_FALSE(w.startNowButton->isVisible());
    EXPECT_FALSE(w.retryButton->isVisible());
    EXPECT_FALSE(w.startButton->isVisible());

    // A folder that has run before starts with the Part's line.
    write_file("ver.xt", "3");
    UpdateWindow again(UpdateWindow::Procedure{});
    EXPECT_EQ(again.text->text(), QString::fromUtf8(msg::CHECKING_FILES));
}

TEST_F(WindowTest, PictureIsScaledIntoTheSquareAndTheBuiltInOneStandsInForAMissingOne)
{
    put_picture("icons/hat.png", 85, 85);
    {
        UpdateWindow w(UpdateWindow::Procedure{});
        EXPECT_EQ(w.image->pixmap().size(), QSize(170, 170));
        EXPECT_EQ(w.image->pixmap().toImage().pixelColor(85, 85), QColor(Qt::darkYellow)) << "the folder's own wins";
    }
    fs::remove("icons/hat.png");
    UpdateWindow w(UpdateWindow::Procedure{});
    QPixmap built_in(QStringLiteral(":/icons/hat.png"));
    ASSERT_FALSE(built_in.isNull());
    EXPECT_FALSE(w.image->pixmap().isNull());
    EXPECT_EQ(w.image->pixmap().size(), built_in.size().scaled(170, 170, Qt::KeepAspectRatio));
    EXPECT_EQ(w.image->alignment(), Qt::AlignCenter);
    EXPECT_FALSE(w.windowIcon().isNull());
}

TEST_F(WindowTest, QueuedCallsFromAnotherThreadArriveInOrder)
{
    write_file("ver.xt", "1");
    UpdateWindow w(UpdateWindow::Procedure{});
    std::thread worker([&] {
        w.update_progress(1, 8);
        w.update_label("<b>Файл a.txt не найден...</b>");
        w.update_progress(5, 0);   // no total: ignored
        w.update_progress(900, 1);  // beyond the range: the bar keeps its value
        for (int i = 0; i < 200; ++i)
            w.update_label("line " + std::to_string(i));
        w.update_progress(3, 8);
    });
    worker.join();
    EXPECT_EQ(w.text->text(), QString::fromUtf8(msg::CHECKING_FILES));  // nothing done off the GUI thread
    // The bar's last value may wait for the pacing timer.
    EXPECT_TRUE(wait_until([&] { return w.text->text() == QStringLiteral("line 199") && w.progressBar->value() == 38; }));
    EXPECT_EQ(w.text->text(), QStringLiteral("line 199"));
    EXPECT_EQ(w.progressBar->value(), 38);

    w.update_label("<b>bold?</b>");
    w.update_progress(1, 8);
    EXPECT_TRUE(wait_until([&] { return w.text->text() == QStringLiteral("<b>bold?</b>") && w.progressBar->value() == 12; }));
    EXPECT_EQ(w.text->text(), QStringLiteral("<b>bold?</b>"));  // shown as it is, never as rich text
    EXPECT_EQ(w.text->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.progressBar->value(), 12);
}

// A worker reporting every piece of many downloads: the bar changes at most about 30 times a
// second, and it ends on the last value reported.
TEST_F(WindowTest, ProgressReachesTheBarAtMostThirtyTimesASecondAndEndsOnTheLatest)
{
    UpdateWindow w(UpdateWindow::Procedure{});
    int changes = 0;
    QObject::connect(w.progressBar, &QProgressBar::valueChanged, [&](int) { ++changes; });
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        // 300 files of 40 pieces each, as fast as the worker can report them.
        for (int file = 0; file < 300; ++file)
            for (int piece = 1; piece <= 40; ++piece)
                w.update_progress(piece, 40 + file % 7);
        w.update_progress(3, 8);
        done = true;
    });
    const auto deadline = start + std::chrono::seconds(20);
    while ((!done || w.progressBar->value() != 38) && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(w.progressBar->value(), 38);
    EXPECT_LE(changes, static_cast<int>(seconds * 30) + 2) << seconds << " s";
    EXPECT_GE(changes, 1);
}

TEST_F(WindowTest, ReleaseAfterTheLastStatusEndsTheEventLoopAndLateCallsDoNothing)
{
    std::promise<void> posted;
    std::function<void()> late;
    auto* w = new UpdateWindow([&](const updater::Callbacks& cb) {
        late = [cb] {
            cb.label("too late");
            cb.progress(1, 2);
            cb.release();
        };
        cb.label(msg::STARTING_LAUNCHER);
        cb.release();
        posted.set_value();
    });
    QPointer<UpdateWindow> alive(w);
    w->show();
    bool timed_out = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timed_out = true;
        QCoreApplication::quit();
    });
    guard.start(5000);
    const int status = QApplication::exec();
    EXPECT_FALSE(timed_out) << "the event loop did not end when the window went";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(alive.isNull());
    ASSERT_EQ(posted.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    late();
    run_posted();  // nothing to touch any more, and no crash
}

// The worker thread exists from the window's construction on, but its first request waits
// for the event loop, and so for the window to have been shown.
TEST_F(WindowTest, TheWorkerBeginsOnlyOnceTheEventLoopRuns)
{
    // Posted before the window exists, so the event loop runs it before anything the window
    // posts: a worker that began before the loop ran finds it not yet run.
    std::atomic<bool> loop_ran{false};
    QMetaObject::invokeMethod(qApp, [&loop_ran] { loop_ran = true; }, Qt::QueuedConnection);
    std::promise<bool> started;
    auto* w = new UpdateWindow([&](const updater::Callbacks&) { started.set_value(loop_ran.load()); });
    std::future<bool> began = started.get_future();
    w->show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (began.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(began.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the worker never began";
    EXPECT_TRUE(began.get()) << "the worker began before the event loop ran";
    delete w;
}

TEST_F(WindowTest, ClosingTheWindowEndsTheLoopAtOnceWhileTheWorkerIsBusy)
{
    std::promise<void> go_on;
    std::shared_future<void> resume = go_on.get_future().share();
    std::once_flag gone_on;
    const auto release = [&] { std::call_once(gone_on, [&] { go_on.set_value(); }); };
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    auto* w = new UpdateWindow([resume, &finished](const updater::Callbacks& cb) {
        cb.label(messages::downloading("big.bin", " [1/1]"));
        resume.wait();  // as if blocked in a download
        cb.label("late");
        cb.progress(1, 2);
        cb.release();
        finished.set_value();
    });
    w->show();
    QTimer::singleShot(50, w, [w] { w->close(); });
    // A loop that waited for its worker would end only once this let the worker go on.
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, release);
    later.start(60000);
    const int status = QApplication::exec();
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the loop waited for the worker";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(w->text->text(), QString::fromStdString(messages::downloading("big.bin", " [1/1]")));
    delete w;
    release();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    run_posted();  // the late calls find no window and do nothing
}

// Every widget of the central widget that is shown lies wholly inside the window's margins.
void expect_inside(const UpdateWindow& w)
{
    const QRect inner = w.central_widget->rect().marginsRemoved(QMargins(30, 30, 30, 30));
    for (QWidget* child : {static_cast<QWidget*>(w.image), static_cast<QWidget*>(w.text),
                           static_cast<QWidget*>(w.retryButton), static_cast<QWidget*>(w.startButton)}) {
        if (!child->isVisible())
            continue;
        const QRect box(child->mapTo(w.central_widget, QPoint(0, 0)), child->size());
        EXPECT_TRUE(inner.contains(box)) << child->metaObject()->className() << " at " << box.x() << "," << box.y()
                                         << " " << box.width() << "x" << box.height();
        EXPECT_GE(child->height(), child->minimumSizeHint().height()) << child->metaObject()->className();
    }
}

TEST_F(WindowTest, AFailedRunShowsTheFailureAndOffersToRetryOrStartTheLauncher)
{
    test_support::FastRetries fast;
    put_picture("icons/hat.png", 340, 340);
    int port;
    {
        test_support::TestServer gone;
        port = gone.port();
    }
    tarvikapi::PRIMARY_ORIGIN = tarvikapi::MIRROR_ORIGIN = "http://127.0.0.1:" + std::to_string(port);
    tarvikapi::APIWEB = tarvikapi::PRIMARY_ORIGIN + "/api";
    CaptureStderr err;
    auto* w = new UpdateWindow;
    QPointer<UpdateWindow> alive(w);
    w->show();
    ASSERT_TRUE(wait_until([&] { return w->retryButton->isVisible(); }));
    const std::string report = err.finish();
    ASSERT_TRUE(w->retryButton->isVisible()) << report;

    // The status line says what stopped the run and what to do, as standard error does; the
    // English detail follows there only.
    const std::string sentence = msg::failure_sentence({failures::Kind::unreachable, {}});
    EXPECT_EQ(w->text->text().toStdString(), sentence);
    EXPECT_EQ(report.rfind(sentence + "\n(", 0), 0u) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
    EXPECT_EQ(w->text->textFormat(), Qt::PlainText);
    EXPECT_FALSE(w->progressBar->isVisible());
    EXPECT_FALSE(w->cancelButton->isVisible());
    EXPECT_TRUE(w->retryButton->isVisible());
    EXPECT_EQ(w->retryButton->text(), QString::fromUtf8(msg::RETRY));
    EXPECT_FALSE(w->startButton->isVisible()) << "no launcher start is known yet";
    EXPECT_EQ(w->size(), QSize(300, 440));
    expect_inside(*w);

    // Повторить with the site back: the run goes through, starts the launcher and the window goes.
    FakeSite site{"launcher-post"};
    tarvikapi::PRIMARY_ORIGIN = tarvikapi::MIRROR_ORIGIN = site.origin();
    tarvikapi::APIWEB = site.origin() + "/api";
    const std::string stand_in = launcher_stand_in();
    site.put("bin/" + run_program, stand_in);
    site.put_json(".data/info.json", {{"files", {{run_program, file_entry(run_program, stand_in, own_os)}}},
                                      {"start_command", {{own_os, {"./" + run_program, "updated"}}}}});
    site.put_json(".data/updates.json", {{"version", 0}, {"versions", json::array()}});
    w->retryButton->click();
    EXPECT_FALSE(w->retryButton->isVisible());
    EXPECT_TRUE(w->cancelButton->isVisible());
    EXPECT_TRUE(w->progressBar->isVisible());
    EXPECT_EQ(w->text->text(), QString::fromUtf8(msg::FIRST_RUN));
    ASSERT_TRUE(wait_until([&] { return alive.isNull(); }));
    EXPECT_TRUE(alive.isNull()) << "the window stayed: " << (alive ? alive->text->text().toStdString() : "");
    ASSERT_TRUE(wait_until([] { return read_file("started.txt") == "started updated\n"; }));
    EXPECT_EQ(read_file("started.txt"), "started updated\n");
    EXPECT_EQ(read_file("start_command.json"), "[\"./" + run_program + "\", \"updated\"]");

    // The site down again: now the last start is known, and Запустить лаунчер starts it as it was.
    tarvikapi::PRIMARY_ORIGIN = tarvikapi::MIRROR_ORIGIN = "http://127.0.0.1:" + std::to_string(port);
    tarvikapi::APIWEB = tarvikapi::PRIMARY_ORIGIN + "/api";
    CaptureStderr err2;
    w = new UpdateWindow;
    alive = w;
    w->show();
    EXPECT_TRUE(w->startNowButton->isVisible()) << "the last launcher is there to start";
    ASSERT_TRUE(wait_until([&] { return w->retryButton->isVisible(); }));
    err2.finish();
    ASSERT_TRUE(w->startButton->isVisible());
    EXPECT_EQ(w->startButton->text(), QString::fromUtf8(msg::START_LAUNCHER));
    EXPECT_EQ(w->size(), QSize(300, 440));
    expect_inside(*w);
    w->startButton->click();
    ASSERT_TRUE(wait_until([&] { return alive.isNull(); }));
    EXPECT_TRUE(alive.isNull());
    ASSERT_TRUE(wait_until([] { return read_file("started.txt") == "started updated\nstarted updated\n"; }));
    EXPECT_EQ(read_file("started.txt"), "started updated\nstarted updated\n");
    EXPECT_EQ(site.fetches("bin/" + run_program), 1) << "nothing was updated";
}

TEST_F(WindowTest, TheLauncherIsOfferedOnlyWhenItsProgramIsThereAndAFailedStartIsShownInRussian)
{
    updater::write_start_command({"./missing-launcher.sh"});
    {
        UpdateWindow w(UpdateWindow::Procedure{});
        w.show();
        EXPECT_FALSE(w.startNowButton->isVisible()) << "its program is missing";
        w.show_failure(QString::fromStdString(msg::failure_sentence({})));
        EXPECT_TRUE(w.retryButton->isVisible());
        EXPECT_FALSE(w.startButton->isVisible()) << "its program is missing";
    }
    // A program that is there but cannot start (not executable as a program).
    write_file("missing-launcher.sh", "not a program");
    UpdateWindow w(UpdateWindow::Procedure{});
    w.show();
    EXPECT_TRUE(w.startNowButton->isVisible());
    // After a refused signature nothing is offered to start without updating.
    w.show_failure(QString::fromStdString(messages::signature_refused("test")), false);
    EXPECT_TRUE(w.retryButton->isVisible());
    EXPECT_FALSE(w.startButton->isVisible());
    w.show_failure(QString::fromStdString(msg::failure_sentence({})));
    ASSERT_TRUE(w.startButton->isVisible());
    test_support::CaptureStdout out;
    w.startButton->click();
    const QString failed = QString::fromUtf8(msg::LAUNCHER_NOT_STARTED);
    ASSERT_TRUE(wait_until([&] { return w.text->text() == failed; }));
    const std::string printed = out.finish();
    EXPECT_EQ(printed.rfind(msg::launcher_start_failed(""), 0), 0u) << printed;  // the detail, on standard output
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.retryButton->isEnabled());
    EXPECT_TRUE(w.startButton->isVisible());
}

// Отмена from the first second, against a server that accepts and never answers: the run
// ends at once, the window goes, nothing lands and nothing starts.
TEST_F(WindowTest, CancelEndsAHungRunAtOnceAndStartsNothing)
{
    test_support::FastRetries fast(std::chrono::seconds(60));
    // Accepts, reads what comes and never answers.
    test_support::SocketServer hung(16);
    std::atomic<int> connections{0};
    hung.start([&](int fd) {
        ++connections;
        char buffer[4096];
        while (hung.receive(fd, buffer, sizeof buffer) > 0) {
        }
        hung.close_connection(fd);
    });
    const std::string origin = "http://127.0.0.1:" + std::to_string(hung.port());
    tarvikapi::PRIMARY_ORIGIN = tarvikapi::MIRROR_ORIGIN = origin;
    tarvikapi::APIWEB = origin + "/api";
    write_file(run_program, launcher_stand_in());
    process::set_permissions(run_program, 0755);
    updater::write_start_command({"./" + run_program});
    for (const bool start_now : {false, true}) {
        auto* w = new UpdateWindow;
        QPointer<UpdateWindow> alive(w);
        w->show();
        const int before = connections;
        ASSERT_TRUE(wait_until([&] { return connections > before; })) << "the run never reached the site";
        ASSERT_TRUE(w->cancelButton->isVisible());
        ASSERT_TRUE(w->startNowButton->isVisible());
        (start_now ? w->startNowButton : w->cancelButton)->click();
        // Well before the 60 s the stall limit would take.
        ASSERT_TRUE(wait_until([&] { return alive.isNull(); }, 30000)) << start_now << ": the window waited out the stall";
        if (start_now) {
            ASSERT_TRUE(wait_until([] { return read_file("started.txt") == "started\n"; }));
        } else {
            EXPECT_FALSE(fs::exists("started.txt"));
        }
    }
    EXPECT_FALSE(fs::exists("ver.xt"));
}

TEST_F(WindowTest, StartupFailureGoesToStandardErrorThenIntoACriticalBox)
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::RichText;
    QStringList buttons;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            format = box->textFormat();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            box->accept();
        }
    });
    closer.start(10);
    CaptureStderr err;
    const int status = updater::report_startup_failure("the setting \"api_key\" is missing: <set it>");
    const std::string written = err.finish();
    closer.stop();
    EXPECT_EQ(status, 1);
    // Our line comes first, before the box (Qt's offscreen plugin may add notes of its own).
    EXPECT_EQ(written.rfind("the setting \"api_key\" is missing: <set it>\n", 0), 0u) << written;
    EXPECT_EQ(title, QString::fromUtf8(msg::STARTUP_ERROR_TITLE));
    EXPECT_EQ(text, QStringLiteral("the setting \"api_key\" is missing: <set it>"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(buttons, QStringList{QString::fromUtf8(msg::OK)}) << "one button, in Russian";
}

TEST_F(WindowTest, ThemeIsFusionWithTheSheetWhenReadable)
{
    auto* app = qApp;
    updater::apply_theme(*app);
    // No theme in the folder: the built-in one.
    QFile built_in(QStringLiteral(":/themes/default/style.qss"));
    ASSERT_TRUE(built_in.open(QIODevice::ReadOnly));
    EXPECT_EQ(app->styleSheet(), QString::fromUtf8(built_in.readAll()));
    app->setStyleSheet({});
    EXPECT_EQ(app->style()->name().toLower(), QStringLiteral("fusion"));
    write_file("themes/default/style.qss", "QLabel { color: #abcdef; } /* ёж */");
    updater::apply_theme(*app);
    EXPECT_EQ(app->styleSheet(), QStringLiteral("QLabel { color: #abcdef; } /* ёж */"));
    app->setStyleSheet({});
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
