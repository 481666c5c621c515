#include "log_window.h"

#include <algorithm>

#include <QClipboard>
#include <QColor>
#include <QDateTime>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "diagnostics.h"
#include "launcher_messages.h"
#include "sheets.h"

namespace launcher {

namespace {

QString rgb_text(unsigned rgb)
{
    return QColor::fromRgb(static_cast<QRgb>(rgb)).name();
}

QString view_sheet()
{
    return "QPlainTextEdit { background-color: " + rgb_text(LogWindow::BACKGROUND) + "; color: " +
           rgb_text(LogWindow::TEXT_COLOUR) +
           "; border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px; padding: 6px; font-size: 12px;"
           " selection-background-color: rgba(255, 100, 0, 0.5); }" +
           sheets::scroll_bars;
}

constexpr const char* HEADING_SHEET = "background: transparent; font-size: 20px; font-weight: bold; color: #FFF;";
constexpr const char* SEARCH_SHEET =
    "QLineEdit { background-color: rgb(45, 45, 45); color: #EEE; border: 1px solid rgba(255, 255, 255, 0.15);"
    " border-radius: 6px; padding: 5px 8px; font-size: 12px; }"
    "QLineEdit:focus { border: 2px solid rgb(255, 140, 60); }";
constexpr const char* FOUND_SHEET = "background: transparent; font-size: 12px; color: #BBB;";

// "12:34:56  ": every line starts with its time, in this many characters.
constexpr int STAMP_LENGTH = 10;

QString stamp(std::chrono::system_clock::time_point time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ");
}

// What the window shows of a line that may have come from the site or the game: tabs kept
// (stack traces), every other control character made inert.
QString shown(const std::string& line)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        out += diagnostics::inert(std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos
                                                                                                : tab - start));
        if (tab == std::string::npos)
            break;
        out += '\t';
        start = tab + 1;
    }
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

// One LogLine per line of text (CR LF and CR end a line too).
void split_into(std::vector<LogLine>& lines, const std::string& text, LineKind kind,
                std::chrono::system_clock::time_point time)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        lines.push_back({time, text.substr(start, end == std::string::npos ? std::string::npos : end - start), kind});
        if (end == std::string::npos)
            return;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (start >= text.size())
            return;
    }
}

}  // namespace

bool reads_as_error(const std::string& line)
{
    // The transfer layer's failed attempts and the path gate's refusals name themselves so;
    // the game's standard error comes as "err: ...".
    for (const char* start : {"Ошибка", "Недопустимый путь", "err: "})
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

LogFeed::LogFeed(LogWindow* window) : window_(window) {}

void LogFeed::push(std::string line)
{
    const LineKind kind = reads_as_error(line) ? LineKind::error : LineKind::plain;
    push(std::move(line), kind);
}

void LogFeed::push(std::string line, LineKind kind)
{
    const auto now = std::chrono::system_clock::now();
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        first = pending_.empty();
        split_into(pending_, line, kind, now);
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

std::vector<LogLine> LogFeed::take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogLine> lines;
    lines.swap(pending_);
    return lines;
}

LogWindow::LogWindow(QWidget* parent) : QWidget(parent, Qt::Window), feed_(std::make_shared<LogFeed>(this))
{
    setObjectName("log_window");
    setWindowTitle(messages::LOG);
    setStyleSheet(sheets::window);
    setAttribute(Qt::WA_StyledBackground, true);
    // Small enough for a small screen with a large font (683×400 to lay out in).
    setMinimumSize(460, 280);
    resize(760, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* heading = new QLabel(messages::LOG, this);
    heading->setStyleSheet(HEADING_SHEET);
    top->addWidget(heading);
    top->addStretch(1);
    search_ = new QLineEdit(this);
    search_->setObjectName("log_search");
    search_->setPlaceholderText(messages::SEARCH_PLACEHOLDER);
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(SEARCH_SHEET);
    search_->setMinimumWidth(180);
    top->addWidget(search_, 1);
    found_ = new QLabel(this);
    found_->setObjectName("log_found");
    found_->setStyleSheet(FOUND_SHEET);
    top->addWidget(found_);
    layout->addLayout(top);

    view_ = new QPlainTextEdit(this);
    view_->setObjectName("log");
    view_->setReadOnly(true);
    view_->setMaximumBlockCount(MAX_LINES);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setStyleSheet(view_sheet());
    layout->addWidget(view_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [this, buttons](const char* text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setStyleSheet(sheets::button);
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* copy_button = button(messages::COPY, "copy_log");
    QPushButton* save_button = button(messages::SAVE, "save_log");
    QPushButton* clear = button(messages::CLEAR, "clear_log");
    layout->addLayout(buttons);
    connect(copy_button, &QPushButton::clicked, this, [this] { copy(); });
    connect(save_button, &QPushButton::clicked, this, [this] { choose_and_save(); });
    connect(clear, &QPushButton::clicked, this, [this] {
        view_->clear();
        search(search_->text());
    });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { search(text); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { find_next(); });
}

void LogWindow::append(const QString& line)
{
    const std::string text = line.toStdString();
    append(line, reads_as_error(text) ? LineKind::error : LineKind::plain);
}

void LogWindow::append(const QString& line, LineKind kind)
{
    // The lines other threads sent before come first.
    flush();
    std::vector<LogLine> lines;
    split_into(lines, line.toStdString(), kind, std::chrono::system_clock::now());
    add(lines);
}

void LogWindow::add(const std::vector<LogLine>& lines)
{
    if (lines.empty())
        return;
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    QTextCharFormat time_format;
    time_format.setForeground(QColor::fromRgb(static_cast<QRgb>(TIME_COLOUR)));
    QTextCharFormat plain_format;
    plain_format.setForeground(QColor::fromRgb(static_cast<QRgb>(TEXT_COLOUR)));
    QTextCharFormat error_format;
    error_format.setForeground(QColor::fromRgb(static_cast<QRgb>(ERROR_COLOUR)));
    QTextCursor cursor(view_->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    bool first = view_->document()->isEmpty();
    for (const LogLine& line : lines) {
        if (!first)
            cursor.insertBlock();
        first = false;
        // As plain text: what came from the site or the game is never markup.
        cursor.insertText(stamp(line.time), time_format);
        cursor.insertText(shown(line.text), line.kind == LineKind::error ? error_format : plain_format);
    }
    cursor.endEditBlock();
    if (!search_->text().isEmpty())
        search(search_->text());
    // Follows the newest line unless the player scrolled back to read.
    if (at_end)
        bar->setValue(bar->maximum());
}

void LogWindow::flush()
{
    add(feed_->take());
}

QString LogWindow::text() const
{
    QStringList lines;
    if (view_->document()->isEmpty())
        return {};
    for (QTextBlock block = view_->document()->begin(); block.isValid(); block = block.next())
        lines << block.text().mid(STAMP_LENGTH);
    return lines.join('\n');
}

QString LogWindow::shown_text() const
{
    return view_->toPlainText();
}

bool LogWindow::is_error(int line) const
{
    const QTextBlock block = view_->document()->findBlockByNumber(line);
    if (!block.isValid() || block.length() <= STAMP_LENGTH + 1)
        return false;
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + STAMP_LENGTH + 1);
    return cursor.charFormat().foreground().color() == QColor::fromRgb(static_cast<QRgb>(ERROR_COLOUR));
}

bool LogWindow::save_to(const QString& path, QString* why) const
{
    QSaveFile file(path);
    const QByteArray bytes = (shown_text() + "\n").toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

void LogWindow::copy() const
{
    const QString selected = view_->textCursor().selectedText();
    // A selection across lines holds U+2029 where a line ends.
    QString text = selected.isEmpty() ? shown_text() : selected;
    text.replace(QChar::ParagraphSeparator, '\n');
    QGuiApplication::clipboard()->setText(text);
}

void LogWindow::choose_and_save()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(this, messages::SAVE_LOG_TITLE,
                                                      folder + "/" + QString(messages::LOG_FILE_NAME),
                                                      messages::LOG_FILES);
    if (path.isEmpty())
        return;
    QString why;
    if (save_to(path, &why))
        return;
    QMessageBox box(QMessageBox::Critical, messages::LOG_SAVE_ERROR,
                    QString::fromStdString(messages::log_not_saved(path.toStdString(), why.toStdString())),
                    QMessageBox::NoButton, this);
    box.addButton(messages::OK, QMessageBox::AcceptRole);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int LogWindow::search(const QString& text)
{
    QList<QTextEdit::ExtraSelection> marks;
    if (!text.isEmpty()) {
        QTextCharFormat mark;
        mark.setBackground(QColor(255, 140, 60, 110));
        QTextCursor at(view_->document());
        // Marking stops at a bound: a word in every one of thousands of lines would stall.
        while (marks.size() < 2000) {
            at = view_->document()->find(text, at);
            if (at.isNull())
                break;
            QTextEdit::ExtraSelection selection;
            selection.cursor = at;
            selection.format = mark;
            marks.push_back(selection);
        }
    }
    view_->setExtraSelections(marks);
    if (text.isEmpty())
        found_->clear();
    else
        found_->setText(marks.isEmpty() ? QString(messages::NOT_FOUND)
                                        : QString::fromStdString(messages::found_count(std::to_string(marks.size()))));
    if (!marks.isEmpty() && !view_->textCursor().hasSelection()) {
        view_->setTextCursor(marks.front().cursor);
        view_->ensureCursorVisible();
    }
    return static_cast<int>(marks.size());
}

bool LogWindow::find_next()
{
    const QString text = search_->text();
    if (text.isEmpty())
        return false;
    QTextCursor at = view_->document()->find(text, view_->textCursor());
    if (at.isNull())
        at = view_->document()->find(text, QTextCursor(view_->document()));
    if (at.isNull())
        return false;
    view_->setTextCursor(at);
    view_->ensureCursorVisible();
    return true;
}

void LogWindow::place_over_parent()
{
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = over && over->screen() ? over->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
    // Room for a window manager's frame and title.
    const QSize room = available.size() - QSize(16, 48);
    resize(size().boundedTo(room).expandedTo(minimumSize().boundedTo(room)));
    const QPoint centre = over ? over->frameGeometry().center() : available.center();
    // The whole window, its frame too once the platform tells it (its inside alone before).
    const QSize whole = frameGeometry().size();
    QRect placed(centre - QPoint(whole.width() / 2, whole.height() / 2), whole);
    // Whole on the screen, even when the launcher stands near its edge.
    placed.moveRight(std::min(placed.right(), available.right() - 8));
    placed.moveBottom(std::min(placed.bottom(), available.bottom() - 8));
    placed.moveLeft(std::max(placed.left(), available.left()));
    placed.moveTop(std::max(placed.top(), available.top()));
    move(placed.topLeft());
}

void LogWindow::present()
{
    if (!isVisible()) {
        place_over_parent();
        show();
        // Framed at once where the platform frames it itself (Windows): placed again, frame and all.
        if (frameGeometry().size() != size())
            place_over_parent();
    }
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
