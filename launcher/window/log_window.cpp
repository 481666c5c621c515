#include "log_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "launcher_messages.h"
#include "sheets.h"

namespace launcher {

namespace {

constexpr const char* VIEW_SHEET =
    "QPlainTextEdit { background-color: rgb(20, 20, 20); color: #DDD; border: 1px solid rgba(255, 255, 255, 0.1);"
    " border-radius: 8px; padding: 6px; font-size: 12px; selection-background-color: rgba(255, 100, 0, 0.5); }";

constexpr const char* HEADING_SHEET = "background: transparent; font-size: 20px; font-weight: bold; color: #FFF;";

}  // namespace

LogFeed::LogFeed(LogWindow* window) : window_(window) {}

void LogFeed::push(std::string line)
{
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        first = pending_.empty();
        pending_.push_back(std::move(line));
        // A flood while the GUI thread is busy: the window keeps MAX_LINES anyway.
        if (pending_.size() > static_cast<std::size_t>(LogWindow::MAX_LINES) * 2)
            pending_.erase(pending_.begin(), pending_.end() - LogWindow::MAX_LINES);
    }
    // One queued call per batch: the next one is posted only once this one took the lines.
    if (first && window_)
        QMetaObject::invokeMethod(
            window_.data(),
            [window = window_] {
                if (window)
                    window->flush();
            },
            Qt::QueuedConnection);
}

std::vector<std::string> LogFeed::take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(pending_);
    return lines;
}

LogWindow::LogWindow(QWidget* parent) : QWidget(parent, Qt::Window), feed_(std::make_shared<LogFeed>(this))
{
    setObjectName("log_window");
    setWindowTitle(messages::LOG);
    setStyleSheet(sheets::window);
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumSize(560, 360);
    resize(760, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    auto* heading = new QLabel(messages::LOG, this);
    heading->setStyleSheet(HEADING_SHEET);
    layout->addWidget(heading);

    view_ = new QPlainTextEdit(this);
    view_->setObjectName("log");
    view_->setReadOnly(true);
    view_->setMaximumBlockCount(MAX_LINES);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setStyleSheet(VIEW_SHEET);
    layout->addWidget(view_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* clear = new QPushButton(messages::CLEAR, this);
    clear->setObjectName("clear_log");
    clear->setStyleSheet(sheets::button);
    clear->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(clear);
    layout->addLayout(buttons);
    connect(clear, &QPushButton::clicked, view_, &QPlainTextEdit::clear);
}

void LogWindow::append(const QString& line)
{
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    view_->appendPlainText(line);
    // Follows the newest line unless the player scrolled back to read.
    if (at_end)
        bar->setValue(bar->maximum());
}

void LogWindow::flush()
{
    const std::vector<std::string> lines = feed_->take();
    if (lines.empty())
        return;
    QStringList batch;
    batch.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines)
        batch.push_back(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    append(batch.join('\n'));
}

QString LogWindow::text() const
{
    return view_->toPlainText();
}

void LogWindow::present()
{
    show();
    raise();
    activateWindow();
}

void LogWindow::present_at_end()
{
    flush();
    present();
    view_->moveCursor(QTextCursor::End);
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

}  // namespace launcher
