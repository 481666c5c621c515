// The launcher's window: the catalogue's assemblies, the account, and for the selected
// assembly the library's operations, run off the GUI thread one at a time. With the site
// down it runs offline: the registry's assemblies, playable under the last nickname.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>

#include "background.h"
#include "game_log.h"
#include "connection.h"
#include "network.h"
#include "operations.h"
#include "progress.h"
#include "worker.h"

class QBoxLayout;
class QLabel;
class QDialog;
class QHBoxLayout;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QKeyEvent;
class QEvent;
class QShowEvent;
class QTimer;

namespace launcher {

class LogWindow;

class LauncherWindow : public QWidget {
public:
    explicit LauncherWindow(SiteState site = {}, QWidget* parent = nullptr);
    ~LauncherWindow() override;

    // Starts op for the selected assembly; does nothing while an operation runs.
    void start_operation(Operation op);
    // Отмена: the running install, check, update or refresh stops before its next file and
    // aborts its transfers; what is in place stays whole. Does nothing otherwise.
    void cancel_operation();
    // An operation or a game runs.
    bool busy() const { return worker_.busy() || game_.busy(); }
    // The assembly whose game runs now, "" when none does.
    const std::string& game_id() const { return game_id_; }
    // Остановить игру: after the player's yes, the running game and every process it started
    // end. Does nothing while no game runs.
    void stop_game();
    // Пауза / Продолжить: the running install, check or update stops every transfer, keeping
    // what arrived, and waits; Продолжить goes on from there. No attempt counts.
    void toggle_pause();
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

    // The settings form (modal; answers when it is closed) and the log window.
    void open_settings();
    void open_log();
    LogWindow* log_window() const { return log_; }

    // The account windows; then (when given) runs after a successful action.
    void open_sign_in(std::function<void()> then = {});
    void open_game_account(std::function<void()> then = {});

    // The selected assembly's folder in the desktop's file manager.
    void open_folder();
    // Asks, then removes the selected installed assembly (its directory and registry entry)
    // off the GUI thread; does nothing while an operation runs.
    void remove_selected();
    // Forgets the account: token.xt removed, the window token and the nickname cleared.
    void sign_out();
    // Whether a side job (sizes, pending updates, the nickname) still runs.
    bool checking() const { return background_.busy(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What an operation hands back to the GUI thread.
    struct Outcome {
        bool ok = true;
        QString message;   // the failure (the player's sentence), or the game's end
        std::string detail;  // the failure's English detail, for the log
        bool line = false;  // message is a whole status line of its own (the site unreachable)
        enum class Need { nothing, sign_in, game_account } need = Need::nothing;
        std::string nickname;  // the name the game ran under, kept for playing offline
        bool cancelled = false;  // Отмена stopped it
        bool crashed = false;    // the game ended with a status other than 0
        bool stopped = false;    // Остановить игру ended it
        std::vector<std::string> crash_reports;  // what it left in crash-reports/, newest last
    };
    // The latest progress report of the running operation, which the throttle may have held
    // back; shown when the operation ends.
    struct LastProgress;
    using Label = std::function<void(const std::string&)>;
    using Progress = std::function<void(std::int64_t, std::int64_t)>;
    static Outcome run_operation(Operation op, const std::string& id, const std::string& token, bool online,
                                 const Label& label, const Progress& progress, const Label& output,
                                 const network::CancelToken& cancel);
    static Outcome play(const std::string& id, const std::string& token, bool online, const Label& label,
                        const Label& output, GameStopper& stopper);
    // Играть: asks first when updates wait (ask_updates), then runs the game beside the
    // operations; pressed while this assembly's game runs, it stops the game.
    void start_play(const std::string& id, bool ask_updates);
    void finish_game(const std::string& id, const Outcome& outcome);
    // The sign-in or game account a play needs: asked for, then play starts again.
    bool offer_needs(const std::string& id, const Outcome& outcome);
    void remember_player(const Outcome& outcome);

    // What the side jobs found out about one installed assembly.
    struct Facts {
        std::optional<std::uintmax_t> size;
        std::optional<std::size_t> pending;  // update entries waiting; unknown when unset
        bool pending_checked = false;
    };

    void create_widgets();
    // Opens inside the screen's available geometry, as large as it likes up to that.
    void fit_screen();
    void create_assembly_actions(QBoxLayout* row);
    void setup_keyboard();
    void decorate_items();
    void update_details();
    // The description beside the list, and the status line, for the selected assembly.
    void update_description();
    void show_selection();
    void start_fact_checks();
    void fetch_nickname();
    void activate(QListWidgetItem* item);
    QPushButton* create_button(const QString& text, const char* name);
    void create_tools(QHBoxLayout* row);
    void update_buttons();
    void update_account();
    void show_offline();
    QWidget* reusable_account_window();

    // Called on the GUI thread only.
    void set_status(const QString& text);
    void set_progress(std::int64_t received, std::int64_t total);
    void set_overall(const std::string& label);
    void show_current(const ProgressView& view);
    void show_overall();
    void count_operation_bytes();
    void tick_bars();
    void finish_operation(Operation op, const std::string& id, const Outcome& outcome);
    void finish_cancelled(Operation op, const std::string& id);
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
    QPushButton* open_folder_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* sign_out_ = nullptr;
    QLabel* details_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    bool refreshing_ = false;  // the list is being read again
    std::string nickname_;        // of the signed-in account, "" while unknown or none
    bool has_game_account_ = false;
    std::map<std::string, Facts> facts_;
    std::atomic<int> facts_round_{0};  // the latest round of side checks; older ones stop
    QPushButton* settings_ = nullptr;
    QPushButton* log_button_ = nullptr;
    LogWindow* log_ = nullptr;  // a window of its own, owned here
    QPushButton* cancel_ = nullptr;
    QPushButton* crash_report_ = nullptr;  // opens the crash report the last game left
    QString crash_report_path_;
    QPushButton* pause_ = nullptr;
    QScrollArea* scroll_ = nullptr;  // everything, so that nothing is out of reach
    bool compact_ = false;           // laid out for a small screen
    bool placed_ = false;            // kept whole on the screen once its frame was known

    ProgressMeter meter_;
    OverallMeter overall_meter_;
    QTimer* bars_ticker_ = nullptr;
    std::shared_ptr<LastProgress> last_progress_;
    int progress_shown_ = 0;
    Operation running_ = Operation::install;  // meaningful while busy()
    Background background_;  // waited for before the widgets go, after the worker
    bool cancellable_ = false;                 // the running operation takes Отмена
    bool pausable_ = false;                    // the running operation takes Пауза
    network::CancelToken cancel_token_;        // the running operation's
    std::string running_id_;                   // the running operation's assembly
    std::string play_after_update_;            // Обновить before playing: play once it is done
    std::string game_id_;                      // the assembly whose game runs
    std::shared_ptr<GameStopper> stopper_;     // the running game's
    Worker worker_;  // its thread is waited for before the widgets go
    Worker game_;    // the game, beside the operations; last member, so waited for first
};

}  // namespace launcher
