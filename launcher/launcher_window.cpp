#include "launcher_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "assemblies.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "minecraft/updates.h"
#include "sheets.h"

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
        return {"Установка сборки...", "Ошибка установки", "Не удалось установить сборку."};
    case Operation::check:
        return {"Проверка сборки...", "Ошибка проверки", "Проверка сборки не пройдена."};
    case Operation::update:
        return {"Поиск обновлений сборки...", "Ошибка обновления", "Не удалось обновить сборку."};
    case Operation::refresh:
        return {"Обновление описания версии...", "Ошибка обновления", "Не удалось обновить описание версии."};
    case Operation::play:
        break;
    }
    return {"Запуск игры...", "Ошибка запуска игры", "Не удалось запустить игру."};
}

}  // namespace

LauncherWindow::LauncherWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName("launcher_window");
    setStyleSheet(sheets::window);
    create_widgets();
    setWindowTitle("Лаунчер");
    setMinimumSize(640, 560);
    resize(720, 600);
    setAttribute(Qt::WA_StyledBackground, true);
    refresh_list();
    update_account();
}

QPushButton* LauncherWindow::create_button(const QString& text, const char* name)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setStyleSheet(sheets::button);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void LauncherWindow::create_widgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel("Сборки", this);
    title->setStyleSheet(sheets::title);
    header->addWidget(title);
    header->addStretch(1);
    account_ = new QLabel(this);
    account_->setObjectName("account");
    account_->setTextFormat(Qt::PlainText);
    account_->setStyleSheet(sheets::note);
    header->addWidget(account_);
    sign_in_ = create_button("Войти", "sign_in");
    header->addWidget(sign_in_);
    layout->addLayout(header);

    list_ = new QListWidget(this);
    list_->setObjectName("assemblies");
    list_->setStyleSheet(sheets::list);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list_, 1);

    status_ = new QLabel("Выберите сборку", this);
    status_->setObjectName("status");
    status_->setTextFormat(Qt::PlainText);
    status_->setStyleSheet(sheets::status);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    bar_ = new QProgressBar(this);
    bar_->setObjectName("progress");
    bar_->setStyleSheet(sheets::progress);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setAlignment(Qt::AlignCenter);
    bar_->setFormat("");
    layout->addWidget(bar_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    install_ = create_button("Установить", "install");
    check_ = create_button("Проверить", "check");
    update_ = create_button("Обновить", "update");
    refresh_ = create_button("Обновить версию", "refresh");
    play_ = create_button("Играть", "play");
    for (QPushButton* b : {install_, check_, update_, refresh_, play_})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(install_, &QPushButton::clicked, this, [this] { start_operation(Operation::install); });
    connect(check_, &QPushButton::clicked, this, [this] { start_operation(Operation::check); });
    connect(update_, &QPushButton::clicked, this, [this] { start_operation(Operation::update); });
    connect(refresh_, &QPushButton::clicked, this, [this] { start_operation(Operation::refresh); });
    connect(play_, &QPushButton::clicked, this, [this] { start_operation(Operation::play); });
    connect(list_, &QListWidget::currentRowChanged, this, [this] { update_buttons(); });
}

void LauncherWindow::refresh_list()
{
    const std::string keep = selected_id();
    json registry = json::object();
    try {
        registry = minecraft::read_registry();
    } catch (const std::exception& e) {
        set_status(QString("Реестр сборок не читается: ") + qs(e.what()));
    }
    list_->clear();
    const json& posts = minecraft::getVersions();
    if (posts.is_object()) {
        for (const auto& [id, post] : posts.items()) {
            const bool installed = registry.contains(id);
            auto* item = new QListWidgetItem(qs(post_title(id, post)) + (installed ? "  —  установлена" : "  —  не установлена"));
            item->setData(Qt::UserRole, qs(id));
            item->setData(Qt::UserRole + 1, installed);
            list_->addItem(item);
        }
    }
    select(keep);
    update_buttons();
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
    const bool idle = !worker_.busy();
    const bool installed = item && item->data(Qt::UserRole + 1).toBool();
    install_->setEnabled(idle && item);
    for (QPushButton* b : {check_, update_, refresh_, play_})
        b->setEnabled(idle && installed);
    list_->setEnabled(idle);
}

void LauncherWindow::update_account()
{
    account_->setText("");
}

void LauncherWindow::set_status(const QString& text)
{
    status_->setText(text);
}

void LauncherWindow::set_progress(std::int64_t received, std::int64_t total)
{
    const ProgressView view = meter_.update(received, total);
    if (view.percent < 0) {
        bar_->setRange(0, 0);  // no length announced: a busy bar with the bytes so far
    } else {
        bar_->setRange(0, 100);
        bar_->setValue(view.percent);
    }
    bar_->setFormat(qs(view.text()));
}

std::function<void(const std::string&)> LauncherWindow::label_callback()
{
    return [this](const std::string& text) {
        QMetaObject::invokeMethod(this, [this, t = qs(text)] { set_status(t); }, Qt::QueuedConnection);
    };
}

std::function<void(std::int64_t, std::int64_t)> LauncherWindow::progress_callback()
{
    // A report comes for every 8 KiB piece; the bar needs a few a second.
    auto throttle = std::make_shared<Throttle>(std::chrono::milliseconds(50));
    return [this, throttle](std::int64_t received, std::int64_t total) {
        if (throttle->ready(received, total))
            QMetaObject::invokeMethod(this, [this, received, total] { set_progress(received, total); },
                                      Qt::QueuedConnection);
    };
}

void LauncherWindow::start_operation(Operation op)
{
    const std::string id = selected_id();
    if (id.empty() || worker_.busy())
        return;
    const auto label = label_callback();
    const auto progress = progress_callback();
    const bool started = worker_.start(this, [this, op, id, label, progress]() -> Worker::Completion {
        bool ok = true;
        QString message;
        try {
            switch (op) {
            case Operation::install:
                minecraft::install_version(id, progress, [](bool) {}, label);
                break;
            case Operation::check:
                ok = minecraft::check_tac(id, progress, label);
                if (!ok)
                    message = "Не все файлы сборки удалось проверить и восстановить.";
                break;
            case Operation::update:
                minecraft::check_updates(id, progress, label);
                break;
            case Operation::refresh:
                minecraft::update_version(id, progress, label);
                break;
            case Operation::play:
                break;
            }
        } catch (const std::exception& e) {
            ok = false;
            message = qs(e.what());
        }
        return [this, op, id, ok, message] { finish_operation(op, id, ok, message); };
    });
    if (!started)
        return;
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setFormat("");
    set_status(texts_of(op).status);
    update_buttons();
}

void LauncherWindow::finish_operation(Operation op, const std::string& id, bool ok, const QString& message)
{
    refresh_list();
    select(id);
    update_buttons();
    if (!ok) {
        const OperationTexts t = texts_of(op);
        set_status(t.error_text);
        show_error(t.error_title, QString(t.error_text) + "\n\n" + message);
    }
}

void LauncherWindow::show_error(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);  // the text may carry paths and the service's words
    box.exec();
}

}  // namespace launcher
