// The updater's window: a picture, the status line and the progress bar. Its construction
// starts the worker; the worker reaches the window only through queued calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include "launcher_files.h"
#include "network.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;
class UpdateWindow;

// Percent of current in total, halves to the even neighbour; nullopt when total is 0.
std::optional<int> progress_percent(std::int64_t current, std::int64_t total);

// The progress values on their way to one window: the worker keeps only the latest, and the
// bar takes it at most about 30 times a second.
struct ProgressPacer {
    std::atomic<int> latest{0};
    std::atomic<bool> pending{false};                  // a call to the GUI thread is on its way
    std::chrono::steady_clock::time_point last_shown{};  // GUI thread only
};

// Posts to the GUI thread on behalf of one window. Copies may be used from any thread and
// outlive the window: a call that arrives after the window has gone does nothing.
class WindowLink {
public:
    // "class": where windows.h is included, its function UpdateWindow hides the plain name.
    explicit WindowLink(class UpdateWindow* window);  // on the GUI thread
    void update_label(const std::string& text) const;
    void update_progress(std::int64_t current, std::int64_t total) const;
    void release() const;  // the window's deferred deletion
    void show_failure(const std::string& line, bool offer_start) const;  // the failure state
    updater::Callbacks callbacks() const;

private:
    QPointer<class UpdateWindow> window_;
    std::shared_ptr<ProgressPacer> pacer_;
};

class UpdateWindow : public QMainWindow {
    Q_OBJECT
public:
    using Procedure = std::function<void(const updater::Callbacks&)>;

    // Builds the window and, as its last step, starts `procedure` on a detached background
    // thread (no thread when it is empty).
    explicit UpdateWindow(Procedure procedure = updater::run_worker);

    // Any thread may call these while the window exists; they return at once.
    void update_label(const std::string& text);
    void update_progress(std::int64_t current, std::int64_t total);

    // GUI thread only. The failure state: `line` on the status line, the progress bar and
    // Отмена replaced by Повторить and, when offer_start and start_command.json names a
    // program that is there, Запустить лаунчер.
    void show_failure(const QString& line, bool offer_start = true);
    // Повторить: the procedure again, from "Проверка файлов..." and 0%.
    void retry();
    // Отмена: the run's transfers stop, and once the procedure has ended the window goes
    // without starting anything (at the latest after a few seconds).
    void cancel();
    // Запустить без обновления: the run stops as for Отмена, then start_saved().
    void start_without_update();
    // Whether the procedure's thread still runs.
    bool running() const { return running_; }
    // Запустить лаунчер: the saved start command without updating; the window goes once the
    // launcher's process exists, or shows the failure.
    void start_saved();

    QWidget* central_widget = nullptr;
    QVBoxLayout* main_layout = nullptr;
    QLabel* image = nullptr;
    QLabel* text = nullptr;
    QProgressBar* progressBar = nullptr;
    // The row of buttons at the bottom: Отмена and Запустить без обновления while a run is
    // under way, Повторить and Запустить лаунчер once it has failed.
    QWidget* buttons = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* startNowButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* startButton = nullptr;

private:
    enum class After { nothing, close, start_saved };
    void start_procedure();
    void procedure_ended();
    void show_running_buttons();
    void show_picture(int side);
    void stop_run(After after);

    Procedure procedure_;
    QPixmap picture_;
    network::CancelToken cancel_;  // the running procedure's
    bool running_ = false;
    After after_ = After::nothing;
    std::shared_ptr<const WindowLink> link_;
};
