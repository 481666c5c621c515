// The launcher window and the settings form on the screen this run has: registered twice, on
// an offscreen screen of 1024×600 with QT_FONT_DPI=144 (which Qt takes as a scale of 1.5, so
// 683×400 to lay out in) and on one of 1280×720 with the normal font.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

#include "auth_window.h"
#include "fake_game.h"
#include "launcher_state.h"
#include "launcher_window.h"
#include "log_window.h"
#include "settings_dialog.h"
#include "support/test_server.h"

namespace {

QRect on_screen(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

std::string text_of(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void save_screenshot(QWidget* w, const std::string& name)
{
    if (const char* dir = std::getenv("LAUNCHER_SCREENSHOT_DIR"))
        w->grab().save(QString(dir) + "/" + QString::fromStdString(name));
}

// Every control shown in `top` can be brought into sight in `scroll` and then lies whole on
// the screen, at no less than the size it needs.
void expect_reachable(QWidget* top, QScrollArea* scroll, const QRect& available)
{
    int checked = 0;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QListWidget*>(w) ||
                             qobject_cast<QProgressBar*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w);
        if (!control || !w->isVisibleTo(top))
            continue;
        SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
        const QRect box = on_screen(w);
        if (scroll->isAncestorOf(w)) {
            // As the player scrolls to it.
            const QPoint at = w->mapTo(scroll->widget(), QPoint(0, 0));
            scroll->ensureVisible(at.x() + w->width() / 2, at.y() + w->height() / 2, w->width() / 2, w->height() / 2);
            settle();
            const QRect seen = on_screen(w);
            EXPECT_TRUE(on_screen(scroll->viewport()).contains(seen))
                << text_of(seen) << " in " << text_of(on_screen(scroll->viewport())) << ", scrolled "
                << scroll->verticalScrollBar()->value() << " of " << scroll->verticalScrollBar()->maximum() << ", page "
                << scroll->widget()->height();
            EXPECT_TRUE(available.contains(seen)) << text_of(seen);
        } else {
            EXPECT_TRUE(on_screen(top).contains(box)) << text_of(box);  // always in sight
            EXPECT_TRUE(available.contains(box)) << text_of(box);
        }
        const int needed = w->minimumHeight() > 0 ? w->minimumHeight()
                                                  : std::min(w->minimumSizeHint().height(), w->sizeHint().height());
        EXPECT_GE(w->height(), needed);
        ++checked;
    }
    EXPECT_GT(checked, 5);
    scroll->ensureVisible(0, 0);
    settle();
}

TEST(LauncherGeometry, TheWindowAndTheSettingsFormOpenInsideTheScreenAndEveryControlCanBeReached)
{
    test_support::TempWorkDir dir;
    launcher_test::make_fake_assembly("7");
    launcher::write_state({"Стив", "7"});
    auth_window::TOKEN = "some-token";  // every button of the header shown
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const std::string screen = std::to_string(available.width()) + "x" + std::to_string(available.height());
    std::cout << "screen to lay out in: " << screen << "\n";

    launcher::LauncherWindow window(launcher::SiteState{false, "x"});
    window.show();
    window.select("7");
    settle();
    std::cout << "window: " << text_of(window.frameGeometry()) << "\n";
    EXPECT_TRUE(available.contains(window.frameGeometry())) << text_of(window.frameGeometry());
    save_screenshot(&window, "launcher-" + screen + ".png");
    auto* scroll = window.findChild<QScrollArea*>("scroll");
    ASSERT_NE(scroll, nullptr);
    // Играть is in sight as the window opens, and stays so.
    const QRect play = on_screen(window.findChild<QPushButton*>("play"));
    EXPECT_FALSE(scroll->isAncestorOf(window.findChild<QPushButton*>("play")));
    EXPECT_TRUE(on_screen(&window).contains(play)) << text_of(play);
    EXPECT_TRUE(available.contains(play)) << text_of(play);
    expect_reachable(&window, scroll, available);
    // The description stands beside the list.
    auto* description = window.findChild<QPlainTextEdit*>("description");
    ASSERT_NE(description, nullptr);
    EXPECT_GE(description->x(), window.findChild<QListWidget*>("assemblies")->geometry().right());

    // The log window opens over the launcher, whole on the screen.
    window.open_log();
    settle();
    std::cout << "log window: " << text_of(window.log_window()->frameGeometry()) << "\n";
    EXPECT_TRUE(available.contains(window.log_window()->frameGeometry())) << text_of(window.log_window()->frameGeometry());
    save_screenshot(window.log_window(), "log-" + screen + ".png");
    window.log_window()->hide();

    // The settings form, then with its error line: it stays on the screen and no field shrinks.
    launcher::SettingsDialog form(&window);
    form.show();
    settle();
    std::cout << "settings form: " << text_of(form.frameGeometry()) << "\n";
    EXPECT_TRUE(available.contains(form.frameGeometry())) << text_of(form.frameGeometry());
    auto* form_scroll = form.findChild<QScrollArea*>("settings_scroll");
    ASSERT_NE(form_scroll, nullptr);
    form.findChild<QLineEdit*>("jvm_arguments")->setText("Xmx2G");
    QTest::mouseClick(form.findChild<QPushButton*>("save_settings"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(form.findChild<QLabel*>("settings_error")->isVisible());
    save_screenshot(&form, "settings-error-" + screen + ".png");
    EXPECT_TRUE(available.contains(form.frameGeometry())) << text_of(form.frameGeometry());
    EXPECT_TRUE(available.contains(on_screen(form.findChild<QPushButton*>("save_settings"))));
    expect_reachable(&form, form_scroll, available);
    for (const char* name : {"java", "jvm_arguments", "choose_java", "reset_java"}) {
        auto* field = form.findChild<QWidget*>(name);
        ASSERT_NE(field, nullptr) << name;
        EXPECT_GE(field->height(), field->sizeHint().height()) << name << ": squeezed by the error line";
    }
    auth_window::TOKEN.clear();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
