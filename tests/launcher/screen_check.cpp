// The launcher window on a real X server with a window manager (screen_check.sh starts Xvfb
// and openbox): once the manager has framed and shown it, the screen itself is grabbed and
// Играть must be there, whole, in its own orange. Offscreen tests cannot see what a window
// manager does to a window (its frame, where it places it).
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "auth_window.h"
#include "fake_game.h"
#include "launcher_state.h"
#include "launcher_window.h"
#include "support/test_server.h"

namespace {

std::string text_of(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Pixels of the grabbed screen inside rect (logical) that are Играть's orange, rgb(200, 70, 0),
// or its darker hover shade should the pointer rest on it.
int orange_pixels(const QImage& screen, const QRect& rect, qreal scale)
{
    const QRect device(QPoint(qRound(rect.left() * scale), qRound(rect.top() * scale)),
                       QSize(qRound(rect.width() * scale), qRound(rect.height() * scale)));
    int count = 0;
    for (int y = std::max(0, device.top()); y <= std::min(screen.height() - 1, device.bottom()); ++y)
        for (int x = std::max(0, device.left()); x <= std::min(screen.width() - 1, device.right()); ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (c.red() >= 170 && c.red() <= 215 && c.green() >= 50 && c.green() <= 85 && c.blue() <= 15)
                ++count;
        }
    return count;
}

TEST(LauncherOnScreen, PlayIsWholeOnTheScreenOnceTheWindowManagerHasPlacedTheWindow)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run it through screen_check.sh";
    test_support::TempWorkDir dir;
    launcher_test::make_fake_assembly("7");
    launcher::write_state({"Стив", "7"});
    auth_window::TOKEN = "some-token";  // every button of the header shown
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    const std::string size = std::to_string(screen->size().width()) + "x" + std::to_string(screen->size().height());
    std::cout << "screen " << text_of(screen->geometry()) << ", available " << text_of(available) << ", scale "
              << screen->devicePixelRatio() << "\n";

    launcher::LauncherWindow window(launcher::SiteState{false, "x"});
    window.show();
    window.select("7");
    // Framed (the manager's title bar) and shown: the window's place is the manager's now.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().height() > window.height(); }, 20000))
        << "no window manager framed the window";
    // The window keeps its frame on the screen once it knows it.
    const bool inside = QTest::qWaitFor([&] { return available.contains(window.frameGeometry()); }, 10000);
    auto* play = window.findChild<QPushButton*>("play");
    ASSERT_NE(play, nullptr);
    const QRect button(play->mapToGlobal(QPoint(0, 0)), play->size());
    std::cout << "window " << text_of(window.frameGeometry()) << ", Играть " << text_of(button) << "\n";
    EXPECT_TRUE(inside) << text_of(window.frameGeometry());
    EXPECT_TRUE(available.contains(button)) << text_of(button);

    // What the screen shows: Играть's orange fills most of the button's place. The manager may
    // take a moment to draw: wait for it, not for a fixed time.
    QImage shot;
    const qreal scale = screen->devicePixelRatio();
    const int wanted = button.width() * button.height() * 3 / 5;
    const bool seen = QTest::qWaitFor(
        [&] {
            shot = screen->grabWindow(0).toImage();
            return orange_pixels(shot, button.translated(-screen->geometry().topLeft()), scale * 1.0) >=
                   wanted * scale * scale;
        },
        20000);
    if (const char* out = std::getenv("LAUNCHER_SCREENSHOT_DIR"))
        shot.save(QString(out) + "/screen-check-" + QString::fromStdString(size) + ".png");
    EXPECT_TRUE(seen) << "Играть is not drawn at " << text_of(button) << " on the screen";
    auth_window::TOKEN.clear();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
