// The log window: the operations' lines (steps, retry attempts, results) and the game's
// standard output and error, shown live, each line with the time it came. Lines may come from
// any thread through its feed; they reach the window in order, in batches, so a game that
// writes fast cannot flood the GUI thread with events. The window keeps the last MAX_LINES
// lines. Errors stand out in their own colour; the lines can be searched, copied and saved.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace launcher {

class LogWindow;

// How a line is shown: plain, or as an error.
enum class LineKind { plain, error };

// A line as it reached the window: the time it came, its text, its kind.
struct LogLine {
    std::chrono::system_clock::time_point time;
    std::string text;
    LineKind kind = LineKind::plain;
};

// A line that tells of a failure by its own words (a failed attempt, a refused path, the
// game's standard error), for lines that come without a kind.
bool reads_as_error(const std::string& line);

// Takes lines on any thread and hands them to the window on its own thread.
class LogFeed {
public:
    explicit LogFeed(LogWindow* window);
    // kind: as reads_as_error judges the text, unless the caller knows better.
    void push(std::string line);
    void push(std::string line, LineKind kind);
    // Called on the window's thread: what has come since the last call.
    std::vector<LogLine> take();

private:
    QPointer<LogWindow> window_;
    std::mutex mutex_;
    std::vector<LogLine> pending_;
};

class LogWindow : public QWidget {
public:
    static constexpr int MAX_LINES = 5000;
    // The view's colours as red, green, blue; each text colour stands at least 4.5:1 against
    // the background (the window's tests compute it from these).
    static constexpr unsigned BACKGROUND = 0x141414;
    static constexpr unsigned TEXT_COLOUR = 0xDDDDDD;
    static constexpr unsigned TIME_COLOUR = 0x8F8F8F;
    static constexpr unsigned ERROR_COLOUR = 0xFF7070;

    explicit LogWindow(QWidget* parent = nullptr);

    // The feed for other threads; it may outlive the window.
    std::shared_ptr<LogFeed> feed() const { return feed_; }
    // On the GUI thread. A text of several lines becomes that many lines, each of the kind.
    void append(const QString& line);
    void append(const QString& line, LineKind kind);
    // The lines shown without their times, joined by "\n".
    QString text() const;
    // The lines as shown, each after its time ("12:34:56  text"), joined by "\n": what
    // Копировать copies when nothing is selected and Сохранить writes.
    QString shown_text() const;
    // Whether the line of that number (from 0) is shown as an error.
    bool is_error(int line) const;
    // Writes shown_text() and a line end to path as UTF-8, replacing it whole; false, with
    // the reason in why, when it cannot.
    bool save_to(const QString& path, QString* why = nullptr) const;
    // Копировать: the selection, or every line when nothing is selected, to the clipboard.
    void copy() const;
    // The search field's text: every match marked; answers how many there are.
    int search(const QString& text);
    // The next match after the cursor (round to the first): false when there is none.
    bool find_next();
    // Shows the window, centred over the launcher when it was hidden, or brings it forward.
    void present();
    // present, with every line that has come in and the view at its last line.
    void present_at_end();

private:
    friend class LogFeed;
    void flush();
    void add(const std::vector<LogLine>& lines);
    void place_over_parent();
    void choose_and_save();

    QPlainTextEdit* view_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* found_ = nullptr;
    std::shared_ptr<LogFeed> feed_;
};

}  // namespace launcher
