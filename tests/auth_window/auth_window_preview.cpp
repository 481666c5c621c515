// Shows one account window, for a look at it or a screenshot under Xvfb:
//   auth_window_preview auth|create [seconds [press]]
// With seconds the program quits by itself after that time; with press it clicks the action
// button once the window is shown, to show it waiting for a slow service. No service is
// called unless the button is pressed, and then through the settings of the working directory.
#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include <QPushButton>

#include "auth_window.h"
#include "tarvikapi/config.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const bool create = argc > 1 && std::strcmp(argv[1], "create") == 0;
    if (argc > 1 && !create && std::strcmp(argv[1], "auth") != 0) {
        std::cerr << "usage: auth_window_preview auth|create [seconds]\n";
        return 2;
    }
    QWidget* window = nullptr;
    if (create) {
        auto* w = new auth_window::CreateMinecraftWindow([] { std::cout << "finish\n"; });
        w->start();
        window = w;
    } else {
        auto* w = new auth_window::AuthWindow([] { std::cout << "finish\n"; });
        w->start();
        window = w;
    }
    window->move(20, 20);
    if (argc > 3 && std::strcmp(argv[3], "press") == 0) {
        try {
            tarvikapi::init();
            auth_window::init();
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            return 1;
        }
        QTimer::singleShot(500, window, [window] {
            if (auto* button = window->findChild<QPushButton*>())
                button->click();
        });
    }
    if (argc > 2)
        QTimer::singleShot(std::atoi(argv[2]) * 1000, &app, &QApplication::quit);
    QPointer<QWidget> alive(window);
    const int rc = app.exec();
    if (auth_window::requests_in_flight() > 0)
        std::_Exit(rc);  // the request's thread still uses the library
    delete alive.data();
    return rc;
}
