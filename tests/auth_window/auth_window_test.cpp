// The account windows against a JSON service on 127.0.0.1, driven through Qt's events.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <tuple>

#include <sys/stat.h>

#include "auth_window.h"
#include "auth_window_messages.h"
#include "files.h"
#include "support/devsite_fixture.h"
#include "support/platform.h"
#include "support/test_server.h"
#include "tarvikapi/tarvikapi.h"

// Readable failures for Qt texts.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
void PrintTo(const QColor& c, std::ostream* os)
{
    *os << c.name().toStdString();
}

using namespace test_support;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace msg = auth_window::messages;

namespace {

const char* const API_KEY = "k0k1k2k3k4k5k6k7k8k9ab";

// ---- style sheets as (selector, property, value) rows -------------------------------------

using Row = std::tuple<std::string, std::string, std::string>;
using Rows = std::vector<Row>;

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

void parse_declarations(const std::string& selector, const std::string& text, Rows& rows)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string decl = trim(text.substr(start, end - start));
        start = end + 1;
        if (decl.empty())
            continue;
        const auto colon = decl.find(':');
        if (colon == std::string::npos) {
            ADD_FAILURE() << "declaration without ':' in " << selector << ": " << decl;
            continue;
        }
        rows.emplace_back(selector, trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)));
    }
}

// "sel { p: v; ... } ..." or bare "p: v; ..." (selector "").
Rows parse_sheet(const std::string& sheet)
{
    Rows rows;
    if (sheet.find('{') == std::string::npos) {
        parse_declarations("", sheet, rows);
        return rows;
    }
    std::size_t pos = 0;
    while (true) {
        const auto open = sheet.find('{', pos);
        if (open == std::string::npos) {
            EXPECT_EQ(trim(sheet.substr(pos)), "") << "text after the last rule";
            break;
        }
        const auto close = sheet.find('}', open);
        if (close == std::string::npos) {
            ADD_FAILURE() << "unclosed rule";
            break;
        }
        parse_declarations(trim(sheet.substr(pos, open - pos)), sheet.substr(open + 1, close - open - 1), rows);
        pos = close + 1;
    }
    return rows;
}

const Rows WINDOW_ROWS = {
    {"QWidget", "background-color", "rgb(30, 30, 30)"},
    {"QWidget", "color", "#DDD"},
    {"QMessageBox", "background-color", "rgb(30, 30, 30)"},
    {"QMessageBox", "color", "#DDD"},
    {"QMessageBox QLabel", "color", "#DDD"},
    {"QMessageBox QPushButton", "background-color", "rgb(255, 100, 0)"},
    {"QMessageBox QPushButton", "color", "white"},
    {"QMessageBox QPushButton", "border-radius", "5px"},
    {"QMessageBox QPushButton", "padding", "5px 15px"},
    {"QMessageBox QPushButton", "min-width", "80px"},
    {"QMessageBox QPushButton:hover", "background-color", "rgb(255, 120, 30)"},
};
const Rows TITLE_ROWS = {
    {"", "background", "transparent"}, {"", "border", "none"},     {"", "font-size", "32px"},
    {"", "font-weight", "bold"},       {"", "color", "#FFF"},      {"", "margin-bottom", "10px"},
};
const Rows FIELD_ROWS = {
    {"QLineEdit", "border", "1px solid rgba(255, 255, 255, 0.1)"},
    {"QLineEdit", "background-color", "rgb(60, 60, 60)"},
    {"QLineEdit", "font-size", "14px"},
    {"QLineEdit", "color", "#DDD"},
    {"QLineEdit", "padding", "12px"},
    {"QLineEdit", "border-radius", "8px"},
    {"QLineEdit", "selection-background-color", "rgba(255, 100, 0, 0.5)"},
    {"QLineEdit:hover", "border", "1px solid rgba(255, 100, 0, 0.3)"},
    {"QLineEdit:focus", "border", "2px solid rgba(255, 100, 0, 0.7)"},
    {"QLineEdit:focus", "background-color", "rgb(70, 70, 70)"},
    {"QLineEdit::placeholder", "color", "#888"},
    {"QLineEdit::placeholder", "font-size", "13px"},
};
const Rows BUTTON_ROWS = {
    {"QPushButton", "border", "1px solid rgba(255, 255, 255, 0)"},
    {"QPushButton", "background-color", "rgb(255, 100, 0)"},
    {"QPushButton", "font-size", "12px"},
    {"QPushButton", "font-weight", "bold"},
    {"QPushButton", "color", "#FFF"},
    {"QPushButton", "padding", "12px"},
    {"QPushButton", "border-radius", "8px"},
    {"QPushButton", "margin-top", "10px"},
    {"QPushButton:hover", "border", "1px solid rgba(255, 255, 255, 0.3)"},
    {"QPushButton:hover", "background-color", "rgb(255, 120, 30)"},
    {"QPushButton:pressed", "background-color", "rgb(220, 80, 0)"},
    {"QPushButton:disabled", "background-color", "rgb(80, 40, 0)"},
    {"QPushButton:disabled", "color", "#888"},
};
const Rows SWITCH_ROWS = {
    {"QLabel", "background", "transparent"},
    {"QLabel", "border", "none"},
    {"QLabel", "font-size", "12px"},
    {"QLabel", "color", "rgb(255, 100, 0)"},
    {"QLabel", "margin-top", "5px"},
    {"QLabel", "text-decoration", "underline"},
    {"QLabel:hover", "color", "rgb(255, 120, 30)"},
    {"QLabel:hover", "cursor", "pointer"},
};

// ---- message boxes -------------------------------------------------------------------------

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    Qt::TextFormat format;
    QList<QAbstractButton*>::size_type buttons;
    bool ok_button;
    bool parentless;
    bool modal;
};

// Closes every modal message box that comes up meanwhile with its OK button, noting what it showed.
class BoxCloser {
public:
    BoxCloser()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
        timer_.start();
    }
    std::vector<SeenBox> seen;

private:
    void check()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Its one button says "ОК", not Qt's own "OK".
        QAbstractButton* ok = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QString::fromUtf8(msg::OK))
                ok = button;
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat(),
                        box->buttons().size(), ok != nullptr, box->parentWidget() == nullptr,
                        box->isModal() || box->windowModality() != Qt::NonModal});
        if (ok)
            ok->click();
        else
            box->done(0);
    }
    QTimer timer_;
};

void expect_box(const std::vector<SeenBox>& seen, const char* title, const QString& text)
{
    ASSERT_EQ(seen.size(), 1u);
    const SeenBox& box = seen[0];
    EXPECT_EQ(box.title, QString::fromUtf8(title));
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.ok_button);
    EXPECT_TRUE(box.parentless);
    EXPECT_TRUE(box.modal);
}

// A click on a window's button, then the GUI thread turns until every request it started has
// been answered and handled (message boxes included). Deferred deletions are left pending,
// as they are while a handler runs.
void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (auth_window::requests_in_flight() > 0 && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(auth_window::requests_in_flight(), 0) << "no answer within 30 s";
}

// ---- the service ----------------------------------------------------------------------------

class AccountWindows : public ::testing::Test {
protected:
    // Answers each request with what reply() gives for its body.
    AccountWindows()
        : server([this](const Request& r) {
              std::lock_guard<std::mutex> lock(mutex);
              return reply ? reply(json::parse(r.body, nullptr, false)) : Reply::json(200, "{}");
          })
    {
    }
    ~AccountWindows() override
    {
        server.stop();
        for (auto& w : windows)
            delete w.data();
    }

    // The library as a program initialises it, with token.xt (if any) already in place.
    void init_client(const std::string& origin = {})
    {
        const std::string o = origin.empty() ? server.origin() : origin;
        test_support::set_env("TARVIK_PRIMARY_ORIGIN", o.c_str());
        test_support::set_env("TARVIK_MIRROR_ORIGIN", o.c_str());
        test_support::set_env("TARVIK_API_KEY", API_KEY);
        test_support::unset_env("TARVIK_CA_BUNDLE");
        tarvikapi::init();
        auth_window::init();
    }

    void answer_with(std::function<Reply(const json&)> fn)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reply = std::move(fn);
    }
    void answer_json(const std::string& body, int status = 200)
    {
        answer_with([body, status](const json&) { return Reply::json(status, body); });
    }

    template <class W>
    W* open(W* w)
    {
        windows.emplace_back(w);
        w->start();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }

    std::vector<json> bodies() const
    {
        std::vector<json> out;
        for (const Request& r : server.requests())
            out.push_back(json::parse(r.body));
        return out;
    }

    static void run_deferred_deletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    TempWorkDir dir;
    FastRetries fast;
    std::mutex mutex;
    std::function<Reply(const json&)> reply;
    TestServer server;
    std::vector<QPointer<QWidget>> windows;
};

template <class T>
T* at(const std::vector<QWidget*>& widgets, std::size_t i)
{
    auto* w = qobject_cast<T*>(widgets.at(i));
    EXPECT_NE(w, nullptr) << "widget " << i << " is not a " << T::staticMetaObject.className();
    return w;
}

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

std::string read(const std::string& path)
{
    return files::read_file(path);
}

#ifndef _WIN32
unsigned permissions(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}
#endif

// Widgets of the sign-in window by role.
struct AuthParts {
    QLabel* title;
    QLineEdit* login;
    QLineEdit* password;
    QPushButton* button;
    QLabel* link;
};
AuthParts parts(auth_window::AuthWindow& w)
{
    EXPECT_EQ(w.widgets.size(), 5u);
    return {at<QLabel>(w.widgets, 0), at<QLineEdit>(w.widgets, 1), at<QLineEdit>(w.widgets, 2),
            at<QPushButton>(w.widgets, 3), at<QLabel>(w.widgets, 4)};
}

void expect_texts(auth_window::AuthWindow& w, const char* mode, const char* title, const char* button, const char* link)
{
    const AuthParts p = parts(w);
    EXPECT_EQ(w.mode, mode);
    EXPECT_EQ(p.title->text(), q(title));
    EXPECT_EQ(p.button->text(), q(button));
    EXPECT_EQ(p.link->text(), q(link));
    EXPECT_EQ(w.windowTitle(), q(msg::WINDOW_TITLE));
}

// What both windows share: layout, size, title, flags, window sheet.
void expect_window_settings(QWidget& w, QVBoxLayout* layout, const std::vector<QWidget*>& widgets, int width)
{
    EXPECT_EQ(w.parentWidget(), nullptr);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.layout(), layout);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 15);
    EXPECT_EQ(layout->contentsMargins(), QMargins(40, 40, 40, 40));
    ASSERT_EQ(layout->count(), static_cast<int>(widgets.size())) << "nothing but the widgets, no stretch";
    for (int i = 0; i < layout->count(); ++i)
        EXPECT_EQ(layout->itemAt(i)->widget(), widgets[i]) << "layout position " << i;
    EXPECT_EQ(w.minimumSize(), QSize(width, 350));
    EXPECT_EQ(w.maximumSize(), QSize(width, 350));
    EXPECT_EQ(w.windowTitle(), q(msg::WINDOW_TITLE));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::Window));
    EXPECT_TRUE(w.testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(w.styleSheet().toStdString(), auth_window::WINDOW_SHEET);
}

void expect_field(QLineEdit* field, const char* placeholder, QLineEdit::EchoMode echo)
{
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->placeholderText(), q(placeholder));
    EXPECT_EQ(field->echoMode(), echo);
    EXPECT_EQ(field->styleSheet().toStdString(), auth_window::FIELD_SHEET);
    field->ensurePolished();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(field->palette().color(group, QPalette::PlaceholderText), QColor(0x88, 0x88, 0x88));
}

void expect_title(QLabel* title, const char* text)
{
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), q(text));
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    EXPECT_EQ(title->styleSheet().toStdString(), auth_window::TITLE_SHEET);
}

// The rendered window: Qt took the sheets (a sheet it cannot parse is dropped whole).
void expect_dark_form_with_orange_button(QWidget& w, QPushButton* button, QLineEdit* unfocused_field, QLabel* title)
{
    const QImage image = w.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(3, 3)), QColor(30, 30, 30));
    const QRect b = button->geometry();
    EXPECT_EQ(QColor(image.pixel(b.left() + 6, b.center().y())), QColor(255, 100, 0));
    const QRect f = unfocused_field->geometry();
    EXPECT_EQ(QColor(image.pixel(f.left() + 4, f.center().y())), QColor(60, 60, 60));
    // The empty field shows its placeholder in #888: no pixel brighter than that, some close to it.
    int brightest = 0;
    for (int y = f.top() + 3; y < f.bottom() - 3; ++y)
        for (int x = f.left() + 3; x < f.right() - 3; ++x)
            brightest = std::max(brightest, QColor(image.pixel(x, y)).red());
    EXPECT_GE(brightest, 0x70);
    EXPECT_LE(brightest, 0x8c);
    EXPECT_EQ(title->font().pixelSize(), 32);
    EXPECT_TRUE(title->font().bold());
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------

TEST(Sheets, EveryRowAsTabled)
{
    EXPECT_EQ(parse_sheet(auth_window::WINDOW_SHEET), WINDOW_ROWS);
    EXPECT_EQ(parse_sheet(auth_window::TITLE_SHEET), TITLE_ROWS);
    EXPECT_EQ(parse_sheet(auth_window::FIELD_SHEET), FIELD_ROWS);
    EXPECT_EQ(parse_sheet(auth_window::BUTTON_SHEET), BUTTON_ROWS);
    EXPECT_EQ(parse_sheet(auth_window::SWITCH_SHEET), SWITCH_ROWS);
}

TEST_F(AccountWindows, SignInWindowAsBuilt)
{
    init_client();
    auth_window::AuthWindow w;
    EXPECT_EQ(w.mode, "log");
    EXPECT_FALSE(w.finish);
    const AuthParts p = parts(w);
    expect_window_settings(w, w.layout, w.widgets, 350);
    expect_title(p.title, msg::LOG_TEXTS.title);
    expect_field(p.login, msg::LOGIN_FIELD, QLineEdit::Normal);
    expect_field(p.password, msg::PASSWORD_FIELD, QLineEdit::Password);
    ASSERT_NE(p.button, nullptr);
    EXPECT_EQ(p.button->text(), q(msg::LOG_TEXTS.button));
    EXPECT_EQ(p.button->styleSheet().toStdString(), auth_window::BUTTON_SHEET);
    ASSERT_NE(p.link, nullptr);
    EXPECT_EQ(p.link->text(), q(msg::LOG_TEXTS.link));
    EXPECT_EQ(p.link->alignment(), Qt::AlignCenter);
    EXPECT_EQ(p.link->styleSheet().toStdString(), auth_window::SWITCH_SHEET);
    EXPECT_EQ(p.link->cursor().shape(), Qt::PointingHandCursor);

    w.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    expect_dark_form_with_orange_button(w, p.button, p.password, p.title);
    // Focus moves re-style the fields; the placeholder keeps its colour.
    p.password->setFocus();
    p.login->setFocus();
    QCoreApplication::processEvents();
    expect_dark_form_with_orange_button(w, p.button, p.password, p.title);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AccountWindows, GameAccountWindowAsBuilt)
{
    init_client();
    bool called = false;
    auth_window::CreateMinecraftWindow w([&] { called = true; });
    ASSERT_TRUE(w.finish);
    ASSERT_EQ(w.widgets.size(), 3u);
    expect_window_settings(w, w.layout, w.widgets, 450);
    expect_title(at<QLabel>(w.widgets, 0), msg::GAME_ACCOUNT_TITLE);
    auto* nickname = at<QLineEdit>(w.widgets, 1);
    expect_field(nickname, msg::NICKNAME_FIELD, QLineEdit::Normal);
    auto* button = at<QPushButton>(w.widgets, 2);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), q(msg::CREATE_BUTTON));
    EXPECT_EQ(button->styleSheet().toStdString(), auth_window::BUTTON_SHEET);

    w.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A second field would take the focus look; nickname may hold the focus, so check the button only.
    const QImage image = w.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(3, 3)), QColor(30, 30, 30));
    EXPECT_EQ(QColor(image.pixel(button->geometry().left() + 6, button->geometry().center().y())),
              QColor(255, 100, 0));
    EXPECT_FALSE(called);
    EXPECT_EQ(server.request_count(), 0u);
}

// ---- the mode switch --------------------------------------------------------------------------

TEST_F(AccountWindows, EveryPressOnTheSwitchTogglesAndTypedTextsStay)
{
    init_client();
    auto* w = open(new auth_window::AuthWindow);
    const AuthParts p = parts(*w);
    QTest::keyClicks(p.login, "alice");
    QTest::keyClicks(p.password, "secret");

    QTest::mousePress(p.link, Qt::LeftButton);
    expect_texts(*w, "reg", msg::REG_TEXTS.title, msg::REG_TEXTS.button, msg::REG_TEXTS.link);
    QTest::mouseRelease(p.link, Qt::LeftButton);
    QTest::mousePress(p.link, Qt::RightButton);
    expect_texts(*w, "log", msg::LOG_TEXTS.title, msg::LOG_TEXTS.button, msg::LOG_TEXTS.link);
    QTest::mousePress(p.link, Qt::MiddleButton);
    expect_texts(*w, "reg", msg::REG_TEXTS.title, msg::REG_TEXTS.button, msg::REG_TEXTS.link);
    QTest::mousePress(p.link, Qt::BackButton);
    expect_texts(*w, "log", msg::LOG_TEXTS.title, msg::LOG_TEXTS.button, msg::LOG_TEXTS.link);
    EXPECT_EQ(p.login->text(), "alice");
    EXPECT_EQ(p.password->text(), "secret");

    // Through the window system, as a user's clicks arrive: one click toggles once, a
    // double-click (two presses) twice.
    QWindow* handle = w->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint at_link = p.link->mapTo(w, p.link->rect().center());
    QTest::mouseClick(handle, Qt::LeftButton, {}, at_link);
    EXPECT_EQ(w->mode, "reg");
    QTest::mouseDClick(handle, Qt::LeftButton, {}, at_link);
    expect_texts(*w, "reg", msg::REG_TEXTS.title, msg::REG_TEXTS.button, msg::REG_TEXTS.link);
    QTest::mouseDClick(handle, Qt::RightButton, {}, at_link);
    EXPECT_EQ(w->mode, "reg");
    QTest::mouseClick(handle, Qt::LeftButton, {}, at_link);
    EXPECT_EQ(w->mode, "log");

    EXPECT_EQ(p.login->text(), "alice");
    EXPECT_EQ(p.password->text(), "secret");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AccountWindows, EnterInAFieldStartsNothing)
{
    init_client();
    answer_json(R"({"code": 1, "token": "t"})");
    auto* w = open(new auth_window::AuthWindow);
    const AuthParts p = parts(*w);
    for (QLineEdit* field : {p.login, p.password}) {
        field->setFocus();
        QTest::keyClicks(field, "x");
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
    }
    auto* c = open(new auth_window::CreateMinecraftWindow);
    auto* nickname = at<QLineEdit>(c->widgets, 1);
    QTest::keyClicks(nickname, "Steve");
    QTest::keyClick(nickname, Qt::Key_Return);
    QTest::keyClick(nickname, Qt::Key_Enter);
    QCoreApplication::processEvents();

    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(fs::exists("token.xt"));
    run_deferred_deletes();
    EXPECT_EQ(windows[0], w);
    EXPECT_EQ(windows[1], c);
}

// ---- sign-in and registration -----------------------------------------------------------------

TEST_F(AccountWindows, SignInStoresTheTokenAndFinishesOnce)
{
    files::write_file_atomic("token.xt", "old-token\n");
    init_client();
    ASSERT_EQ(auth_window::TOKEN, "old-token\n");
    answer_json(R"({"code": 1, "token": "tok-Ж1"})");

    int calls = 0;
    QPointer<auth_window::AuthWindow> alive_in_finish;
    auto* w = open(new auth_window::AuthWindow([&] {
        ++calls;
        alive_in_finish = qobject_cast<auth_window::AuthWindow*>(windows[0].data());
    }));
    QPointer<auth_window::AuthWindow> guard(w);
    const AuthParts p = parts(*w);
    QTest::keyClicks(p.login, " alice ");
    p.password->setText(q("пароль "));
    click(p.button);

    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].body, std::string("{\"api\": \"") + API_KEY +
                                             "\", \"mode\": \"user_login\", \"username\": \" alice \", "
                                             "\"password\": \"\\u043f\\u0430\\u0440\\u043e\\u043b\\u044c \"}");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(alive_in_finish) << "finish runs while the window still exists";
    EXPECT_EQ(read("token.xt"), "tok-Ж1");
    EXPECT_EQ(auth_window::TOKEN, "tok-Ж1");
    EXPECT_EQ(tarvikapi::TOKEN, "old-token\n") << "the service client's copy stays";

    // A further click before the deletion is carried out does nothing.
    click(p.button);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(calls, 1);

    run_deferred_deletes();
    EXPECT_TRUE(guard.isNull()) << "the window went away";
    EXPECT_EQ(calls, 1);
}

TEST_F(AccountWindows, RegistrationWritesANewOwnerOnlyTokenFile)
{
    init_client();
    ASSERT_EQ(auth_window::TOKEN, "");
    answer_with([](const json& body) {
        if (body.value("mode", "") == "user_register")
            return Reply::json(200, R"({"code": "ok", "token": "reg-token"})");
        return Reply::json(200, R"({"code": 0, "message": "wrong mode"})");
    });
    auto* w = open(new auth_window::AuthWindow);  // no finish callback
    QPointer<auth_window::AuthWindow> guard(w);
    const AuthParts p = parts(*w);
    QTest::mousePress(p.link, Qt::LeftButton);
    ASSERT_EQ(w->mode, "reg");
    // Empty fields are sent as empty texts; the service's answer alone decides.
    BoxCloser boxes;
    click(p.button);
    EXPECT_TRUE(boxes.seen.empty());

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], json::parse(std::string(R"({"api": ")") + API_KEY +
                                   R"(", "mode": "user_register", "username": "", "password": ""})"));
    EXPECT_EQ(read("token.xt"), "reg-token");
#ifndef _WIN32  // Windows: an access list for the user alone (the files unit's test)
    EXPECT_EQ(permissions("token.xt"), 0600u);
#endif
    EXPECT_EQ(auth_window::TOKEN, "reg-token");
    run_deferred_deletes();
    EXPECT_TRUE(guard.isNull());
}

// An empty token is still the token the service issued: it is kept as given.
TEST_F(AccountWindows, AnEmptyTokenIsStoredAsGiven)
{
    files::write_file_atomic("token.xt", "old");
    init_client();
    answer_json(R"({"code": 1, "token": ""})");
    int calls = 0;
    auto* w = open(new auth_window::AuthWindow([&] { ++calls; }));
    QPointer<auth_window::AuthWindow> guard(w);
    BoxCloser boxes;
    click(parts(*w).button);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read("token.xt"), "");
    EXPECT_EQ(auth_window::TOKEN, "");
    run_deferred_deletes();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(AccountWindows, SuccessFollowsTheCodeRule)
{
    init_client();
    struct Case {
        const char* code;
        bool success;
    };
    const Case cases[] = {{"true", true},   {"1", true},    {"-2.5", true},  {"\"x\"", true},
                          {"[0]", true},     {"{\"a\": 0}", true},
                          {"false", false},  {"0", false},   {"0.0", false},  {"null", false},
                          {"\"\"", false},   {"[]", false},  {"{}", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        fs::remove("token.xt");
        answer_json(std::string(R"({"code": )") + c.code + R"(, "token": "T", "message": "нет"})");
        int calls = 0;
        auto* w = open(new auth_window::AuthWindow([&] { ++calls; }));
        BoxCloser boxes;
        click(parts(*w).button);
        EXPECT_EQ(calls, c.success ? 1 : 0);
        EXPECT_EQ(fs::exists("token.xt"), c.success);
        if (c.success)
            EXPECT_TRUE(boxes.seen.empty());
        else
            expect_box(boxes.seen, msg::AUTH_ERROR_TITLE, q("нет"));
        run_deferred_deletes();
        EXPECT_EQ(windows.back().isNull(), c.success);
    }
}

TEST_F(AccountWindows, RefusalShowsTheMessageAndLeavesTheWindowAsItWas)
{
    init_client();
    const char* message = "<b>Неверный</b> логин\nили пароль";
    answer_with([message](const json&) {
        json a = json::object();
        a["code"] = false;
        a["message"] = message;
        return Reply::json(403, a.dump());
    });
    int calls = 0;
    auto* w = open(new auth_window::AuthWindow([&] { ++calls; }));
    const AuthParts p = parts(*w);
    p.login->setText("bob");
    p.password->setText("bad");

    for (const char* mode : {"log", "reg"}) {
        SCOPED_TRACE(mode);
        if (w->mode != mode)
            QTest::mousePress(p.link, Qt::LeftButton);
        BoxCloser boxes;
        click(p.button);
        // The box is titled the same in both modes and shows the message as it came.
        expect_box(boxes.seen, msg::AUTH_ERROR_TITLE, q(message));
        EXPECT_EQ(w->mode, mode);
        EXPECT_EQ(p.login->text(), "bob");
        EXPECT_EQ(p.password->text(), "bad");
    }
    // The next click sends the fields' current texts.
    p.password->setText("good");
    {
        BoxCloser boxes;
        click(p.button);
        EXPECT_EQ(boxes.seen.size(), 1u);
    }
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["mode"], "user_login");
    EXPECT_EQ(sent[1]["mode"], "user_register");
    EXPECT_EQ(sent[2]["mode"], "user_register");
    EXPECT_EQ(sent[2]["username"], "bob");
    EXPECT_EQ(sent[2]["password"], "good");

    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists("token.xt"));
    EXPECT_EQ(auth_window::TOKEN, "");
    run_deferred_deletes();
    EXPECT_FALSE(windows[0].isNull());
}

// What the user sees when the exchange or the answer is not what the action needs: a box
// saying so, and a window that stays usable with nothing stored.
TEST_F(AccountWindows, SignInFailuresAreReportedAndChangeNothing)
{
    files::write_file_atomic("token.xt", "before");
    init_client();
    struct Case {
        const char* name;
        Reply reply;
        const char* text_start;  // the box's text begins so
    };
    const Case cases[] = {
        {"html page", Reply::text(200, "<html>down</html>", "text/html"),
         msg::REQUEST_FAILED_RETRY},
        {"array", Reply::json(200, "[1]"), msg::NO_CODE},
        {"no code", Reply::json(200, R"({"token": "x"})"),
         msg::NO_CODE},
        {"no token", Reply::json(200, R"({"code": 1})"),
         msg::NO_TOKEN},
        {"null token", Reply::json(200, R"({"code": 1, "token": null})"),
         msg::NO_TOKEN},
        {"number token", Reply::json(200, R"({"code": 1, "token": 5})"),
         msg::NO_TOKEN},
        {"no message", Reply::json(200, R"({"code": 0})"), msg::REFUSED_WITHOUT_REASON},
        {"number message", Reply::json(200, R"({"code": 0, "message": 42})"), "42"},
    };
    int calls = 0;
    auto* w = open(new auth_window::AuthWindow([&] { ++calls; }));
    const AuthParts p = parts(*w);
    p.login->setText("u");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_with([&c](const json&) { return c.reply; });
        BoxCloser boxes;
        click(p.button);
        ASSERT_EQ(boxes.seen.size(), 1u);
        expect_box(boxes.seen, msg::AUTH_ERROR_TITLE, boxes.seen[0].text);
        EXPECT_TRUE(boxes.seen[0].text.startsWith(q(c.text_start))) << boxes.seen[0].text.toStdString();
        EXPECT_EQ(p.login->text(), "u");
        EXPECT_EQ(w->mode, "log");
    }
    EXPECT_EQ(server.request_count(), std::size(cases));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(read("token.xt"), "before");
    EXPECT_EQ(auth_window::TOKEN, "before");
    run_deferred_deletes();
    ASSERT_FALSE(windows[0].isNull());

    // The window still works once the service answers properly.
    answer_json(R"({"code": 1, "token": "after"})");
    click(p.button);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(read("token.xt"), "after");
}

TEST_F(AccountWindows, UnreachableServiceIsReported)
{
    std::string origin;
    {
        TestServer gone;
        origin = gone.origin();
    }
    init_client(origin);
    auto* w = open(new auth_window::AuthWindow);
    auto* c = open(new auth_window::CreateMinecraftWindow);
    BoxCloser boxes;
    click(parts(*w).button);
    click(at<QPushButton>(c->widgets, 2));
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].title, q(msg::AUTH_ERROR_TITLE));
    EXPECT_EQ(boxes.seen[1].title, q(msg::CREATE_ERROR_TITLE));
    for (const SeenBox& box : boxes.seen) {
        // Russian, with what to do; the English detail (naming the address) goes to the log.
        EXPECT_EQ(box.text, q(msg::SITE_UNREACHABLE));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.format, Qt::PlainText);
    }
    run_deferred_deletes();
    EXPECT_FALSE(windows[0].isNull());
    EXPECT_FALSE(windows[1].isNull());
}

TEST_F(AccountWindows, TokenFileThatCannotBeWrittenIsReported)
{
    init_client();
    fs::create_directory("token.xt");  // a rename over a directory fails
    answer_json(R"({"code": 1, "token": "new"})");
    int calls = 0;
    auto* w = open(new auth_window::AuthWindow([&] { ++calls; }));
    BoxCloser boxes;
    click(parts(*w).button);
    ASSERT_EQ(boxes.seen.size(), 1u);
    expect_box(boxes.seen, msg::AUTH_ERROR_TITLE, boxes.seen[0].text);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(q(msg::TOKEN_NOT_SAVED_BECAUSE)))
        << boxes.seen[0].text.toStdString();
    EXPECT_FALSE(boxes.seen[0].text.contains("new")) << "the token is not shown";
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(auth_window::TOKEN, "");
    EXPECT_TRUE(fs::is_directory("token.xt"));
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename(), "token.xt") << "no temporary file left behind";
    run_deferred_deletes();
    EXPECT_FALSE(windows[0].isNull());
}

// ---- the game account -------------------------------------------------------------------------

TEST_F(AccountWindows, GameAccountSendsTheWindowToken)
{
    // No token.xt at initialisation: the empty token is sent.
    init_client();
    answer_with([](const json& body) {
        if (body.value("mode", "") == "user_login")
            return Reply::json(200, R"({"code": true, "token": "fresh"})");
        if (body.value("mode", "") == "set_skin")
            return Reply::text(500, "not json");
        return Reply::json(200, R"({"code": 1})");
    });
    int calls = 0;
    QPointer<QWidget> alive_in_finish;
    auto* first = open(new auth_window::CreateMinecraftWindow([&] {
        ++calls;
        alive_in_finish = windows[0];
    }));
    QPointer<QWidget> guard(first);
    click(at<QPushButton>(first->widgets, 2));  // empty nickname
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(alive_in_finish);
    EXPECT_FALSE(fs::exists("token.xt")) << "the game account window never writes it";
    run_deferred_deletes();
    EXPECT_TRUE(guard.isNull());

    // Sign in, then create the game account with the token that sign-in returned.
    auto* auth = open(new auth_window::AuthWindow);
    click(parts(*auth).button);
    run_deferred_deletes();
    auto* second = open(new auth_window::CreateMinecraftWindow);  // no finish callback
    QPointer<QWidget> guard2(second);
    at<QLineEdit>(second->widgets, 1)->setText(q(" Стив "));
    click(at<QPushButton>(second->widgets, 2));
    run_deferred_deletes();
    EXPECT_TRUE(guard2.isNull());
    // The service client keeps the token of initialisation.
    tarvikapi::set_skin("skin-data");

    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(server.requests()[0].body, std::string("{\"api\": \"") + API_KEY +
                                             "\", \"mode\": \"create_minecraft\", \"username\": \"\", \"token\": \"\"}");
    EXPECT_EQ(sent[1]["mode"], "user_login");
    EXPECT_EQ(sent[2], json::parse(std::string(R"({"api": ")") + API_KEY +
                                   R"(", "mode": "create_minecraft", "username": " Стив ", "token": "fresh"})"));
    EXPECT_EQ(sent[3]["mode"], "set_skin");
    EXPECT_EQ(sent[3]["token"], "");
    EXPECT_EQ(auth_window::TOKEN, "fresh");
    EXPECT_EQ(calls, 1);
}

TEST_F(AccountWindows, GameAccountRefusalKeepsTheNickname)
{
    files::write_file_atomic("token.xt", "stored");
    init_client();
    answer_json(R"({"code": "", "message": "Ник <i>занят</i>"})");
    int calls = 0;
    auto* w = open(new auth_window::CreateMinecraftWindow([&] { ++calls; }));
    auto* nickname = at<QLineEdit>(w->widgets, 1);
    auto* button = at<QPushButton>(w->widgets, 2);
    nickname->setText("Steve");
    {
        BoxCloser boxes;
        click(button);
        expect_box(boxes.seen, msg::CREATE_ERROR_TITLE, q("Ник <i>занят</i>"));
    }
    EXPECT_EQ(nickname->text(), "Steve");
    answer_json(R"({"code": 0})");
    nickname->setText("Alex");
    {
        BoxCloser boxes;
        click(button);
        expect_box(boxes.seen, msg::CREATE_ERROR_TITLE, q(msg::REFUSED_WITHOUT_REASON));
    }
    answer_json(R"({"message": "?"})");
    {
        BoxCloser boxes;
        click(button);
        expect_box(boxes.seen, msg::CREATE_ERROR_TITLE, q(msg::NO_CODE));
    }
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["username"], "Steve");
    EXPECT_EQ(sent[1]["username"], "Alex");
    EXPECT_EQ(sent[1]["token"], "stored");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(read("token.xt"), "stored");
    run_deferred_deletes();
    EXPECT_FALSE(windows[0].isNull());
}

// ---- a slow service ---------------------------------------------------------------------------

// While the service holds its answer, the window repaints and its event loop turns; the button
// is disabled and says it waits, so a second click sends nothing; the answer is then handled
// as ever. A window closed with its ✕ meanwhile still takes the answer.
TEST_F(AccountWindows, TheRequestRunsOffTheGuiThreadWhileTheButtonWaits)
{
    init_client();
    struct Case {
        const char* name;
        bool game_account;
        bool registration;
        bool close_while_waiting;
        const char* button_text;
    };
    const Case cases[] = {
        {"sign-in", false, false, false, msg::LOG_TEXTS.button},
        {"registration", false, true, false, msg::REG_TEXTS.button},
        {"sign-in closed with its cross", false, false, true, msg::LOG_TEXTS.button},
        {"game account", true, false, false, msg::CREATE_BUTTON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        answer_with([released](const json&) {
            released.wait();  // the service is slow to answer
            return Reply::json(200, R"({"code": 1, "token": "slow-token"})");
        });
        server.clear_requests();
        fs::remove("token.xt");
        int finished = 0;
        QWidget* w = nullptr;
        QPushButton* button = nullptr;
        auth_window::AuthWindow* auth = nullptr;
        if (c.game_account) {
            auto* create = open(new auth_window::CreateMinecraftWindow([&] { ++finished; }));
            w = create;
            button = at<QPushButton>(create->widgets, 2);
        } else {
            auth = open(new auth_window::AuthWindow([&] { ++finished; }));
            w = auth;
            if (c.registration)
                QTest::mousePress(parts(*auth).link, Qt::LeftButton);
            button = parts(*auth).button;
        }
        QPointer<QWidget> guard(w);

        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->text(), q(msg::WAITING_TEXT));
        EXPECT_TRUE(auth_window::is_waiting(w));
        EXPECT_EQ(auth_window::requests_in_flight(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.request_count() == 1; }, 10000));

        // The GUI thread turns and paints while the answer is held back.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 10000));
        EXPECT_FALSE(w->grab().isNull());
        QTest::mouseClick(button, Qt::LeftButton);  // disabled: nothing
        if (auth) {
            QTest::mousePress(parts(*auth).link, Qt::LeftButton);
            EXPECT_EQ(button->text(), q(msg::WAITING_TEXT)) << "the mode changes, the button still waits";
            QTest::mousePress(parts(*auth).link, Qt::LeftButton);
        }
        if (c.close_while_waiting) {
            w->close();
            EXPECT_FALSE(w->isVisible());
        }
        EXPECT_EQ(finished, 0);

        release.set_value();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (auth_window::requests_in_flight() > 0 && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(auth_window::requests_in_flight(), 0);
        EXPECT_FALSE(auth_window::is_waiting(w));
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(server.request_count(), 1u);
        if (!c.game_account) {
            EXPECT_EQ(read("token.xt"), "slow-token");
            EXPECT_EQ(auth_window::TOKEN, "slow-token");
            EXPECT_EQ(auth->mode, c.registration ? "reg" : "log");
            EXPECT_EQ(bodies()[0]["mode"], c.registration ? "user_register" : "user_login");
        }
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->text(), q(c.button_text));
        run_deferred_deletes();
        EXPECT_TRUE(guard.isNull());
    }
}

// A window destroyed while its request runs: the late answer finds nothing and does nothing.
TEST_F(AccountWindows, AnAnswerForAWindowThatIsGoneIsDropped)
{
    init_client();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    answer_with([released](const json&) {
        released.wait();
        return Reply::json(200, R"({"code": 1, "token": "late"})");
    });
    int finished = 0;
    auto* w = open(new auth_window::AuthWindow([&] { ++finished; }));
    QTest::mouseClick(parts(*w).button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.request_count() == 1; }, 10000));
    delete w;
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([] { return auth_window::requests_in_flight() == 0; }, 10000));
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(fs::exists("token.xt"));
}

// ---- against the stand-in site ------------------------------------------------------------------

TEST(AccountWindowsOnDevsite, RegisterSignInAndCreateTheGameAccount)
{
    DevSite site;
    TempWorkDir dir;
    test_support::set_env("TARVIK_PRIMARY_ORIGIN", site.origin().c_str());
    test_support::set_env("TARVIK_MIRROR_ORIGIN", site.origin().c_str());
    test_support::set_env("TARVIK_API_KEY", site.api_key().c_str());
    test_support::unset_env("TARVIK_CA_BUNDLE");
    tarvikapi::init();
    auth_window::init();

    int finished = 0;
    QPointer<auth_window::AuthWindow> auth(new auth_window::AuthWindow([&] { ++finished; }));
    auth->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(auth.data()));
    AuthParts p = parts(*auth);
    p.login->setText(q("Алиса"));
    p.password->setText("pass word");
    {
        BoxCloser boxes;  // no such account yet
        click(p.button);
        expect_box(boxes.seen, msg::AUTH_ERROR_TITLE, q("Неверный логин или пароль"));
    }
    QTest::mousePress(p.link, Qt::LeftButton);
    click(p.button);  // registration
    EXPECT_EQ(finished, 1);
    const std::string registered = read("token.xt");
    EXPECT_EQ(registered.size(), 64u);
#ifndef _WIN32  // Windows: an access list for the user alone (the files unit's test)
    EXPECT_EQ(permissions("token.xt"), 0600u);
#endif
    EXPECT_EQ(auth_window::TOKEN, registered);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(auth.isNull());

    // The game account is created for the account that just registered.
    QPointer<auth_window::CreateMinecraftWindow> create(new auth_window::CreateMinecraftWindow([&] { ++finished; }));
    create->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(create.data()));
    at<QLineEdit>(create->widgets, 1)->setText("Steve");
    click(at<QPushButton>(create->widgets, 2));
    EXPECT_EQ(finished, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(create.isNull());
    const json who = tarvikapi::auth_user(registered);
    EXPECT_EQ(who["data"]["minecraft"]["nickname"], "Steve") << who.dump();

    // A sign-in replaces the token; a second game account is refused by the site. The site is
    // slow now: the window keeps turning while its button waits.
    ordered_json settings = site.settings();
    settings["delay_ms"] = {{"api", 1500}};
    site.write_settings(settings);
    auth = new auth_window::AuthWindow;
    auth->start();
    p = parts(*auth);
    p.login->setText(q("Алиса"));
    p.password->setText("pass word");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QTest::mouseClick(p.button, Qt::LeftButton);
    EXPECT_FALSE(p.button->isEnabled());
    EXPECT_EQ(p.button->text(), q(msg::WAITING_TEXT));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 20; }, 10000));
    EXPECT_TRUE(auth_window::is_waiting(auth.data())) << "answered within 200 ms despite the delay";
    click(p.button);  // disabled: sends nothing, and waits for the answer
    settings.erase("delay_ms");
    site.write_settings(settings);
    EXPECT_EQ(p.button->text(), q(msg::LOG_TEXTS.button));
    const std::string signed_in = read("token.xt");
    EXPECT_EQ(signed_in.size(), 64u);
    EXPECT_NE(signed_in, registered);
    EXPECT_EQ(auth_window::TOKEN, signed_in);
    EXPECT_EQ(tarvikapi::TOKEN, "");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(auth.isNull());

    auth_window::CreateMinecraftWindow again;
    again.start();
    at<QLineEdit>(again.widgets, 1)->setText("Alex");
    {
        BoxCloser boxes;
        click(at<QPushButton>(again.widgets, 2));
        expect_box(boxes.seen, msg::CREATE_ERROR_TITLE, q("Игровой аккаунт уже создан"));
    }
    EXPECT_EQ(finished, 2);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
