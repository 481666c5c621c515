#include "launcher_window.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "assemblies.h"
#include "auth_window.h"
#include "diagnostics.h"
#include "files.h"
#include "launcher_messages.h"
#include "launcher_state.h"
#include "log_window.h"
#include "minecraft/game.h"
#include "operations.h"
#include "settings.h"
#include "settings_dialog.h"
#include "sheets.h"
#include "tarvikapi/user.h"

namespace launcher {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

struct OperationTexts {
    const char* status;       // shown when the operation starts
    const char* error_title;  // of the message box when it fails
    const char* error_text;
};

OperationTexts texts_of(Operation op)
{
    switch (op) {
    case Operation::install:
        return {messages::INSTALLING, messages::INSTALL_ERROR, messages::INSTALL_FAILED};
    case Operation::check:
        return {messages::CHECKING, messages::CHECK_ERROR, messages::CHECK_NOT_PASSED};
    case Operation::update:
        return {messages::UPDATING, messages::UPDATE_ERROR, messages::UPDATE_FAILED};
    case Operation::refresh:
        return {messages::REFRESHING, messages::UPDATE_ERROR, messages::REFRESH_FAILED};
    case Operation::play:
        break;
    }
    return {messages::STARTING_GAME, messages::PLAY_ERROR, messages::PLAY_FAILED};
}

// One account window at a time: the one still open is brought forward, else a new Window is
// opened, centred over the launcher, and kept in slot.
template <typename Window>
void open_account_window(QPointer<QWidget>& slot, QWidget* open, auth_window::FinishFn finished, const QWidget* over)
{
    if (open) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new Window(std::move(finished));
    slot = window;
    window->move(over->frameGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    window->start();
    // Shown, it has its frame where the platform tells it at once (Windows): the whole window,
    // title bar included, goes over the launcher's middle, not its inside alone.
    const QRect frame = window->frameGeometry();
    if (frame.size() != window->size())
        window->move(over->frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
}

}  // namespace

struct LauncherWindow::LastProgress {
    std::mutex mutex;
    bool seen = false;
    std::int64_t received = 0;
    std::int64_t total = 0;
};

LauncherWindow::LauncherWindow(SiteState site, QWidget* parent) : QWidget(parent), site_(std::move(site))
{
    setObjectName("launcher_window");
    setStyleSheet(sheets::window);
    create_widgets();
    setup_keyboard();
    setWindowTitle(messages::WINDOW_TITLE);
    setWindowIcon(QIcon(":/icons/logo.png"));
    fit_screen();
    setAttribute(Qt::WA_StyledBackground, true);
    refresh_list();
    select(read_state().selected);
    nickname_ = auth_window::TOKEN.empty() ? std::string() : read_state().nickname;
    has_game_account_ = !nickname_.empty();
    update_account();
    fetch_nickname();
    if (!site_.online)
        show_offline();
}

QPushButton* LauncherWindow::create_button(const QString& text, const char* name)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setStyleSheet(sheets::button);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

namespace {

// The screen the window opens on, as far as windows may cover it.
QRect available_geometry(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
}

// Below this the window goes compact: narrow margins, a small heading, the rows of buttons
// shorter.
constexpr QSize roomy_screen(900, 740);
// What a window manager's frame and title take at most, kept free: of the height, all but the
// lower border is above the window (its title bar).
constexpr QSize frame_allowance(16, 48);
constexpr int lower_border_allowance = 8;

bool compact_screen(const QRect& available)
{
    return available.width() < roomy_screen.width() || available.height() < roomy_screen.height();
}

}  // namespace

void LauncherWindow::fit_screen()
{
    const QRect available = available_geometry(this);
    const QSize room = available.size() - frame_allowance;
    resize(QSize(760, 680).boundedTo(room));
    // Whatever does not fit scrolls, so the window itself never needs more than the screen.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The position is the window's own, not its frame's, until a window manager has framed it:
    // the title bar goes above it, so its room is kept above.
    const int free_height = std::max(0, available.height() - height() - frame_allowance.height());
    const int top = available.top() + free_height / 2 + frame_allowance.height() - lower_border_allowance;
    move(available.center().x() - width() / 2, top);
}

void LauncherWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (placed_)
        return;
    // A window manager frames the window a moment after it is shown, and Qt tells no event of
    // it: look for the frame a few times, then keep it whole on the screen, once.
    auto* timer = new QTimer(this);
    auto ticks = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, this, [this, timer, ticks] {
        const QRect frame = frameGeometry();
        if (frame.size() != size() || ++*ticks >= 60) {
            timer->deleteLater();
            placed_ = true;
            if (frame.size() == size())
                return;  // no frame (no window manager)
            const QRect available = available_geometry(this);
            QRect inside = frame;
            inside.moveRight(std::min(inside.right(), available.right()));
            inside.moveBottom(std::min(inside.bottom(), available.bottom()));
            inside.moveLeft(std::max(inside.left(), available.left()));
            inside.moveTop(std::max(inside.top(), available.top()));
            if (inside.topLeft() != frame.topLeft())
                move(inside.topLeft());
        }
    });
    timer->start(50);
}

void LauncherWindow::create_widgets()
{
    const bool compact = compact_screen(available_geometry(this));
    compact_ = compact;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setStyleSheet(QString("QScrollArea { background: transparent; }") + sheets::scroll_bars);
    auto* page = new QWidget(scroll_);
    page->setObjectName("page");
    page->setAttribute(Qt::WA_StyledBackground, false);
    page->setStyleSheet("QWidget#page { background: transparent; }");
    auto* layout = new QVBoxLayout(page);
    const int margin = compact ? 12 : 30;
    layout->setContentsMargins(margin, margin, margin, 0);
    layout->setSpacing(compact ? 6 : 12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(messages::ASSEMBLIES_HEADING, this);
    title->setStyleSheet(compact ? sheets::compact_title : auth_window::TITLE_SHEET);
    header->addWidget(title);
    header->addStretch(1);
    account_ = new QLabel(this);
    account_->setObjectName("account");
    account_->setTextFormat(Qt::PlainText);
    account_->setStyleSheet(sheets::note);
    header->addWidget(account_);
    sign_in_ = create_button(messages::SIGN_IN, "sign_in");
    header->addWidget(sign_in_);
    game_account_ = create_button(messages::GAME_ACCOUNT, "game_account");
    header->addWidget(game_account_);
    sign_out_ = create_button(messages::SIGN_OUT, "sign_out");
    header->addWidget(sign_out_);
    layout->addLayout(header);

    list_ = new QListWidget(this);
    list_->setObjectName("assemblies");
    list_->setStyleSheet(QString(sheets::list) + sheets::scroll_bars);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Beside the list, what the site says of the selected assembly; long texts scroll in it.
    auto* list_row = new QHBoxLayout;
    list_row->setSpacing(compact ? 6 : 12);
    list_row->addWidget(list_, 3);
    description_ = new QPlainTextEdit(this);
    description_->setObjectName("description");
    description_->setReadOnly(true);
    description_->setFocusPolicy(Qt::NoFocus);
    description_->setStyleSheet(QString(sheets::description) + sheets::scroll_bars);
    description_->setMinimumWidth(compact ? 150 : 200);
    description_->setMinimumHeight(80);
    list_row->addWidget(description_, 2);
    layout->addLayout(list_row, 1);
    details_ = new QLabel(this);
    details_->setObjectName("details");
    details_->setTextFormat(Qt::PlainText);
    details_->setStyleSheet(sheets::details);
    layout->addWidget(details_);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(10);
    create_tools(tools);
    tools->addStretch(1);
    if (!compact)
        layout->addLayout(tools);

    // The status, the bars and the buttons stay in sight below; the rest scrolls when the
    // screen is small.
    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(margin, compact ? 6 : 12, margin, margin);
    bottom->setSpacing(compact ? 6 : 12);
    auto* status_row = new QHBoxLayout;
    status_ = new QLabel(messages::CHOOSE_ASSEMBLY, this);
    status_->setObjectName("status");
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet(sheets::status);
    status_->setWordWrap(true);
    status_row->addWidget(status_, 1);
    reconnect_ = create_button(messages::RECONNECT, "reconnect");
    reconnect_->hide();
    status_row->addWidget(reconnect_);
    crash_report_ = create_button(messages::OPEN_CRASH_REPORT, "crash_report");
    crash_report_->hide();
    status_row->addWidget(crash_report_);
    connect(crash_report_, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(crash_report_path_).absoluteFilePath()));
    });
    bottom->addLayout(status_row);

    // The current download, then the operation as a whole (by its steps where it names them).
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progress");
    bar_->setStyleSheet(sheets::progress);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setAlignment(Qt::AlignCenter);
    bar_->setFormat("");
    bottom->addWidget(bar_);
    overall_ = new QProgressBar(this);
    overall_->setObjectName("overall");
    overall_->setStyleSheet(sheets::progress);
    overall_->setRange(0, 100);
    overall_->setValue(0);
    overall_->setAlignment(Qt::AlignCenter);
    overall_->setFormat("");
    bottom->addWidget(overall_);
    // While an operation runs, the bars' speed and bytes are looked at again now and then.
    bars_ticker_ = new QTimer(this);
    bars_ticker_->setInterval(500);
    connect(bars_ticker_, &QTimer::timeout, this, [this] { tick_bars(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    install_ = create_button(messages::INSTALL, "install");
    check_ = create_button(messages::CHECK, "check");
    update_ = create_button(messages::UPDATE, "update");
    refresh_ = create_button(messages::REFRESH, "refresh");
    play_ = create_button(messages::PLAY, "play");
    play_->setStyleSheet(sheets::main_button);
    cancel_ = create_button(messages::CANCEL, "cancel");
    pause_ = create_button(messages::PAUSE, "pause");
    // Compact, the refresh of the version joins the less used buttons below.
    for (QPushButton* b : {install_, check_, update_, refresh_, pause_, cancel_})
        if (!compact || b != refresh_)
            buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(play_);
    bottom->addLayout(buttons);
    auto* more = new QHBoxLayout;
    more->setSpacing(10);
    if (compact)
        more->addWidget(refresh_);
    create_assembly_actions(more);
    if (compact)
        more->addLayout(tools);
    bottom->addLayout(more);
    scroll_->setWidget(page);
    outer->addWidget(scroll_, 1);
    outer->addLayout(bottom);

    connect(install_, &QPushButton::clicked, this, [this] { start_operation(Operation::install); });
    connect(check_, &QPushButton::clicked, this, [this] { start_operation(Operation::check); });
    connect(update_, &QPushButton::clicked, this, [this] { start_operation(Operation::update); });
    connect(refresh_, &QPushButton::clicked, this, [this] { start_operation(Operation::refresh); });
    connect(play_, &QPushButton::clicked, this, [this] {
        if (!game_id_.empty() && game_id_ == selected_id())
            stop_game();
        else
            start_operation(Operation::play);
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel_operation(); });
    connect(pause_, &QPushButton::clicked, this, [this] { toggle_pause(); });
    connect(sign_in_, &QPushButton::clicked, this, [this] { open_sign_in(); });
    connect(game_account_, &QPushButton::clicked, this, [this] { open_game_account(); });
    connect(reconnect_, &QPushButton::clicked, this, [this] { reconnect(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this] {
        update_buttons();
        update_details();
        update_description();
        // The list read again keeps its selection: only the player's own choice is told.
        if (refreshing_)
            return;
        if (const std::string id = selected_id(); !id.empty()) {
            remember_selected(id);
            show_selection();
        }
    });
}

LauncherWindow::~LauncherWindow()
{
    diagnostics::set_listener({});
}

void LauncherWindow::create_tools(QHBoxLayout* row)
{
    log_ = new LogWindow(this);
    // The library's diagnostic lines (a document's failed attempts, refused paths) belong
    // to the operation's lines.
    diagnostics::set_listener([feed = log_->feed()](const std::string& line) { feed->push(line); });
    settings_ = create_button(messages::SETTINGS, "settings");
    log_button_ = create_button(messages::LOG, "show_log");
    row->addWidget(settings_);
    row->addWidget(log_button_);
    connect(settings_, &QPushButton::clicked, this, [this] { open_settings(); });
    connect(log_button_, &QPushButton::clicked, this, [this] { open_log(); });
}

void LauncherWindow::open_settings()
{
    SettingsDialog dialog(this);
    dialog.exec();
}

void LauncherWindow::open_log()
{
    log_->present();
}

void LauncherWindow::refresh_list()
{
    const std::string keep = selected_id();
    json registry = json::object();
    try {
        registry = minecraft::read_registry();
    } catch (const std::exception& e) {
        set_status(qs(messages::registry_unreadable(e.what())));
    }
    refreshing_ = true;
    list_->clear();
    // Offline the catalogue is empty; the registry knows what can still be played.
    const json posts = site_.online ? minecraft::getVersions() : installed_assemblies();
    const char* installed_mark = site_.online ? messages::MARK_INSTALLED : messages::MARK_INSTALLED_OFFLINE;
    if (posts.is_object()) {
        for (const auto& [id, post] : posts.items()) {
            const bool installed = registry.contains(id);
            const QString text = qs(post_title(id, post)) + (installed ? installed_mark : messages::MARK_NOT_INSTALLED);
            auto* item = new QListWidgetItem(text);
            item->setData(Qt::UserRole, qs(id));
            item->setData(Qt::UserRole + 1, installed);
            item->setData(Qt::UserRole + 2, text);
            item->setData(Qt::UserRole + 3, qs(diagnostics::inert(post_title(id, post))));
            item->setData(Qt::UserRole + 4, qs(post_description(post)));
            list_->addItem(item);
        }
    }
    select(keep);
    refreshing_ = false;
    update_description();
    update_buttons();
    start_fact_checks();
}

std::string LauncherWindow::selected_id() const
{
    const QListWidgetItem* item = list_->currentItem();
    return item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
}

void LauncherWindow::select(const std::string& id)
{
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->data(Qt::UserRole).toString().toStdString() == id)
            list_->setCurrentRow(row);
}

void LauncherWindow::update_buttons()
{
    const QListWidgetItem* item = list_->currentItem();
    const std::string id = selected_id();
    // While its game runs, the other operations on an assembly wait; the rest of the window
    // stays usable.
    const bool playing_this = !game_id_.empty() && id == game_id_;
    const bool idle = !worker_.busy() && !playing_this;
    const bool installed = item && item->data(Qt::UserRole + 1).toBool();
    // Playing needs only what is installed; everything else fetches from the site.
    install_->setEnabled(idle && item && site_.online);
    for (QPushButton* b : {check_, update_, refresh_})
        b->setEnabled(idle && installed && site_.online);
    const bool operating_on_this = worker_.busy() && running_id_ == id;
    play_->setText(playing_this ? messages::STOP_GAME : messages::PLAY);
    play_->setEnabled(playing_this ? !stopper_ || !stopper_->stopped()
                                   : game_id_.empty() && installed && !operating_on_this);
    for (QPushButton* b : {install_, check_, update_, refresh_, remove_})
        b->setToolTip(playing_this ? messages::GAME_RUNNING_WAIT : "");
    open_folder_->setEnabled(installed);
    remove_->setEnabled(idle && installed);
    cancel_->setEnabled(!idle && cancellable_ && !cancel_token_.cancelled());
    pause_->setEnabled(worker_.busy() && pausable_ && !cancel_token_.cancelled());
    pause_->setText(worker_.busy() && pausable_ && cancel_token_.paused() ? messages::RESUME : messages::PAUSE);
    list_->setEnabled(!worker_.busy());
    reconnect_->setVisible(!site_.online);
    reconnect_->setEnabled(!worker_.busy());
}

void LauncherWindow::show_offline()
{
    set_status(messages::OFFLINE);
    if (!site_.detail.empty())
        log_->append(qs(site_.detail), LineKind::error);
    update_buttons();
}

void LauncherWindow::reconnect()
{
    if (site_.online || worker_.busy())
        return;
    const bool started = worker_.start(this, [this]() -> Worker::Completion {
        CatalogueAnswer answer = fetch_catalogue();
        return [this, answer = std::move(answer)] {
            if (answer.catalogue) {
                // No operation runs now, so nothing reads the catalogue while it changes.
                minecraft::set_catalogue(*answer.catalogue);
                site_ = SiteState{};
                refresh_list();
                set_status(messages::SITE_BACK);
            } else {
                site_.detail = answer.detail;
                refresh_list();
                show_offline();
            }
            update_buttons();
        };
    });
    if (!started)
        return;
    set_status(messages::CONNECTING);
    update_buttons();
}

void LauncherWindow::abandon()
{
    if (worker_.busy() && running_ == Operation::install) {
        std::error_code ec;
        std::filesystem::remove_all(files::u8path(minecraft::TEMP_DIR), ec);
    }
}

// The account window to bring forward instead of opening another, if any. One closed with
// ✕ is only hidden: it is shown again while its request runs, and otherwise let go.
QWidget* LauncherWindow::reusable_account_window()
{
    if (!account_window_)
        return nullptr;
    if (account_window_->isVisible() || auth_window::is_waiting(account_window_))
        return account_window_;
    account_window_->deleteLater();
    account_window_ = nullptr;
    return nullptr;
}

void LauncherWindow::open_sign_in(std::function<void()> then)
{
    open_account_window<auth_window::AuthWindow>(account_window_, reusable_account_window(), [this, then] {
        // Another account, perhaps: its nickname is asked anew.
        nickname_.clear();
        has_game_account_ = false;
        update_account();
        fetch_nickname();
        if (then)
            then();
    }, this);
}

void LauncherWindow::open_game_account(std::function<void()> then)
{
    open_account_window<auth_window::CreateMinecraftWindow>(account_window_, reusable_account_window(), [this, then] {
        set_status(messages::GAME_ACCOUNT_CREATED);
        has_game_account_ = true;
        update_account();
        fetch_nickname();
        if (then)
            then();
    }, this);
}

void LauncherWindow::set_status(const QString& text)
{
    status_->setText(text);
}

void LauncherWindow::set_progress(std::int64_t received, std::int64_t total)
{
    ++progress_shown_;
    count_operation_bytes();
    show_current(meter_.update(received, total));
    overall_meter_.report(received, total);
    show_overall();
}

void LauncherWindow::show_current(const ProgressView& view)
{
    if (view.percent < 0) {
        bar_->setRange(0, 0);  // no length announced: a busy bar with the bytes so far
    } else {
        bar_->setRange(0, 100);
        bar_->setValue(view.percent);
    }
    bar_->setFormat(qs(view.text()));
}

void LauncherWindow::count_operation_bytes()
{
    meter_.count_operation(static_cast<std::int64_t>(cancel_token_.received_bytes()));
}

void LauncherWindow::show_overall()
{
    const int percent = overall_meter_.percent();
    if (percent < 0) {
        overall_->setRange(0, 0);  // busy until the operation names its steps
        overall_->setFormat("");
        return;
    }
    overall_->setRange(0, 100);
    overall_->setValue(percent);
    overall_->setFormat(qs(overall_meter_.text(static_cast<std::int64_t>(cancel_token_.received_bytes()))));
}

void LauncherWindow::tick_bars()
{
    if (!worker_.busy())
        return;
    // Nothing reported for a while (a stalled line, a retry's pause): the speed says so.
    count_operation_bytes();
    if (progress_shown_ > 0)
        show_current(meter_.view_at());
    if (overall_meter_.percent() >= 0)
        show_overall();
}

void LauncherWindow::set_overall(const std::string& label)
{
    const Step step = step_of(label);
    if (step.n == 0)
        return;
    overall_meter_.step(step);
    show_overall();
}

std::function<void(const std::string&)> LauncherWindow::label_callback()
{
    return [this, feed = log_->feed()](const std::string& text) {
        feed->push(text);
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                set_status(qs(text));
                set_overall(text);
            },
            Qt::QueuedConnection);
    };
}

std::function<void(std::int64_t, std::int64_t)> LauncherWindow::progress_callback()
{
    // A report comes for every 8 KiB piece, and at least one for every file: many small files
    // would flood the GUI thread. The bar gets at most about 30 a second; the latest report
    // is kept besides, so the bar ends where the last download ended.
    auto pacer = std::make_shared<Pacer>(std::chrono::milliseconds(33));
    std::shared_ptr<LastProgress> last = last_progress_;
    return [this, pacer, last](std::int64_t received, std::int64_t total) {
        {
            const std::lock_guard<std::mutex> lock(last->mutex);
            last->seen = true;
            last->received = received;
            last->total = total;
        }
        if (pacer->ready())
            QMetaObject::invokeMethod(this, [this, received, total] { set_progress(received, total); },
                                      Qt::QueuedConnection);
    };
}

void LauncherWindow::start_operation(Operation op)
{
    const std::string id = selected_id();
    if (id.empty())
        return;
    if (op == Operation::play) {
        start_play(id, true);
        return;
    }
    if (worker_.busy() || id == game_id_)
        return;
    last_progress_ = std::make_shared<LastProgress>();
    progress_shown_ = 0;
    const auto label = label_callback();
    const auto progress = progress_callback();
    // The window token belongs to the GUI thread; the worker gets its own copy.
    const std::string token = auth_window::TOKEN;
    const bool online = site_.online;
    // The game's own lines go to the log window only; the status line keeps the operation's.
    const Label output = [feed = log_->feed()](const std::string& line) { feed->push(line); };
    const network::CancelToken cancel;
    // Its first line, before any the worker sends.
    log_->append(texts_of(op).status);
    const bool started =
        worker_.start(this, [this, op, id, token, online, label, progress, output, cancel]() -> Worker::Completion {
        Outcome outcome;
        try {
            outcome = run_operation(op, id, token, online, label, progress, output, cancel);
        } catch (const std::exception& e) {
            const messages::Told told = messages::told(e);
            outcome.ok = false;
            outcome.message = qs(told.sentence);
            outcome.detail = told.detail;
        }
        return [this, op, id, outcome] { finish_operation(op, id, outcome); };
    });
    if (!started)
        return;
    running_ = op;
    running_id_ = id;
    cancellable_ = true;
    pausable_ = op == Operation::install || op == Operation::check || op == Operation::update;
    cancel_token_ = cancel;
    crash_report_->hide();
    meter_ = ProgressMeter{};
    overall_meter_ = OverallMeter{};
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setFormat("");
    show_overall();
    bars_ticker_->start();
    set_status(texts_of(op).status);
    update_buttons();
}

// Runs on the worker's thread: nothing here touches a widget.
LauncherWindow::Outcome LauncherWindow::run_operation(Operation op, const std::string& id, const std::string&,
                                                      bool online, const Label& label, const Progress& progress,
                                                      const Label&, const network::CancelToken& cancel)
{
    Outcome outcome;
    try {
        launcher::run_operation(op, id, OperationContext{SiteState{online, {}}, progress, label, cancel});
    } catch (const network::Cancelled&) {
        outcome.cancelled = true;
    } catch (const LineError& e) {
        outcome.ok = false;
        outcome.message = qs(e.what());
        outcome.detail = e.detail;
        outcome.line = true;
    } catch (const CheckFailed&) {
        outcome.ok = false;
        outcome.message = messages::CHECK_INCOMPLETE;
    }
    return outcome;
}

void LauncherWindow::start_play(const std::string& id, bool ask_updates)
{
    if (game_.busy() || (worker_.busy() && running_id_ == id))
        return;
    const auto found = facts_.find(id);
    if (ask_updates && found != facts_.end() && found->second.pending && *found->second.pending > 0) {
        QMessageBox box(QMessageBox::Question, messages::UPDATES_TITLE,
                        qs(messages::updates_before_play(std::to_string(*found->second.pending))), QMessageBox::NoButton,
                        this);
        QPushButton* update = box.addButton(messages::UPDATE, QMessageBox::AcceptRole);
        QPushButton* play_anyway = box.addButton(messages::PLAY_WITHOUT_UPDATE, QMessageBox::DestructiveRole);
        box.addButton(messages::CANCEL, QMessageBox::RejectRole);
        box.setDefaultButton(update);
        box.exec();
        if (box.clickedButton() == update) {
            if (worker_.busy())
                return;
            play_after_update_ = id;
            start_operation(Operation::update);
            return;
        }
        if (box.clickedButton() != play_anyway)
            return;
    }
    const auto label = label_callback();
    const std::string token = auth_window::TOKEN;
    const bool online = site_.online;
    const Label output = [feed = log_->feed()](const std::string& line) { feed->push(line); };
    auto stopper = std::make_shared<GameStopper>();
    log_->append(messages::STARTING_GAME);
    const bool started = game_.start(this, [this, id, token, online, label, output, stopper]() -> Worker::Completion {
        Outcome outcome;
        try {
            outcome = play(id, token, online, label, output, *stopper);
        } catch (const DamagedAssembly& e) {
            outcome.ok = false;
            outcome.message = qs(e.what());
            outcome.line = true;
        } catch (const std::exception& e) {
            outcome.ok = false;
            outcome.message = qs(e.what());
        }
        return [this, id, outcome] { finish_game(id, outcome); };
    });
    if (!started)
        return;
    game_id_ = id;
    stopper_ = stopper;
    crash_report_->hide();
    if (!worker_.busy()) {
        // The bars are the game's while no operation runs beside it.
        bar_->setRange(0, 100);
        bar_->setValue(0);
        bar_->setFormat("");
        overall_->setRange(0, 0);
        overall_->setFormat("");
    }
    set_status(messages::STARTING_GAME);
    update_buttons();
}

void LauncherWindow::stop_game()
{
    if (game_id_.empty() || !stopper_ || stopper_->stopped())
        return;
    if (!ask(messages::STOP_GAME, messages::STOP_GAME_QUESTION, messages::STOP_GAME))
        return;
    if (game_id_.empty())
        return;  // it ended while the question was open
    std::shared_ptr<GameStopper> stopper = stopper_;
    // The stop waits a moment for the game to end by itself: off the GUI thread.
    background_.start(this, [stopper]() -> Background::Completion {
        stopper->stop();
        return {};
    });
    set_status(messages::STOPPING_GAME);
    update_buttons();
}

LauncherWindow::Outcome LauncherWindow::play(const std::string& id, const std::string& token, bool online,
                                             const Label& label, const Label& output, GameStopper& stopper)
{
    Outcome outcome;
    json user;
    std::string unreachable;
    if (online) {
        try {
            user = tarvikapi::auth_user(token);
        } catch (const std::exception& e) {
            unreachable = e.what();  // the site went down since the start: play offline
        }
    } else {
        unreachable = messages::NO_LINK;
    }
    if (unreachable.empty()) {
        if (nickname_of(user).empty()) {
            outcome.need = token.empty() || !tarvikapi::is_success(user) ? Outcome::Need::sign_in
                                                                         : Outcome::Need::game_account;
            return outcome;
        }
    } else {
        const std::string nickname = read_state().nickname;
        if (nickname.empty())
            throw std::runtime_error(messages::NO_OFFLINE_NICKNAME);
        user = user_record(nickname);
    }
    outcome.nickname = nickname_of(user);
    const Launch launch = prepare_start(id, user, launch_options());
    const CrashReports before = crash_reports(id);
    const int status = run_game(launch, [&label] { label(messages::GAME_STARTED); }, output, &stopper);
    outcome.stopped = stopper.stopped();
    if (status == 0 || outcome.stopped) {
        outcome.message = qs(outcome.stopped ? std::string(messages::GAME_STOPPED) : messages::game_ended("0"));
        return outcome;
    }
    outcome.crashed = true;
    outcome.message = qs(messages::game_crashed(std::to_string(status)));
    outcome.crash_reports = new_crash_reports(before, crash_reports(id));
    return outcome;
}

void LauncherWindow::cancel_operation()
{
    if (!worker_.busy() || !cancellable_ || cancel_token_.cancelled())
        return;
    // Aborts the transfers now; the worker ends with its next check and reports the cancel.
    cancel_token_.cancel();
    set_status(messages::CANCELLING);
    update_buttons();
}

void LauncherWindow::remember_player(const Outcome& outcome)
{
    if (outcome.nickname.empty())
        return;
    remember_nickname(outcome.nickname);
    if (!auth_window::TOKEN.empty()) {
        nickname_ = outcome.nickname;
        has_game_account_ = true;
        update_account();
    }
}

bool LauncherWindow::offer_needs(const std::string& id, const Outcome& outcome)
{
    if (outcome.need == Outcome::Need::sign_in) {
        set_status(messages::SIGN_IN_TO_PLAY);
        if (ask(messages::SIGN_IN_TITLE, messages::SIGN_IN_QUESTION, messages::SIGN_IN))
            open_sign_in([this, id] { select(id); start_play(id, false); });
        return true;
    }
    if (outcome.need == Outcome::Need::game_account) {
        set_status(messages::CREATE_GAME_ACCOUNT_TO_PLAY);
        if (ask(messages::GAME_ACCOUNT, messages::GAME_ACCOUNT_QUESTION, messages::CREATE))
            open_game_account([this, id] { select(id); start_play(id, false); });
        return true;
    }
    return false;
}

void LauncherWindow::finish_game(const std::string& id, const Outcome& outcome)
{
    game_id_.clear();
    stopper_.reset();
    remember_player(outcome);
    if (!outcome.message.isEmpty())
        log_->append(outcome.message, outcome.ok && !outcome.crashed ? LineKind::plain : LineKind::error);
    // The bars are the game's only while no operation runs beside it.
    if (!worker_.busy()) {
        const bool done = outcome.ok && outcome.need == Outcome::Need::nothing && !outcome.crashed;
        for (QProgressBar* bar : {bar_, overall_}) {
            bar->setRange(0, 100);
            bar->setValue(done ? 100 : 0);
        }
        bar_->setFormat("");
        overall_->setFormat(done ? messages::DONE : "");
    }
    update_buttons();
    if (offer_needs(id, outcome))
        return;
    if (!outcome.ok) {
        const OperationTexts t = texts_of(Operation::play);
        set_status(outcome.line ? outcome.message : QString(t.error_text));
        show_error(t.error_title, outcome.line ? outcome.message : QString(t.error_text) + "\n\n" + outcome.message);
        return;
    }
    set_status(outcome.message);
    if (!outcome.crashed)
        return;
    // A crash: its last lines are what the player needs to see, and the report it wrote.
    log_->present_at_end();
    if (!outcome.crash_reports.empty()) {
        crash_report_path_ = qs(outcome.crash_reports.back());
        crash_report_->setToolTip(qs(messages::crash_report(outcome.crash_reports.back())));
        crash_report_->show();
    }
}

void LauncherWindow::toggle_pause()
{
    if (!worker_.busy() || !pausable_ || cancel_token_.cancelled())
        return;
    if (cancel_token_.paused()) {
        cancel_token_.resume();
        set_status(texts_of(running_).status);
    } else {
        cancel_token_.pause();
        set_status(messages::PAUSED);
    }
    update_buttons();
}

void LauncherWindow::finish_operation(Operation op, const std::string& id, const Outcome& outcome)
{
    bars_ticker_->stop();
    cancellable_ = false;
    const std::string play_next = std::exchange(play_after_update_, std::string());
    pausable_ = false;
    if (outcome.cancelled) {
        finish_cancelled(op, id);
        return;
    }
    remember_player(outcome);
    const LineKind kind = outcome.ok ? LineKind::plain : LineKind::error;
    if (!outcome.message.isEmpty())
        log_->append(outcome.message, kind);
    if (!outcome.detail.empty())
        log_->append(qs(outcome.detail), kind);
    // The bar ends where the last download ended, and on success the operation is whole.
    {
        const std::lock_guard<std::mutex> lock(last_progress_->mutex);
        if (last_progress_->seen)
            set_progress(last_progress_->received, last_progress_->total);
    }
    const bool done = outcome.ok && outcome.need == Outcome::Need::nothing;
    if (bar_->maximum() == 0 || done) {
        bar_->setRange(0, 100);
        bar_->setValue(done ? 100 : 0);
    }
    // Ended well: the last download was whole, whatever its last report said of a total
    // announced for the encoded body.
    if (done) {
        const std::lock_guard<std::mutex> lock(last_progress_->mutex);
        if (last_progress_->seen)
            bar_->setFormat(qs(finished_text(last_progress_->received)));
    }
    // 100 only for an operation that ended well; otherwise where it stopped.
    const bool overall_busy = overall_->maximum() == 0;
    overall_->setRange(0, 100);
    overall_->setValue(done ? 100 : overall_busy ? 0 : overall_meter_.percent());
    overall_->setFormat(done ? messages::DONE : "");
    refresh_list();
    select(id);
    update_buttons();
    if (offer_needs(id, outcome))
        return;
    if (!outcome.ok) {
        const OperationTexts t = texts_of(op);
        if (outcome.line) {
            set_status(outcome.message);
            show_error(t.error_title, outcome.message);
            return;
        }
        set_status(t.error_text);
        show_error(t.error_title, QString(t.error_text) + "\n\n" + outcome.message);
        return;
    }
    if (!outcome.message.isEmpty())
        set_status(outcome.message);
    // Обновить before playing: the game starts once the assembly is up to date.
    if (op == Operation::update && play_next == id)
        start_play(id, false);
}

// A cancel is the player's own choice: told on the status line, no message box; the bars
// start again from nothing.
void LauncherWindow::finish_cancelled(Operation op, const std::string& id)
{
    bars_ticker_->stop();
    for (QProgressBar* bar : {bar_, overall_}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setFormat("");
    }
    refresh_list();
    select(id);
    update_buttons();
    set_status(qs(cancelled_text(op)));
}

bool LauncherWindow::ask(const QString& title, const QString& text, const QString& accept)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.setDefaultButton(yes);
    box.addButton(messages::CANCEL, QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == yes;
}

void LauncherWindow::show_error(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, this);
    box.addButton(messages::OK, QMessageBox::AcceptRole);
    box.setTextFormat(Qt::PlainText);  // the text may carry paths and the service's words
    box.exec();
}

}  // namespace launcher
