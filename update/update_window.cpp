#include "update_window.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>

std::optional<int> progress_percent(std::int64_t current, std::int64_t total)
{
    if (total == 0)
        return std::nullopt;
    // nearbyint under the default rounding mode sends halves to the even neighbour.
    const double value = std::nearbyint(static_cast<double>(current) / static_cast<double>(total) * 100.0);
    // The bar ignores anything outside 0..100; keep far-off values representable.
    return static_cast<int>(std::clamp(value, -1.0, 101.0));
}

WindowLink::WindowLink(UpdateWindow* window) : window_(window) {}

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
    QMetaObject::invokeMethod(
        qApp,
        [window = window_, value = *percent] {
            if (window)
                window->progressBar->setValue(value);
        },
        Qt::QueuedConnection);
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

updater::Callbacks WindowLink::callbacks() const
{
    const WindowLink link = *this;
    return updater::Callbacks{
        [link](const std::string& text) { link.update_label(text); },
        [link](std::int64_t current, std::int64_t total) { link.update_progress(current, total); },
        [link] { link.release(); },
    };
}

UpdateWindow::UpdateWindow(Procedure procedure)
{
    setWindowTitle(QStringLiteral("Обновление..."));
    setFixedSize(300, 350);
    QPixmap logo;
    if (logo.load(QStringLiteral("icons/logo.png")))
        setWindowIcon(QIcon(logo));

    central_widget = new QWidget(this);
    setCentralWidget(central_widget);
    main_layout = new QVBoxLayout(central_widget);
    main_layout->setContentsMargins(30, 30, 30, 30);
    main_layout->setSpacing(20);

    image = new QLabel(central_widget);
    image->setTextFormat(Qt::PlainText);
    QPixmap picture;
    if (picture.load(QStringLiteral("icons/hat.png")))
        image->setPixmap(picture.scaled(170, 170, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        image->setText(QStringLiteral("Изображение не найдено"));
    image->setAlignment(Qt::AlignCenter);

    // The status line shows paths from the manifest: never as rich text.
    text = new QLabel(QStringLiteral("Проверка файлов..."), central_widget);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("font-size: 14px; color: #DDD;"));

    progressBar = new QProgressBar(central_widget);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);

    main_layout->addWidget(image);
    main_layout->addSpacing(10);
    main_layout->addWidget(text);
    main_layout->addSpacing(10);
    main_layout->addWidget(progressBar);

    link_ = std::make_shared<const WindowLink>(this);
    if (procedure) {
        // The worker starts now, but makes its first request only once the event loop runs,
        // which is after the window has been shown.
        auto shown = std::make_shared<std::promise<void>>();
        std::shared_future<void> loop_running = shown->get_future().share();
        QMetaObject::invokeMethod(qApp, [shown] { shown->set_value(); }, Qt::QueuedConnection);
        std::thread([procedure = std::move(procedure), callbacks = link_->callbacks(), loop_running] {
            loop_running.wait();
            procedure(callbacks);
        }).detach();
    }
}

void UpdateWindow::update_label(const std::string& line)
{
    link_->update_label(line);
}

void UpdateWindow::update_progress(std::int64_t current, std::int64_t total)
{
    link_->update_progress(current, total);
}
