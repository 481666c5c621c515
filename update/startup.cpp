#include "startup.h"

#include <cstdio>
#include <iostream>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStyleFactory>

#ifdef _WIN32
#include <stdlib.h>
#else
#include <unistd.h>
#endif

#include "defaults.h"
#include "tarvikapi/config.h"
#include "update_window.h"
#include "updater_messages.h"

namespace updater {

void apply_theme(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFile sheet(QString::fromStdString(default_file("themes/default/style.qss")));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

int report_startup_failure(const std::string& error)
{
    std::cerr << error << std::endl;
    return show_startup_failure(error);
}

int show_startup_failure(const std::string& error)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(messages::STARTUP_ERROR_TITLE),
                    QString::fromStdString(error), QMessageBox::NoButton);
    box.setDefaultButton(box.addButton(QString::fromUtf8(messages::OK), QMessageBox::AcceptRole));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
}

namespace {

// Ends the process without running destructors or exit handlers: the worker may still sit
// in a download, and no static object it uses may be torn down under it.
[[noreturn]] void end_process(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

void run(int argc, char** argv)
{
    std::string startup_error;
    try {
        // An installed updater started from the desktop: the player's own folder.
        tarvikapi::enter_player_folder();
        tarvikapi::init();
    } catch (const std::exception& e) {
        startup_error = e.what();
        // Before the application object: without a display Qt ends the process right there.
        std::cerr << startup_error << std::endl;
    }
    auto* app = new QApplication(argc, argv);  // never destroyed: see end_process
    apply_theme(*app);
    if (!startup_error.empty())
        end_process(show_startup_failure(startup_error));
    auto* window = new UpdateWindow();
    window->show();
    end_process(app->exec());
}

}  // namespace updater
