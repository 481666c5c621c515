#include "window_main.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include "auth_window.h"
#include "connection.h"
#include "launcher_messages.h"
#include "launcher_window.h"
#include "process.h"

namespace launcher {

namespace {

// Qt's messages while the application object is built. Without a display its platform plugin
// fails with a fatal message and an abort; the player gets one line of ours instead.
std::vector<std::string>& held_messages()
{
    static std::vector<std::string> held;
    return held;
}

void hold_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::cerr << messages::NO_DISPLAY << std::endl;
        std::_Exit(2);
    }
    held_messages().push_back(qFormatLogMessage(type, context, message).toStdString());
}

}  // namespace

int run_window(int argc, char** argv)
{
    // The launcher stays a console program for its command line; its window shows no console
    // window beside it (one the updater started has none at all).
    process::hide_own_console();
    const QtMessageHandler previous = qInstallMessageHandler(hold_message);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    for (const std::string& message : held_messages())
        std::cerr << message << std::endl;
    QApplication::setStyle("Fusion");

    SiteState site;
    try {
        site = connect_site();
        auth_window::init();
    } catch (const std::exception& e) {
        std::cerr << messages::STARTUP_ERROR_PREFIX << e.what() << std::endl;
        QMessageBox box(QMessageBox::Critical, messages::STARTUP_ERROR, QString::fromStdString(e.what()),
                        QMessageBox::NoButton);
        box.addButton(messages::OK, QMessageBox::AcceptRole);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    }
    if (!site.online)
        std::cerr << offline_text(site.detail) << std::endl;
    QApplication::setWindowIcon(QIcon(":/icons/logo.png"));
    auto* window = new LauncherWindow(site);
    window->show();
    const int status = QApplication::exec();
    if (window->busy() || window->checking() || auth_window::requests_in_flight() > 0) {
        // Closing the window ends the launcher at once, as the updater does. A running
        // operation leaves what it wrote so far, and the next check or install picks it up;
        // an installation's half-fetched staging files go now, not with the next one.
        window->abandon();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    delete window;
    return status;
}

}  // namespace launcher
