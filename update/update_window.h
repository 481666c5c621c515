// The updater's window: a picture, the status line and the progress bar. Its construction
// starts the worker; the worker reaches the window only through queued calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QPointer>

#include "launcher_files.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;
class QWidget;
class UpdateWindow;

// Percent of current in total, halves to the even neighbour; nullopt when total is 0.
std::optional<int> progress_percent(std::int64_t current, std::int64_t total);

// Posts to the GUI thread on behalf of one window. Copies may be used from any thread and
// outlive the window: a call that arrives after the window has gone does nothing.
class WindowLink {
public:
    explicit WindowLink(UpdateWindow* window);  // on the GUI thread
    void update_label(const std::string& text) const;
    void update_progress(std::int64_t current, std::int64_t total) const;
    void release() const;  // the window's deferred deletion
    updater::Callbacks callbacks() const;

private:
    QPointer<UpdateWindow> window_;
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

    QWidget* central_widget = nullptr;
    QVBoxLayout* main_layout = nullptr;
    QLabel* image = nullptr;
    QLabel* text = nullptr;
    QProgressBar* progressBar = nullptr;

private:
    std::shared_ptr<const WindowLink> link_;
};
