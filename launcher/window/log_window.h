// The log window: the operations' lines (steps, retry attempts, results) and the game's
// standard output and error, shown live. Lines may come from any thread through its feed;
// they reach the window in order, in batches, so a game that writes fast cannot flood the
// GUI thread with events. The window keeps the last MAX_LINES lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;

namespace launcher {

class LogWindow;

// Takes lines on any thread and hands them to the window on its own thread.
class LogFeed {
public:
    explicit LogFeed(LogWindow* window);
    void push(std::string line);
    // Called on the window's thread: what has come since the last call.
    std::vector<std::string> take();

private:
    QPointer<LogWindow> window_;
    std::mutex mutex_;
    std::vector<std::string> pending_;
};

class LogWindow : public QWidget {
public:
    static constexpr int MAX_LINES = 5000;

    explicit LogWindow(QWidget* parent = nullptr);

    // The feed for other threads; it may outlive the window.
    std::shared_ptr<LogFeed> feed() const { return feed_; }
    // On the GUI thread.
    void append(const QString& line);
    // The lines shown, joined by "\n".
    QString text() const;
    // Shows the window, or brings it forward.
    void present();
    // present, with every line that has come in and the view at its last line.
    void present_at_end();

private:
    friend class LogFeed;
    void flush();

    QPlainTextEdit* view_ = nullptr;
    std::shared_ptr<LogFeed> feed_;
};

}  // namespace launcher
