// The launcher window's per-assembly actions (folder, removal, size, pending updates), the
// account line and the keyboard.
#include <algorithm>
#include <filesystem>
#include <vector>

#include <QBoxLayout>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include "assemblies.h"
#include "assembly_actions.h"
#include "auth_window.h"
#include "files.h"
#include "launcher_messages.h"
#include "launcher_state.h"
#include "launcher_window.h"
#include "minecraft/game.h"
#include "progress.h"
#include "tarvikapi/user.h"

namespace launcher {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

constexpr int id_role = Qt::UserRole;
constexpr int installed_role = Qt::UserRole + 1;
constexpr int base_text_role = Qt::UserRole + 2;
constexpr int title_role = Qt::UserRole + 3;
constexpr int description_role = Qt::UserRole + 4;

}  // namespace

void LauncherWindow::create_assembly_actions(QBoxLayout* row)
{
    open_folder_ = create_button(messages::OPEN_FOLDER, "open_folder");
    remove_ = create_button(messages::REMOVE, "remove");
    row->addWidget(open_folder_);
    row->addWidget(remove_);
    row->addStretch(1);
    connect(open_folder_, &QPushButton::clicked, this, [this] { open_folder(); });
    connect(remove_, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(sign_out_, &QPushButton::clicked, this, [this] { sign_out(); });
}

// ---- the keyboard ----

void LauncherWindow::setup_keyboard()
{
    // The window holds the focus at first, so the first Tab lands on the list.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { activate(item); });
    // Nothing is cut: what the window cannot show scrolls (the scroll area around it all).
    list_->setMinimumHeight(80);
    // Tab goes as the eye reads: the list first (see focusNextPrevChild), then down the
    // window row by row, left to right, and round to the header.
    std::vector<QWidget*> order = {list_, reconnect_, install_, check_, update_};
    if (compact_)
        order.insert(order.end(), {cancel_, play_, refresh_, open_folder_, remove_, settings_, log_button_});
    else
        order = {list_, settings_, log_button_, reconnect_, install_, check_, update_, refresh_, cancel_, play_,
                 open_folder_, remove_};
    order.insert(order.end(), {sign_in_, game_account_, sign_out_});
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void LauncherWindow::keyPressEvent(QKeyEvent* event)
{
    // A button left the Enter key to its window (it takes only Space by itself).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button && button->isEnabled() && button->isVisible()) {
            button->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool LauncherWindow::focusNextPrevChild(bool next)
{
    QWidget* focused = focusWidget();
    if (next && (!focused || focused == this) && list_->isEnabled()) {
        list_->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

bool LauncherWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on a row does what a double click does: Играть when installed, else Установить.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentItem()) {
            activate(list_->currentItem());
            return true;
        }
    }
    if (watched == list_ && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && list_->count() > 0 &&
            list_->selectedItems().isEmpty()) {
            const int row = list_->currentRow() >= 0 ? list_->currentRow() : 0;
            list_->setCurrentRow(row);
            list_->item(row)->setSelected(true);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LauncherWindow::activate(QListWidgetItem* item)
{
    if (!item || worker_.busy())
        return;
    list_->setCurrentItem(item);
    if (item->data(installed_role).toBool())
        start_operation(Operation::play);
    else if (site_.online)
        start_operation(Operation::install);
    else
        set_status(messages::NO_INSTALL_OFFLINE);
}

// ---- size on disk and pending updates ----

void LauncherWindow::start_fact_checks()
{
    std::vector<std::string> ids;
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->data(installed_role).toBool())
            ids.push_back(list_->item(row)->data(id_role).toString().toStdString());
    const int round = ++facts_round_;
    for (auto it = facts_.begin(); it != facts_.end();)
        it = std::find(ids.begin(), ids.end(), it->first) == ids.end() ? facts_.erase(it) : std::next(it);
    decorate_items();
    update_details();
    if (ids.empty())
        return;
    const bool online = site_.online;
    // Off the GUI thread, one assembly after another, each result shown as it comes; a newer
    // round (the list read again) makes this one stop.
    background_.start(this, [this, ids, round, online]() -> Background::Completion {
        for (const std::string& id : ids) {
            if (facts_round_ != round)
                break;
            Facts found;
            try {
                found.size = assembly_size(id);
            } catch (const std::exception&) {
            }
            // With signing keys the check records the post's index version, as an operation
            // does; it waits for the next round rather than write beside a running one.
            if (online && !worker_.busy()) {
                found.pending = pending_updates(id);
                found.pending_checked = true;
            }
            QMetaObject::invokeMethod(
                this,
                [this, id, round, found] {
                    if (facts_round_ != round)
                        return;
                    facts_[id] = found;
                    decorate_items();
                    update_details();
                },
                Qt::QueuedConnection);
        }
        return {};
    });
}

void LauncherWindow::decorate_items()
{
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        const auto found = facts_.find(item->data(id_role).toString().toStdString());
        const bool pending = found != facts_.end() && found->second.pending && *found->second.pending > 0;
        const QString text = item->data(base_text_role).toString() + (pending ? messages::MARK_PENDING : "");
        if (item->text() != text)
            item->setText(text);
    }
}

void LauncherWindow::update_details()
{
    const QListWidgetItem* item = list_->currentItem();
    if (!item || !item->data(installed_role).toBool()) {
        details_->setText(item ? messages::NOT_INSTALLED_DETAILS : "");
        return;
    }
    const auto found = facts_.find(item->data(id_role).toString().toStdString());
    QString size = messages::SIZE_COUNTING;
    QString updates = site_.online ? messages::UPDATES_CHECKING : messages::UPDATES_OFFLINE;
    if (found != facts_.end()) {
        const Facts& f = found->second;
        if (f.size)
            size = qs(messages::size_on_disk(format_bytes(static_cast<std::int64_t>(*f.size))));
        if (f.pending_checked)
            updates = !f.pending     ? QString(messages::UPDATES_UNKNOWN)
                      : *f.pending ? qs(messages::updates_pending(std::to_string(*f.pending)))
                                   : QString(messages::UPDATES_NONE);
    }
    details_->setText(size + messages::DETAILS_SEPARATOR + updates);
}

void LauncherWindow::update_description()
{
    const QListWidgetItem* item = list_->currentItem();
    const QString text = item ? item->data(description_role).toString() : QString();
    const QString shown = !item ? QString() : text.isEmpty() ? QString(messages::NO_DESCRIPTION) : text;
    if (description_->toPlainText() != shown)
        description_->setPlainText(shown);
}

void LauncherWindow::show_selection()
{
    const QListWidgetItem* item = list_->currentItem();
    if (!item) {
        set_status(messages::CHOOSE_ASSEMBLY);
        return;
    }
    const std::string title = item->data(title_role).toString().toStdString();
    const std::string id = item->data(id_role).toString().toStdString();
    if (!game_id_.empty() && id == game_id_)
        set_status(qs(messages::selected_playing(title)));
    else if (!item->data(installed_role).toBool())
        set_status(site_.online ? qs(messages::selected_not_installed(title)) : QString(messages::NO_INSTALL_OFFLINE));
    else
        set_status(qs(site_.online ? messages::selected_installed(title) : messages::selected_installed_offline(title)));
}

// ---- folder and removal ----

void LauncherWindow::open_folder()
{
    const std::string id = selected_id();
    if (id.empty())
        return;
    std::string dir;
    try {
        dir = assembly_dir(id);
    } catch (const std::exception& e) {
        show_error(messages::FOLDER_NOT_OPENED, qs(e.what()));
        return;
    }
    const QString path = QFileInfo(qs(dir)).absoluteFilePath();
    if (!QFileInfo(path).isDir()) {
        show_error(messages::FOLDER_NOT_OPENED, qs(messages::folder_missing(path.toStdString())));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        show_error(messages::FOLDER_NOT_OPENED, qs(messages::folder_not_shown(path.toStdString())));
}

void LauncherWindow::remove_selected()
{
    const std::string id = selected_id();
    if (id.empty() || worker_.busy())
        return;
    std::string title = id;
    std::string dir;
    try {
        dir = assembly_dir(id);
        title = post_title(id, registry_entry(id));
    } catch (const std::exception& e) {
        show_error(messages::REMOVE_ERROR, qs(e.what()));
        return;
    }
    QMessageBox box(QMessageBox::Warning, messages::REMOVE_TITLE, qs(messages::remove_window_question(title, dir)),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);  // the title came from the site
    QPushButton* yes = box.addButton(messages::REMOVE, QMessageBox::DestructiveRole);
    QPushButton* no = box.addButton(messages::CANCEL, QMessageBox::RejectRole);
    box.setDefaultButton(no);  // Enter alone keeps the assembly
    box.exec();
    if (box.clickedButton() != yes)
        return;
    const bool started = worker_.start(this, [this, id, title, label = label_callback()]() -> Worker::Completion {
        std::string error;
        try {
            remove_assembly(id, label);
        } catch (const std::exception& e) {
            error = e.what();
        }
        return [this, id, title, error] {
            refresh_list();
            select(id);
            update_buttons();
            if (error.empty()) {
                set_status(qs(messages::removed_window(title)));
                return;
            }
            set_status(messages::REMOVE_FAILED);
            show_error(messages::REMOVE_ERROR, qs(error));
        };
    });
    if (!started)
        return;
    set_status(messages::REMOVING);
    update_buttons();
}

// ---- the account ----

void LauncherWindow::update_account()
{
    const bool signed_in = !auth_window::TOKEN.empty();
    if (!signed_in)
        account_->setText(messages::NOT_SIGNED_IN);
    else if (!nickname_.empty())
        account_->setText(qs(messages::signed_in_as(nickname_)));
    else
        account_->setText(messages::SIGNED_IN);
    sign_in_->setText(signed_in ? messages::CHANGE_ACCOUNT : messages::SIGN_IN);
    sign_out_->setVisible(signed_in);
    // One game account per site account: once it exists there is nothing to create.
    game_account_->setEnabled(signed_in && !has_game_account_);
    game_account_->setToolTip(has_game_account_ ? messages::GAME_ACCOUNT_EXISTS : "");
}

void LauncherWindow::fetch_nickname()
{
    const std::string token = auth_window::TOKEN;
    if (token.empty() || !site_.online)
        return;
    background_.start(this, [this, token]() -> Background::Completion {
        json user;
        try {
            user = tarvikapi::auth_user(token);
        } catch (const std::exception&) {
            return {};  // the site went away: the last known nickname stays
        }
        if (!tarvikapi::is_success(user))
            return {};
        const std::string nickname = nickname_of(user);
        return [this, token, nickname] {
            if (auth_window::TOKEN != token)
                return;  // signed out or in anew meanwhile
            nickname_ = nickname;
            has_game_account_ = !nickname.empty();
            if (!nickname.empty())
                remember_nickname(nickname);
            update_account();
        };
    });
}

void LauncherWindow::sign_out()
{
    std::error_code ec;
    std::filesystem::remove(files::u8path("token.xt"), ec);
    if (ec) {
        show_error(messages::SIGN_OUT_ERROR, qs(messages::token_not_removed(ec.message())));
        return;
    }
    auth_window::TOKEN.clear();
    nickname_.clear();
    has_game_account_ = false;
    // Playing offline goes by the last signed-in nickname: none after signing out.
    remember_nickname("");
    update_account();
    set_status(messages::SIGNED_OUT);
}

}  // namespace launcher
