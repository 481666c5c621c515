// The launcher's window: the catalogue's assemblies, the account, and for the selected
// assembly the library's operations, run off the GUI thread one at a time. With the site
// down it runs offline: the registry's assemblies, playable under the last nickname.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "connection.h"
#include "progress.h"
#include "worker.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace launcher {

enum class Operation { install, check, update, refresh, play };

class LauncherWindow : public QWidget {
public:
    explicit LauncherWindow(SiteState site = {}, QWidget* parent = nullptr);

    // Starts op for the selected assembly; does nothing while an operation runs.
    void start_operation(Operation op);
    bool busy() const { return worker_.busy(); }
    // How many progress reports the bar showed since the last operation started.
    int progress_shown() const { return progress_shown_; }
    bool online() const { return site_.online; }
    // The post id of the selected assembly, or "" when none is selected.
    std::string selected_id() const;
    void select(const std::string& id);
    // Reads the registry again and marks the assemblies installed or not.
    void refresh_list();
    // Повторить while offline: one catalogue request off the GUI thread; online again when
    // it answers.
    void reconnect();
    // Before the process ends with an operation running: an installation's staging files,
    // half fetched, are removed. The operation itself runs on until the process ends.
    void abandon();

    // The account windows; then (when given) runs after a successful action.
    void open_sign_in(std::function<void()> then = {});
    void open_game_account(std::function<void()> then = {});

private:
    // What an operation hands back to the GUI thread.
    struct Outcome {
        bool ok = true;
        QString message;   // the failure, or the game's end
        bool line = false;  // message is a whole status line of its own (the site unreachable)
        enum class Need { nothing, sign_in, game_account } need = Need::nothing;
        std::string nickname;  // the name the game ran under, kept for playing offline
    };
    // The latest progress report of the running operation, which the throttle may have held
    // back; shown when the operation ends.
    struct LastProgress;
    using Label = std::function<void(const std::string&)>;
    using Progress = std::function<void(std::int64_t, std::int64_t)>;
    static Outcome run_operation(Operation op, const std::string& id, const std::string& token, bool online,
                                 const Label& label, const Progress& progress);

    void create_widgets();
    QPushButton* create_button(const QString& text, const char* name);
    void update_buttons();
    void update_account();
    void show_offline();
    QWidget* reusable_account_window();

    // Called on the GUI thread only.
    void set_status(const QString& text);
    void set_progress(std::int64_t received, std::int64_t total);
    void set_overall(const std::string& label);
    void finish_operation(Operation op, const std::string& id, const Outcome& outcome);
    bool ask(const QString& title, const QString& text, const QString& accept);
    void show_error(const QString& title, const QString& text);

    // The label and progress callbacks handed to the library, for the worker's thread.
    std::function<void(const std::string&)> label_callback();
    std::function<void(std::int64_t, std::int64_t)> progress_callback();

    SiteState site_;
    QLabel* account_ = nullptr;
    QPushButton* sign_in_ = nullptr;
    QPushButton* game_account_ = nullptr;
    QPointer<QWidget> account_window_;  // the one account window open, if any
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QProgressBar* overall_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* play_ = nullptr;

    ProgressMeter meter_;
    std::shared_ptr<LastProgress> last_progress_;
    int progress_shown_ = 0;
    Operation running_ = Operation::install;  // meaningful while busy()
    Worker worker_;  // last member: its thread is waited for before the widgets go
};

}  // namespace launcher
