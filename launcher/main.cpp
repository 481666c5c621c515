// The launcher: the window without arguments, the command line with them.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "auth_window.h"
#include "cli.h"
#include "launcher_window.h"
#include "minecraft/game.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        return launcher::run_cli(std::vector<std::string>(argv + 1, argv + argc));

    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    try {
        minecraft::init();
        auth_window::init();
    } catch (const std::exception& e) {
        std::cerr << "launcher: " << e.what() << std::endl;
        QMessageBox box(QMessageBox::Critical, "Ошибка запуска", QString::fromStdString(e.what()), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    }
    auto* window = new launcher::LauncherWindow;
    window->show();
    const int status = QApplication::exec();
    if (window->busy()) {
        // Closing the window ends the launcher at once, as the updater does; the running
        // operation leaves what it wrote so far, and the next check or install picks it up.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    delete window;
    return status;
}
