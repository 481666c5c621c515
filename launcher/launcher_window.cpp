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
#include "auth_window.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "operations.h"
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
    setStyleSheet(auth_window::WINDOW_SHEET);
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
    button->setStyleSheet(auth_window::BUTTON_SHEET);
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
    title->setStyleSheet(auth_window::TITLE_SHEET);
    header->addWidget(title);
    header->addStretch(1);
    account_ = new QLabel(this);
    account_->setObjectName("account");
    account_->setTextFormat(Qt::PlainText);
    account_->setStyleSheet(sheets::note);
    header->addWidget(account_);
    sign_in_ = create_button("Войти", "sign_in");
    header->addWidget(sign_in_);
    game_account_ = create_button("Игровой аккаунт", "game_account");
    header->addWidget(game_account_);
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
    connect(sign_in_, &QPushButton::clicked, this, [this] { open_sign_in(); });
    connect(game_account_, &QPushButton::clicked, this, [this] { open_game_account(); });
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
    const bool signed_in = !auth_window::TOKEN.empty();
    account_->setText(signed_in ? "Вы вошли в аккаунт" : "Вы не вошли в аккаунт");
    sign_in_->setText(signed_in ? "Сменить аккаунт" : "Войти");
    game_account_->setEnabled(signed_in);
}

void LauncherWindow::open_sign_in(std::function<void()> then)
{
    if (account_window_) {
        account_window_->raise();
        account_window_->activateWindow();
        return;
    }
    auto* window = new auth_window::AuthWindow([this, then] {
        update_account();
        if (then)
            then();
    });
    account_window_ = window;
    window->start();
}

void LauncherWindow::open_game_account(std::function<void()> then)
{
    if (account_window_) {
        account_window_->raise();
        account_window_->activateWindow();
        return;
    }
    auto* window = new auth_window::CreateMinecraftWindow([this, then] {
        set_status("Игровой аккаунт создан");
        if (then)
            then();
    });
    account_window_ = window;
    window->start();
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
    // The window token belongs to the GUI thread; the worker gets its own copy.
    const std::string token = auth_window::TOKEN;
    const bool started = worker_.start(this, [this, op, id, token, label, progress]() -> Worker::Completion {
        Outcome outcome;
        try {
            outcome = run_operation(op, id, token, label, progress);
        } catch (const std::exception& e) {
            outcome.ok = false;
            outcome.message = qs(e.what());
        }
        return [this, op, id, outcome] { finish_operation(op, id, outcome); };
    });
    if (!started)
        return;
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setFormat("");
    set_status(texts_of(op).status);
    update_buttons();
}

// Runs on the worker's thread: nothing here touches a widget.
LauncherWindow::Outcome LauncherWindow::run_operation(Operation op, const std::string& id, const std::string& token,
                                                      const Label& label, const Progress& progress)
{
    Outcome outcome;
    switch (op) {
    case Operation::install:
        minecraft::install_version(id, progress, [](bool) {}, label);
        break;
    case Operation::check:
        if (!minecraft::check_tac(id, progress, label)) {
            outcome.ok = false;
            outcome.message = "Не все файлы сборки удалось проверить и восстановить.";
        }
        break;
    case Operation::update:
        update_assembly(id, progress, label);
        break;
    case Operation::refresh:
        refresh_descriptor(id, progress, label);
        break;
    case Operation::play: {
        const json user = tarvikapi::auth_user(token);
        if (nickname_of(user).empty()) {
            outcome.need = token.empty() || !tarvikapi::is_success(user) ? Outcome::Need::sign_in
                                                                         : Outcome::Need::game_account;
            break;
        }
        const std::vector<std::string> command = start_command(id, user);
        const int status = run_game(id, command, [&label] { label("Игра запущена"); });
        outcome.message = "Игра завершена, код выхода " + QString::number(status);
        break;
    }
    }
    return outcome;
}

void LauncherWindow::finish_operation(Operation op, const std::string& id, const Outcome& outcome)
{
    refresh_list();
    select(id);
    update_buttons();
    if (outcome.need == Outcome::Need::sign_in) {
        set_status("Чтобы играть, войдите в аккаунт");
        if (ask("Вход в аккаунт", "Чтобы играть, войдите в аккаунт сайта.", "Войти"))
            open_sign_in([this, id] { select(id); start_operation(Operation::play); });
        return;
    }
    if (outcome.need == Outcome::Need::game_account) {
        set_status("Чтобы играть, создайте игровой аккаунт");
        if (ask("Игровой аккаунт", "У вашего аккаунта ещё нет игрового аккаунта. Создать его сейчас?", "Создать"))
            open_game_account([this, id] { select(id); start_operation(Operation::play); });
        return;
    }
    if (!outcome.ok) {
        const OperationTexts t = texts_of(op);
        set_status(t.error_text);
        show_error(t.error_title, QString(t.error_text) + "\n\n" + outcome.message);
        return;
    }
    if (!outcome.message.isEmpty())
        set_status(outcome.message);
}

bool LauncherWindow::ask(const QString& title, const QString& text, const QString& accept)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.addButton("Отмена", QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == yes;
}

void LauncherWindow::show_error(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);  // the text may carry paths and the service's words
    box.exec();
}

}  // namespace launcher
