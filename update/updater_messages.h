// The texts the updater shows the user, word for word: its window, status line and buttons,
// the file repair's labels and its lines on standard output and standard error. Code and
// tests take them from here.
#pragma once

#include <string>

namespace updater::messages {

inline constexpr const char* WINDOW_TITLE = "Обновление...";
inline constexpr const char* NO_PICTURE = "Изображение не найдено";
inline constexpr const char* CHECKING_FILES = "Проверка файлов...";
inline constexpr const char* CHECKING_UPDATES = "Проверка обновлений...";
inline constexpr const char* STARTING_LAUNCHER = "Запуск лаунчера!";
inline constexpr const char* RETRY = "Повторить";
inline constexpr const char* START_LAUNCHER = "Запустить лаунчер";
// The critical box when the updater cannot start.
inline constexpr const char* STARTUP_ERROR_TITLE = "Ошибка запуска";

inline std::string file_damaged(const std::string& path)
{
    return "Файл " + path + " повреждён...";
}
inline std::string file_missing(const std::string& path)
{
    return "Файл " + path + " не найден...";
}

// A failed run, on the status line and standard error; "what" when nothing tells more.
inline std::string update_failed(const std::string& what)
{
    return "Ошибка обновления: " + what;
}
inline constexpr const char* UNKNOWN_ERROR = "неизвестная ошибка";
// An update set stopped at a file that neither origin served (after "Ошибка обновления: ").
inline std::string update_download_failed(const std::string& path)
{
    return "не удалось скачать " + path + ". Нажмите Повторить, чтобы продолжить обновление";
}

// The launcher could not be started (with the reason, when there is one), or its start
// command not kept.
inline constexpr const char* LAUNCHER_START_FAILED = "Ошибка запуска лаунчера";
inline std::string launcher_start_failed(const std::string& why)
{
    return std::string(LAUNCHER_START_FAILED) + ": " + why;
}
inline std::string cannot_keep(const std::string& path, const std::string& why)
{
    return "Ошибка записи " + path + ": " + why;
}

}  // namespace updater::messages
