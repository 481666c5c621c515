// The texts the account windows show the user, word for word: titles, fields, buttons and
// the message boxes of a failed action. Code and tests take them from here.
#pragma once

namespace auth_window::messages {

// The title of both windows.
inline constexpr const char* WINDOW_TITLE = "Вход в аккаунт";

// The sign-in window: the fields, and each mode's title, button and switch label.
inline constexpr const char* LOGIN_FIELD = "Логин";
inline constexpr const char* PASSWORD_FIELD = "Пароль";
struct ModeTexts {
    const char* title;
    const char* button;
    const char* link;
};
inline constexpr ModeTexts LOG_TEXTS{"Вход", "Войти", "Нет аккаунта?"};
inline constexpr ModeTexts REG_TEXTS{"Регистрация", "Зарегистрироваться", "Уже есть аккаунт?"};

// The game-account window.
inline constexpr const char* GAME_ACCOUNT_TITLE = "Майнкрафт аккаунт";
inline constexpr const char* NICKNAME_FIELD = "Ник в игре";
inline constexpr const char* CREATE_BUTTON = "Создать";

// The action button's text while its request runs.
inline constexpr const char* WAITING_TEXT = "Подождите...";

// Titles of the message boxes that report a failed action, and their texts.
inline constexpr const char* AUTH_ERROR_TITLE = "Ошибка входа!";
inline constexpr const char* CREATE_ERROR_TITLE = "Ошибка создания!";
inline constexpr const char* NO_CODE = "Сервер прислал непонятный ответ: в нём нет поля \"code\".";
inline constexpr const char* REQUEST_FAILED = "Не удалось выполнить запрос к серверу.";
// The request did not go through, by the kind of failure; the English detail goes to the
// diagnostic lines.
inline constexpr const char* SITE_UNREACHABLE =
    "Не удалось выполнить запрос к серверу: сайт не отвечает. Проверьте подключение к интернету и попробуйте ещё раз.";
inline constexpr const char* SITE_INSECURE =
    "Не удалось выполнить запрос к серверу: защищённое соединение не установилось. Проверьте дату и время на "
    "компьютере и попробуйте ещё раз.";
inline constexpr const char* REQUEST_FAILED_RETRY = "Не удалось выполнить запрос к серверу. Попробуйте ещё раз позже.";
// The message boxes' button.
inline constexpr const char* OK = "ОК";
inline constexpr const char* REFUSED_WITHOUT_REASON = "Сервер отказал, не указав причину.";
inline constexpr const char* NO_TOKEN = "Сервер сообщил об успешном входе, но не прислал токен.";
// Followed by the reason.
inline constexpr const char* TOKEN_NOT_SAVED_BECAUSE = "Не удалось сохранить токен в файл token.xt: ";

}  // namespace auth_window::messages
