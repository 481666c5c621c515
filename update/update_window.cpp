#include "update_window.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include <iostream>

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "defaults.h"
#include "files.h"
#include "updater_messages.h"

std::optional<int> progress_percent(std::int64_t current, std::int64_t total)
{
    if (total == 0)
        return std::nullopt;
    // nearbyint under the default rounding mode sends halves to the even neighbour.
    const double value = std::nearbyint(static_cast<double>(current) / static_cast<double>(total) * 100.0);
    // The bar ignores anything outside 0..100; keep far-off values representable.
    return static_cast<int>(std::clamp(value, -1.0, 101.0));
}

WindowLink::WindowLink(UpdateWindow* window) : window_(window), pacer_(std::make_shared<ProgressPacer>()) {}

namespace {

constexpr std::chrono::milliseconds progress_interval{33};

// On the GUI thread: the latest value goes to the bar, or, when the last one went less than
// an interval ago, once the interval is over.
void show_progress(const QPointer<UpdateWindow>& window, const std::shared_ptr<ProgressPacer>& pacer)
{
    const auto now = std::chrono::steady_clock::now();
    const auto due = pacer->last_shown + progress_interval;
    if (now < due) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        QTimer::singleShot(wait, qApp, [window, pacer] { show_progress(window, pacer); });
        return;
    }
    pacer->pending = false;  // from here on, a newer value posts again
    pacer->last_shown = now;
    if (window)
        window->progressBar->setValue(pacer->latest);
}

}  // namespace

// Every call goes to the application object, so the GUI thread runs them in the order
// posted and none of them needs the window to still exist when it is posted.
void WindowLink::update_label(const std::string& text) const
{
    QMetaObject::invokeMethod(
        qApp,
        [window = window_, line = QString::fromStdString(text)] {
            if (window)
                window->text->setText(line);
        },
        Qt::QueuedConnection);
}

void WindowLink::update_progress(std::int64_t current, std::int64_t total) const
{
    const auto percent = progress_percent(current, total);
    if (!percent)
        return;
    // A report comes for every 8 KiB piece; the bar takes the latest value a few dozen times a
    // second, and a value outside 0..100 it would ignore is not posted at all.
    if (*percent < 0 || *percent > 100)
        return;
    pacer_->latest = *percent;
    if (pacer_->pending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        qApp, [window = window_, pacer = pacer_] { show_progress(window, pacer); }, Qt::QueuedConnection);
}

void WindowLink::release() const
{
    QMetaObject::invokeMethod(
        qApp,
        [window = window_] {
            if (window)
                window->deleteLater();
        },
        Qt::QueuedConnection);
}

void WindowLink::show_failure(const std::string& line, bool offer_start) const
{
    QMetaObject::invokeMethod(
        qApp,
        [window = window_, line = QString::fromStdString(line), offer_start] {
            if (window)
                window->show_failure(line, offer_start);
        },
        Qt::QueuedConnection);
}

updater::Callbacks WindowLink::callbacks() const
{
    const WindowLink link = *this;
    return updater::Callbacks{
        [link](const std::string& text) { link.update_label(text); },
        [link](std::int64_t current, std::int64_t total) { link.update_progress(current, total); },
        [link] { link.release(); },
        [link](const std::string& line, bool offer_start) { link.show_failure(line, offer_start); },
    };
}

namespace {

// The first run: nothing recorded of an earlier one.
bool first_run()
{
    return !files::anything_at("ver.xt") && !files::anything_at(updater::START_COMMAND_PATH);
}

QString starting_line()
{
    return QString::fromUtf8(first_run() ? updater::messages::FIRST_RUN : updater::messages::CHECKING_FILES);
}

}  // namespace

UpdateWindow::UpdateWindow(Procedure procedure) : procedure_(std::move(procedure))
{
    setWindowTitle(QString::fromUtf8(updater::messages::WINDOW_TITLE));
    // Room below the bar for the buttons.
    setFixedSize(300, 440);
    QPixmap logo;
    if (logo.load(QString::fromStdString(updater::default_file("icons/logo.png"))))
        setWindowIcon(QIcon(logo));

    central_widget = new QWidget(this);
    setCentralWidget(central_widget);
    main_layout = new QVBoxLayout(central_widget);
    main_layout->setContentsMargins(30, 30, 30, 30);
    main_layout->setSpacing(20);

    image = new QLabel(central_widget);
    image->setTextFormat(Qt::PlainText);
    if (picture_.load(QString::fromStdString(updater::default_file("icons/hat.png"))))
        show_picture(170);
    else
        image->setText(QString::fromUtf8(updater::messages::NO_PICTURE));
    image->setAlignment(Qt::AlignCenter);

    // The status line shows paths from the manifest: never as rich text.
    text = new QLabel(starting_line(), central_widget);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size: 14px; color: #DDD;"));

    progressBar = new QProgressBar(central_widget);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);

    main_layout->addWidget(image);
    main_layout->addSpacing(10);
    main_layout->addWidget(text);
    main_layout->addSpacing(10);
    main_layout->addWidget(progressBar);

    main_layout->addStretch(1);
    buttons = new QWidget(central_widget);
    // One above the other, each the whole width: no text is cut.
    auto* row = new QVBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    cancelButton = new QPushButton(QString::fromUtf8(updater::messages::CANCEL), buttons);
    startNowButton = new QPushButton(QString::fromUtf8(updater::messages::START_WITHOUT_UPDATE), buttons);
    retryButton = new QPushButton(QString::fromUtf8(updater::messages::RETRY), buttons);
    startButton = new QPushButton(QString::fromUtf8(updater::messages::START_LAUNCHER), buttons);
    for (QPushButton* button : {cancelButton, startNowButton, retryButton, startButton}) {
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }
    main_layout->addWidget(buttons);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(startNowButton, &QPushButton::clicked, this, [this] { start_without_update(); });
    connect(retryButton, &QPushButton::clicked, this, [this] { retry(); });
    connect(startButton, &QPushButton::clicked, this, [this] { start_saved(); });
    show_running_buttons();

    link_ = std::make_shared<const WindowLink>(this);
    start_procedure();
}

void UpdateWindow::start_procedure()
{
    if (!procedure_)
        return;
    // The worker starts now, but makes its first request only once the event loop runs,
    // which is after the window has been shown.
    auto shown = std::make_shared<std::promise<void>>();
    std::shared_future<void> loop_running = shown->get_future().share();
    QMetaObject::invokeMethod(qApp, [shown] { shown->set_value(); }, Qt::QueuedConnection);
    cancel_ = network::CancelToken();
    running_ = true;
    after_ = After::nothing;
    std::thread([procedure = procedure_, callbacks = link_->callbacks(), loop_running, token = cancel_,
                 window = QPointer<UpdateWindow>(this)] {
        loop_running.wait();
        {
            network::CancelScope scope(token);
            procedure(callbacks);
        }
        QMetaObject::invokeMethod(
            qApp,
            [window] {
                if (window)
                    window->procedure_ended();
            },
            Qt::QueuedConnection);
    }).detach();
}

void UpdateWindow::procedure_ended()
{
    running_ = false;
    const After after = after_;
    after_ = After::nothing;
    if (after == After::close)
        deleteLater();
    else if (after == After::start_saved)
        start_saved();
}

void UpdateWindow::stop_run(After after)
{
    if (!running_) {
        if (after == After::close)
            deleteLater();
        else
            start_saved();
        return;
    }
    after_ = after;
    cancelButton->setEnabled(false);
    startNowButton->setEnabled(false);
    text->setText(QString::fromUtf8(updater::messages::CANCELLING));
    cancel_.cancel();
    if (after == After::close) {
        // A procedure stuck where no cancellation reaches does not keep the window.
        QTimer::singleShot(5000, this, [this] {
            if (running_)
                deleteLater();
        });
    }
}

void UpdateWindow::cancel()
{
    stop_run(After::close);
}

void UpdateWindow::start_without_update()
{
    stop_run(After::start_saved);
}

void UpdateWindow::show_running_buttons()
{
    retryButton->hide();
    startButton->hide();
    cancelButton->setEnabled(true);
    startNowButton->setEnabled(true);
    cancelButton->show();
    startNowButton->setVisible(updater::saved_launcher_available());
}

void UpdateWindow::show_picture(int side)
{
    if (!picture_.isNull())
        image->setPixmap(picture_.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void UpdateWindow::show_failure(const QString& line, bool offer_start)
{
    // The window keeps its size: the buttons take the bar's place, and a refusal, which tells
    // its reason before the sentence, gets a smaller picture to make room for more lines.
    show_picture(line.count('\n') > 0 ? 100 : 170);
    text->setText(line);
    progressBar->hide();
    cancelButton->hide();
    startNowButton->hide();
    retryButton->setEnabled(true);
    startButton->setEnabled(true);
    retryButton->show();
    startButton->setVisible(offer_start && updater::saved_launcher_available());
}

void UpdateWindow::retry()
{
    show_picture(170);
    text->setText(starting_line());
    progressBar->setValue(0);
    progressBar->show();
    show_running_buttons();
    start_procedure();
}

void UpdateWindow::start_saved()
{
    for (QPushButton* button : {cancelButton, startNowButton, retryButton, startButton})
        button->setEnabled(false);
    text->setText(QString::fromUtf8(updater::messages::STARTING_LAUNCHER));
    const WindowLink link = *link_;
    std::thread([link] {
        try {
            updater::start_saved_launcher(link.callbacks());
        } catch (const std::exception& e) {
            std::cout << updater::messages::launcher_start_failed(e.what()) << std::endl;
            link.show_failure(updater::messages::LAUNCHER_NOT_STARTED, true);
        }
    }).detach();
}

void UpdateWindow::update_label(const std::string& line)
{
    link_->update_label(line);
}

void UpdateWindow::update_progress(std::int64_t current, std::int64_t total)
{
    link_->update_progress(current, total);
}
