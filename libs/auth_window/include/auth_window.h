// The account windows: sign-in and registration (AuthWindow) and the game account
// (CreateMinecraftWindow), the window token they share and their style sheets.
// Everything here runs on the GUI thread but the service request of an action, which runs on
// a thread of its own while the window keeps repainting; its button is disabled meanwhile
// and reads messages::WAITING_TEXT (auth_window_messages.h, with every text the windows
// show). No function throws: every failure of an action is shown to the user in a critical
// message box and leaves the window usable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace auth_window {

// The windows' own copy of the user token: starts from tarvikapi::TOKEN (init()), replaced
// by every successful sign-in or registration, sent by CreateMinecraftWindow. Changing it
// changes neither tarvikapi::TOKEN nor what tarvikapi::set_skin sends.
extern std::string TOKEN;

// Copies tarvikapi::TOKEN into TOKEN; call after tarvikapi::init().
void init();

// Style sheets, rule for rule as the windows set them.
extern const char* const WINDOW_SHEET;  // on each window
extern const char* const TITLE_SHEET;   // bare declarations, on the title label
extern const char* const FIELD_SHEET;   // on each line edit
extern const char* const BUTTON_SHEET;  // on the action button
extern const char* const SWITCH_SHEET;  // on the switch label of AuthWindow

// Qt's style sheets know neither "::placeholder" nor "cursor"; these bring the same look.
extern const char* const PLACEHOLDER_COLOR;  // "#888"

// Requests of the account windows that have not come back yet; a program that ends with
// some running must end without tearing down what they use (std::_Exit).
int requests_in_flight();
// Whether window is an account window whose request runs.
bool is_waiting(const QWidget* window);

using FinishFn = std::function<void()>;

// A label that runs on_press for every mouse press, whatever the button. The second press of
// a double-click reaches mousePressEvent too (through QWidget::mouseDoubleClickEvent).
class SwitchLabel : public QLabel {
    Q_OBJECT
public:
    explicit SwitchLabel(const QString& text, QWidget* parent = nullptr);
    std::function<void()> on_press;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Sign-in ("log") and registration ("reg") in one window of 350 x 350.
class AuthWindow : public QWidget {
    Q_OBJECT
public:
    explicit AuthWindow(FinishFn finish = {});

    void start();        // shows the window, not modally
    void _auth();        // the action button: login_user or reg_user with the fields' texts
    void _toggle_mode(); // the switch label: "log" <-> "reg"
    bool waiting() const { return waiting_; }

    std::string mode;
    QVBoxLayout* layout;
    std::vector<QWidget*> widgets;  // title, login, password, button, switch label
    FinishFn finish;

private:
    QLabel* title_;
    QLineEdit* login_;
    QLineEdit* password_;
    QPushButton* button_;
    SwitchLabel* switch_;
    bool waiting_ = false;  // the request runs
    bool done_ = false;     // a success was handled; the window is on its way out
    void _answered(const std::optional<nlohmann::ordered_json>& answer, const std::string& error);
};

// The player's game account under a chosen nickname, in a window of 450 x 350.
class CreateMinecraftWindow : public QWidget {
    Q_OBJECT
public:
    explicit CreateMinecraftWindow(FinishFn finish = {});

    void start();  // shows the window, not modally
    void _auth();  // the action button: create_minecraft with TOKEN and the nickname
    bool waiting() const { return waiting_; }

    QVBoxLayout* layout;
    std::vector<QWidget*> widgets;  // title, nickname, button
    FinishFn finish;

private:
    QLineEdit* nickname_;
    QPushButton* button_;
    bool waiting_ = false;
    bool done_ = false;
    void _answered(const std::optional<nlohmann::ordered_json>& answer, const std::string& error);
};

}  // namespace auth_window
