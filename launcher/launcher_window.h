// The launcher's window: the catalogue's assemblies, the account, and for the selected
// assembly the library's operations, run off the GUI thread one at a time.
#pragma once

#include <functional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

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
    explicit LauncherWindow(QWidget* parent = nullptr);

    // Starts op for the selected assembly; does nothing while an operation runs.
    void start_operation(Operation op);
    bool busy() const { return worker_.busy(); }
    // The post id of the selected assembly, or "" when none is selected.
    std::string selected_id() const;
    void select(const std::string& id);
    // Reads the registry again and marks the assemblies installed or not.
    void refresh_list();

    // The account windows; then (when given) runs after a successful action.
    void open_sign_in(std::function<void()> then = {});
    void open_game_account(std::function<void()> then = {});

private:
    // What an operation hands back to the GUI thread.
    struct Outcome {
        bool ok = true;
        QString message;  // the failure, or the game's end
        enum class Need { nothing, sign_in, game_account } need = Need::nothing;
    };
    using Label = std::function<void(const std::string&)>;
    using Progress = std::function<void(std::int64_t, std::int64_t)>;
    static Outcome run_operation(Operation op, const std::string& id, const std::string& token, const Label& label,
                                 const Progress& progress);

    void create_widgets();
    QPushButton* create_button(const QString& text, const char* name);
    void update_buttons();
    void update_account();

    // Called on the GUI thread only.
    void set_status(const QString& text);
    void set_progress(std::int64_t received, std::int64_t total);
    void finish_operation(Operation op, const std::string& id, const Outcome& outcome);
    bool ask(const QString& title, const QString& text, const QString& accept);
    void show_error(const QString& title, const QString& text);

    // The label and progress callbacks handed to the library, for the worker's thread.
    std::function<void(const std::string&)> label_callback();
    std::function<void(std::int64_t, std::int64_t)> progress_callback();

    QLabel* account_ = nullptr;
    QPushButton* sign_in_ = nullptr;
    QPushButton* game_account_ = nullptr;
    QPointer<QWidget> account_window_;  // the one account window open, if any
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* play_ = nullptr;

    ProgressMeter meter_;
    Worker worker_;  // last member: its thread is waited for before the widgets go
};

}  // namespace launcher
