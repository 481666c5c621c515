#include "auth_window.h"

#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "auth_window_messages.h"
#include "diagnostics.h"
#include "failures.h"
#include "files.h"
#include "tarvikapi/tarvikapi.h"

namespace auth_window {

std::string TOKEN;

void init()
{
    TOKEN = tarvikapi::TOKEN;
}

const char* const WINDOW_SHEET =
    "QWidget { background-color: rgb(30, 30, 30); color: #DDD; }\n"
    "QMessageBox { background-color: rgb(30, 30, 30); color: #DDD; }\n"
    "QMessageBox QLabel { color: #DDD; }\n"
    "QMessageBox QPushButton { background-color: rgb(255, 100, 0); color: white; border-radius: 5px; "
    "padding: 5px 15px; min-width: 80px; }\n"
    "QMessageBox QPushButton:hover { background-color: rgb(255, 120, 30); }\n";

const char* const TITLE_SHEET =
    "background: transparent; border: none; font-size: 32px; font-weight: bold; color: #FFF; "
    "margin-bottom: 10px;";

const char* const FIELD_SHEET =
    "QLineEdit { border: 1px solid rgba(255, 255, 255, 0.1); background-color: rgb(60, 60, 60); "
    "font-size: 14px; color: #DDD; padding: 12px; border-radius: 8px; "
    "selection-background-color: rgba(255, 100, 0, 0.5); }\n"
    "QLineEdit:hover { border: 1px solid rgba(255, 100, 0, 0.3); }\n"
    "QLineEdit:focus { border: 2px solid rgba(255, 100, 0, 0.7); background-color: rgb(70, 70, 70); }\n"
    "QLineEdit::placeholder { color: #888; font-size: 13px; }\n";

const char* const BUTTON_SHEET =
    "QPushButton { border: 1px solid rgba(255, 255, 255, 0); background-color: rgb(255, 100, 0); "
    "font-size: 12px; font-weight: bold; color: #FFF; padding: 12px; border-radius: 8px; "
    "margin-top: 10px; }\n"
    "QPushButton:hover { border: 1px solid rgba(255, 255, 255, 0.3); background-color: rgb(255, 120, 30); }\n"
    "QPushButton:pressed { background-color: rgb(220, 80, 0); }\n"
    "QPushButton:disabled { background-color: rgb(80, 40, 0); color: #888; }\n";

const char* const SWITCH_SHEET =
    "QLabel { background: transparent; border: none; font-size: 12px; color: rgb(255, 100, 0); "
    "margin-top: 5px; text-decoration: underline; }\n"
    "QLabel:hover { color: rgb(255, 120, 30); cursor: pointer; }\n";

const char* const PLACEHOLDER_COLOR = "#888";

namespace {

std::atomic<int> in_flight{0};

// Parentless, so it is not tied to a window that may go; it takes the windows' dark sheet of
// its own. The service's message is shown as plain text, never as rich text.
void show_error(const char* title, const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(title), QString::fromStdString(text),
                    QMessageBox::NoButton);
    box.addButton(QString::fromUtf8(messages::OK), QMessageBox::AcceptRole);
    box.setStyleSheet(WINDOW_SHEET);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The service call, with every failure of the exchange turned into a text for the user.
std::optional<tarvikapi::json> call_service(const std::function<tarvikapi::json()>& call, std::string& error)
{
    try {
        tarvikapi::json answer = call();
        if (!answer.is_object() || !answer.contains("code")) {
            error = messages::NO_CODE;
            return std::nullopt;
        }
        return answer;
    } catch (const std::exception& e) {
        diagnostics::line(e.what());
        switch (failures::classify(e).kind) {
        case failures::Kind::unreachable:
            error = messages::SITE_UNREACHABLE;
            break;
        case failures::Kind::tls:
            error = messages::SITE_INSECURE;
            break;
        default:
            error = messages::REQUEST_FAILED_RETRY;
        }
    } catch (...) {
        error = messages::REQUEST_FAILED;
    }
    return std::nullopt;
}

using Answered = std::function<void(const std::optional<tarvikapi::json>&, const std::string&)>;

// Runs the service call on a thread of its own and hands its outcome to answered on the GUI
// thread, when the window still exists. The thread never touches the window.
void request_off_thread(QWidget* window, std::function<tarvikapi::json()> call, Answered answered)
{
    ++in_flight;
    QPointer<QWidget> guard(window);
    std::thread([call = std::move(call), answered = std::move(answered), guard] {
        std::string error;
        std::optional<tarvikapi::json> answer = call_service(call, error);
        QMetaObject::invokeMethod(
            qApp,
            [answered, guard, answer = std::move(answer), error = std::move(error)] {
                if (guard)
                    answered(answer, error);
                --in_flight;
            },
            Qt::QueuedConnection);
    }).detach();
}

void show_waiting(QPushButton* button, bool waiting, const char* idle_text)
{
    button->setEnabled(!waiting);
    button->setText(QString::fromUtf8(waiting ? messages::WAITING_TEXT : idle_text));
}

// What a refusal shows: the service's "message" as it stands.
std::string refusal_text(const tarvikapi::json& answer)
{
    const auto it = answer.find("message");
    if (it == answer.end() || it->is_null())
        return messages::REFUSED_WITHOUT_REASON;
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

// The start of an action: none while one runs or after a success; the button waits.
bool begin_request(bool done, bool& waiting, QPushButton* button)
{
    if (done || waiting)
        return false;
    waiting = true;
    show_waiting(button, true, "");
    return true;
}

// The end of an action's request: the button is back, and a failed exchange or a refusal is
// shown under title. True for a success, which the window handles itself.
bool settle_request(bool& waiting, QPushButton* button, const char* idle_text, const char* title,
                    const std::optional<tarvikapi::json>& answer, const std::string& error)
{
    waiting = false;
    show_waiting(button, false, idle_text);
    if (!answer) {
        show_error(title, error);
        return false;
    }
    if (!tarvikapi::is_success(*answer)) {
        show_error(title, refusal_text(*answer));
        return false;
    }
    return true;
}

void set_fixed_look(QWidget* window, int width)
{
    window->setFixedSize(width, 350);
    window->setWindowTitle(QString::fromUtf8(messages::WINDOW_TITLE));
    window->setWindowFlags(window->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    window->setAttribute(Qt::WA_StyledBackground, true);
}

// Qt's style sheets know no "::placeholder" and derive the placeholder's colour from "color"
// each time they polish the widget; this puts the sheet's placeholder colour back after that.
class PlaceholderColor : public QObject {
public:
    explicit PlaceholderColor(QWidget* field) : QObject(field), field_(field) { apply(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == field_ && (event->type() == QEvent::Polish || event->type() == QEvent::PaletteChange))
            apply();
        return false;
    }

private:
    void apply()
    {
        const QColor wanted(PLACEHOLDER_COLOR);
        QPalette palette = field_->palette();
        bool changed = false;
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            if (palette.color(group, QPalette::PlaceholderText) != wanted) {
                palette.setColor(group, QPalette::PlaceholderText, wanted);
                changed = true;
            }
        }
        if (changed)  // also ends the PaletteChange that setPalette sends
            field_->setPalette(palette);
    }
    QWidget* field_;
};

void lay_out(QWidget* window, QVBoxLayout* layout, const std::vector<QWidget*>& widgets, int width)
{
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    window->setLayout(layout);
    set_fixed_look(window, width);
}

QVBoxLayout* make_layout()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(15);
    layout->setContentsMargins(40, 40, 40, 40);
    return layout;
}

QLabel* make_title(const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setStyleSheet(TITLE_SHEET);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLineEdit* make_field(const char* placeholder, QLineEdit::EchoMode echo)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setStyleSheet(FIELD_SHEET);
    field->setEchoMode(echo);
    field->installEventFilter(new PlaceholderColor(field));
    return field;
}

QPushButton* make_button(const char* text)
{
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setStyleSheet(BUTTON_SHEET);
    return button;
}

}  // namespace

int requests_in_flight()
{
    return in_flight;
}

bool is_waiting(const QWidget* window)
{
    if (const auto* auth = qobject_cast<const AuthWindow*>(window))
        return auth->waiting();
    if (const auto* create = qobject_cast<const CreateMinecraftWindow*>(window))
        return create->waiting();
    return false;
}

SwitchLabel::SwitchLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void SwitchLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (on_press)
        on_press();
}

AuthWindow::AuthWindow(FinishFn finish_) : mode("log")
{
    setStyleSheet(WINDOW_SHEET);
    layout = make_layout();

    title_ = make_title(messages::LOG_TEXTS.title);
    login_ = make_field(messages::LOGIN_FIELD, QLineEdit::Normal);
    password_ = make_field(messages::PASSWORD_FIELD, QLineEdit::Password);
    button_ = make_button(messages::LOG_TEXTS.button);
    connect(button_, &QPushButton::clicked, this, [this] { _auth(); });
    switch_ = new SwitchLabel(QString::fromUtf8(messages::LOG_TEXTS.link));
    switch_->setStyleSheet(SWITCH_SHEET);
    switch_->setAlignment(Qt::AlignCenter);
    // The sheet's "cursor: pointer" has no effect in Qt.
    switch_->setCursor(Qt::PointingHandCursor);
    switch_->on_press = [this] { _toggle_mode(); };
    widgets = {title_, login_, password_, button_, switch_};

    finish = std::move(finish_);
    lay_out(this, layout, widgets, 350);
}

void AuthWindow::start()
{
    show();
}

void AuthWindow::_toggle_mode()
{
    mode = mode == "log" ? "reg" : "log";
    const messages::ModeTexts& texts = mode == "log" ? messages::LOG_TEXTS : messages::REG_TEXTS;
    title_->setText(QString::fromUtf8(texts.title));
    if (!waiting_)
        button_->setText(QString::fromUtf8(texts.button));
    switch_->setText(QString::fromUtf8(texts.link));
}

void AuthWindow::_auth()
{
    if (!begin_request(done_, waiting_, button_))
        return;
    const std::string username = login_->text().toStdString();
    const std::string password = password_->text().toStdString();
    const bool log = mode == "log";
    request_off_thread(
        this,
        [log, username, password] {
            return log ? tarvikapi::login_user(username, password) : tarvikapi::reg_user(username, password);
        },
        [this](const std::optional<tarvikapi::json>& answer, const std::string& error) { _answered(answer, error); });
}

void AuthWindow::_answered(const std::optional<tarvikapi::json>& answer, const std::string& error)
{
    const char* idle = (mode == "log" ? messages::LOG_TEXTS : messages::REG_TEXTS).button;
    if (!settle_request(waiting_, button_, idle, messages::AUTH_ERROR_TITLE, answer, error))
        return;

    const auto token = answer->find("token");
    if (token == answer->end() || !token->is_string()) {
        show_error(messages::AUTH_ERROR_TITLE, messages::NO_TOKEN);
        return;
    }
    const std::string& new_token = token->get_ref<const std::string&>();
    // The file first: a sign-in that cannot be kept for the next run is reported as failed,
    // and then the window token stays as it was too.
    try {
        files::write_file_atomic("token.xt", new_token, /*owner_only=*/true);
    } catch (const std::exception& e) {
        show_error(messages::AUTH_ERROR_TITLE, messages::TOKEN_NOT_SAVED_BECAUSE + std::string(e.what()));
        return;
    }
    TOKEN = new_token;

    done_ = true;
    deleteLater();
    if (finish)
        finish();
}

CreateMinecraftWindow::CreateMinecraftWindow(FinishFn finish_)
{
    setStyleSheet(WINDOW_SHEET);
    layout = make_layout();

    QLabel* title = make_title(messages::GAME_ACCOUNT_TITLE);
    nickname_ = make_field(messages::NICKNAME_FIELD, QLineEdit::Normal);
    button_ = make_button(messages::CREATE_BUTTON);
    connect(button_, &QPushButton::clicked, this, [this] { _auth(); });
    widgets = {title, nickname_, button_};

    finish = std::move(finish_);
    lay_out(this, layout, widgets, 450);
}

void CreateMinecraftWindow::start()
{
    show();
}

void CreateMinecraftWindow::_auth()
{
    if (!begin_request(done_, waiting_, button_))
        return;
    const std::string nickname = nickname_->text().toStdString();
    // The window token is read here, on the GUI thread; the request gets its own copy.
    const std::string token = TOKEN;
    request_off_thread(
        this, [token, nickname] { return tarvikapi::create_minecraft(token, nickname); },
        [this](const std::optional<tarvikapi::json>& answer, const std::string& error) { _answered(answer, error); });
}

void CreateMinecraftWindow::_answered(const std::optional<tarvikapi::json>& answer, const std::string& error)
{
    if (!settle_request(waiting_, button_, messages::CREATE_BUTTON, messages::CREATE_ERROR_TITLE, answer, error))
        return;

    done_ = true;
    if (finish)
        finish();
    deleteLater();
}

}  // namespace auth_window
