// Shows the launcher window in one state, for a look at it or a screenshot under Xvfb, in an
// installation directory whose site.json names a running site:
//   launcher_preview list|install|remove|minimum
// It prints "ready" on standard output once the window shows that state (list: the sizes and
// update marks are in; install: both bars under way; remove: the confirmation open; minimum:
// the window at its minimum size) and runs until it is closed.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include "auth_window.h"
#include "connection.h"
#include "launcher_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const std::string scene = argc > 1 ? argv[1] : "";
    if (scene != "list" && scene != "install" && scene != "remove" && scene != "minimum") {
        std::cerr << "usage: launcher_preview list|install|remove|minimum\n";
        return 2;
    }
    launcher::SiteState site;
    try {
        site = launcher::connect_site();
        auth_window::init();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    auto* window = new launcher::LauncherWindow(site);
    window->move(40, 40);
    window->show();
    if (scene == "minimum")
        window->resize(1, 1);
    window->select(scene == "install" ? "102" : "101");
    bool told = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (told)
            return;
        bool ready = !window->checking();
        if (scene == "install") {
            auto* bar = window->findChild<QProgressBar*>("progress");
            auto* overall = window->findChild<QProgressBar*>("overall");
            ready = window->busy() && bar->value() > 0 && !bar->format().isEmpty() && overall->maximum() == 100 &&
                    overall->value() > 0;
        } else if (scene == "remove") {
            ready = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        }
        if (ready) {
            told = true;
            std::cout << "ready" << std::endl;
        }
    });
    poll.start(50);
    if (scene == "install")
        QTimer::singleShot(300, window, [window] { window->findChild<QPushButton*>("install")->click(); });
    if (scene == "remove")
        QTimer::singleShot(300, window, [window] { window->findChild<QPushButton*>("remove")->click(); });
    const int rc = QApplication::exec();
    std::_Exit(rc);  // a running operation or side check ends with the process
}
