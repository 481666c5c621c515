// The settings form and the log window of the launcher window, offline under the offscreen
// platform, with an assembly made on disk and a stand-in game: the form saved with Enter, a
// refused value told in the form, the game started with the settings, and its lines and the
// operation's in the log window and the log file.
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "fake_game.h"
#include "files.h"
#include "launcher_messages.h"
#include "launcher_state.h"
#include "launcher_window.h"
#include "minecraft/game.h"
#include "tarvikapi/config.h"
#include "log_window.h"
#include "program.h"
#include "settings.h"
#include "settings_dialog.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
namespace messages = launcher::messages;

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Runs `act` on the settings form once it is open and modal; answers through `done`.
void when_form_opens(const std::function<void(launcher::SettingsDialog*)>& act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* form = dynamic_cast<launcher::SettingsDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(form);
        }
    });
    timer->start(10);
}

void save_screenshot(QWidget* w, const char* name)
{
    if (const char* dir = std::getenv("LAUNCHER_SCREENSHOT_DIR"))
        w->grab().save(QString(dir) + "/" + name);
}

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher_test::make_fake_assembly("7");
        launcher::write_state({"Стив", "7"});
        window_ = std::make_unique<launcher::LauncherWindow>(launcher::SiteState{false, "нет связи"});
        window_->show();
    }
    void TearDown() override
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->busy(); }, 30000));
        window_.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
    }
    bool wait_idle()
    {
        return QTest::qWaitFor([this] { return !window_->busy() && window_->findChild<QPushButton*>("play")->isEnabled(); },
                               30000);
    }

    test_support::TempWorkDir dir_;
    std::unique_ptr<launcher::LauncherWindow> window_;
};

}  // namespace

TEST_F(SettingsWindowTest, TheFormSavesOnEnterAndTheGameStartsWithItsSettingsIntoTheLog)
{
    launcher_test::write_script(dir_.path() + "/jdk/bin/java", launcher_test::RECORDING_GAME);
    // A damaged file: the form opens with the defaults and says why.
    std::ofstream(launcher::SETTINGS_PATH) << "{\"width\": ";
    QString damaged_note;
    QString refused_note;
    bool stayed_open = false;
    bool reset_emptied = false;
    when_form_opens([&](launcher::SettingsDialog* form) {
        auto* error = form->findChild<QLabel*>("settings_error");
        damaged_note = error->isVisible() ? error->text() : QString();
        auto* memory = form->findChild<QSlider*>("memory");
        EXPECT_GT(memory->maximum(), memory->minimum());
        memory->setValue(2048);
        form->findChild<QLineEdit*>("java")->setText(QString::fromStdString(dir_.path() + "/jdk/bin/java"));
        form->findChild<QSpinBox*>("width")->setValue(1024);
        form->findChild<QSpinBox*>("height")->setValue(600);
        auto* arguments = form->findChild<QLineEdit*>("jvm_arguments");
        // Enter with a refused value: told in the form, which stays open, nothing written.
        arguments->setText("Evil");
        arguments->setFocus();
        QTest::keyClick(arguments, Qt::Key_Return);
        stayed_open = form->isVisible();
        refused_note = error->text();
        save_screenshot(form, "settings-refused.png");
        // Enter on a focused button presses that one: Java сборки empties the path, the form
        // stays open.
        auto* reset = form->findChild<QPushButton*>("reset_java");
        reset->setFocus();
        QTest::keyClick(reset, Qt::Key_Return);
        reset_emptied = form->isVisible() && form->findChild<QLineEdit*>("java")->text().isEmpty();
        form->findChild<QLineEdit*>("java")->setText(QString::fromStdString(dir_.path() + "/jdk/bin/java"));
        // Enter in a size box saves, once the values are good.
        arguments->setText("-Dlauncher.test=\"a b\" -Xss1m");
        auto* height = form->findChild<QSpinBox*>("height");
        height->setFocus();
        QTest::keyClick(height, Qt::Key_Enter);
    });
    window_->open_settings();  // returns once the form is closed

    EXPECT_TRUE(damaged_note.startsWith(qs(messages::settings_damaged_lead("launcher-settings.json")))) << damaged_note.toStdString();
    EXPECT_TRUE(stayed_open);
    EXPECT_TRUE(reset_emptied);
    EXPECT_TRUE(refused_note.startsWith(qs(messages::jvm_argument_not_option("Evil")))) << refused_note.toStdString();
    const launcher::Settings saved = launcher::read_settings();
    EXPECT_EQ(saved, (launcher::Settings{dir_.path() + "/jdk/bin/java", "-Dlauncher.test=\"a b\" -Xss1m", 1024, 600}));
    EXPECT_EQ(launcher::read_ram(), 2048);

    window_->select("7");
    window_->start_operation(launcher::Operation::play);
    ASSERT_TRUE(wait_idle());
    const std::vector<std::string> args = launcher_test::lines(files::read_file("minecraft/assemblies/7/args.txt"));
    const std::vector<std::string> expected = {dir_.path() + "/jdk/bin/java", "-Djava.library.path=natives", "-cp",
                                               "../../versions/fake-1.0/version.jar",
                                               "-Dlog4j.configurationFile=../../assets/log_configs/launcher-console.xml",
                                               "-Dlog4j2.formatMsgNoLookups=true", "-Xmx2048m",
                                               "-Dlauncher.test=a b", "-Xss1m", "net.minecraft.client.main.Main",
                                               "--username", "Стив", "--width", "1024", "--height", "600"};
    EXPECT_EQ(args, expected);

    // The operation's lines and the game's, in their order, in the log window and the file.
    launcher::LogWindow* log = window_->log_window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->text().contains(qs(messages::game_ended("0"))); }, 10000))
        << log->text().toStdString();
    // (Before them, offline, the reason the site could not be reached.)
    const QString shown = log->text();
    EXPECT_EQ(shown.mid(shown.indexOf(qs(messages::STARTING_GAME))),
              qs(std::string(messages::STARTING_GAME) + "\n" + messages::GAME_STARTED +
                 "\nout: started\nerr: warning\nout: done\n" + messages::game_ended("0")));
    EXPECT_EQ(files::read_file("minecraft/assemblies/7/logs/launcher-last.log"),
              "out: started\nerr: warning\nout: done\n");
    QTest::mouseClick(window_->findChild<QPushButton*>("show_log"), Qt::LeftButton);
    EXPECT_TRUE(log->isVisible());
    save_screenshot(log, "log-window.png");
}

TEST_F(SettingsWindowTest, AChosenJavaThatIsGoneIsToldAndTheGameDoesNotStart)
{
    launcher::write_settings({dir_.path() + "/gone/java", "", 0, 0});
    QString box_text;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_text = box->text();
            box->accept();
        }
    });
    timer.start(10);
    window_->select("7");
    window_->start_operation(launcher::Operation::play);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box_text.isEmpty(); }, 10000));
    EXPECT_TRUE(box_text.contains(qs(messages::java_not_found(dir_.path() + "/gone/java"))))
        << box_text.toStdString();
    EXPECT_FALSE(fs::exists("minecraft/assemblies/7/args.txt"));
    EXPECT_TRUE(window_->log_window()->text().contains(qs(messages::java_not_found(""))));
}

TEST(LogWindow, TheOperationsLinesAndTheirFailedAttemptsAreShown)
{
    test_support::TempWorkDir dir;
    test_support::FastRetries fast;
    launcher_test::make_fake_assembly("7");
    // A site that fails every request: the check's manifest is tried again and again.
    test_support::TestServer site([](const test_support::Request&) { return test_support::Reply::text(500, "down"); });
    ::setenv("TARVIK_PRIMARY_ORIGIN", site.origin().c_str(), 1);
    ::setenv("TARVIK_MIRROR_ORIGIN", site.origin().c_str(), 1);
    ::setenv("TARVIK_API_KEY", "k", 1);
    tarvikapi::init();
    minecraft::set_catalogue({{"7", {{"title", "Тестовая"}}}});
    launcher::LauncherWindow window;
    window.show();
    QTimer dismiss;  // the failure's message box
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    dismiss.start(10);
    window.select("7");
    // The side checks' own attempts (pending updates) come first and end before the check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.checking(); }, 30000));
    QCoreApplication::processEvents();
    const qsizetype before = window.log_window()->text().isEmpty() ? 0 : window.log_window()->text().split('\n').size();
    window.start_operation(launcher::Operation::check);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy() && window.findChild<QPushButton*>("check")->isEnabled(); },
                                30000));
    const QString log = window.log_window()->text();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.log_window()->text().contains(qs(messages::failure_sentence({failures::Kind::unreachable, {}}))); },
                                10000))
        << log.toStdString();
    const QStringList shown = window.log_window()->text().split('\n').mid(before);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.front(), messages::CHECKING);
    // The failure closes the operation's lines (side checks may add their own afterwards).
    const auto failure = std::find_if(shown.begin(), shown.end(),
                                      [](const QString& line) { return line.startsWith(qs(messages::failure_sentence({failures::Kind::unreachable, {}}))); });
    ASSERT_NE(failure, shown.end());
    int attempt = 0;  // each document fetched is tried ten times, told in order
    for (auto line = shown.begin(); line != failure; ++line)
        if (*line == QString("Ошибка получения файла попытка: %1").arg(attempt % 10 + 1))
            ++attempt;
    EXPECT_GE(attempt, 10) << window.log_window()->text().toStdString();
    EXPECT_EQ(attempt % 10, 0) << window.log_window()->text().toStdString();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
