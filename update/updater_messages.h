// The texts the updater shows the user, word for word: its window, status line and buttons,
// the file repair's labels and its lines on standard output and standard error. Code and
// tests take them from here.
#pragma once

#include <string>

#include "failure_sentences.h"
#include "failures.h"

namespace updater::messages {

inline constexpr const char* WINDOW_TITLE = "Обновление...";
inline constexpr const char* NO_PICTURE = "Изображение не найдено";
inline constexpr const char* CHECKING_FILES = "Проверка файлов...";
inline constexpr const char* CHECKING_UPDATES = "Проверка обновлений...";
inline constexpr const char* STARTING_LAUNCHER = "Запуск лаунчера!";
inline constexpr const char* RETRY = "Повторить";
inline constexpr const char* START_LAUNCHER = "Запустить лаунчер";
// The first status line when no launcher version has been recorded yet (no ver.xt).
inline constexpr const char* FIRST_RUN = "Первая установка: загрузка файлов лаунчера…";
// From the first second: ends the run without starting anything, or starts the last launcher.
inline constexpr const char* CANCEL = "Отмена";
inline constexpr const char* START_WITHOUT_UPDATE = "Запустить без обновления";
inline constexpr const char* CANCELLING = "Отмена…";
// The critical box when the updater cannot start.
inline constexpr const char* STARTUP_ERROR_TITLE = "Ошибка запуска";
// Its one button, in place of Qt's English one (Cyrillic letters).
inline constexpr const char* OK = "ОК";

inline std::string file_damaged(const std::string& path)
{
    return "Файл " + path + " повреждён...";
}
inline std::string file_missing(const std::string& path)
{
    return "Файл " + path + " не найден...";
}

// The files of the launcher's post in plain words.
inline std::string file_in_words(const std::string& file)
{
    if (file == ".data/info.json")
        return "список файлов лаунчера";
    if (file == ".data/updates.json")
        return "список обновлений лаунчера";
    if (file.empty())
        return "один из файлов лаунчера";
    return "файл лаунчера «" + file + "»";
}
inline constexpr const char* UNKNOWN_ERROR = "неизвестная ошибка";
// An update set stopped at a file that neither origin served (the detail of its failure).
inline std::string update_download_failed(const std::string& path)
{
    return "не удалось скачать " + path + ". Нажмите Повторить, чтобы продолжить обновление";
}

// A failed run: one sentence per kind of failure, saying what to do next (the table in
// failure_sentences.h). The status line and standard error show it; the English detail follows
// on standard error only. "signature" follows the refusal's own text.
inline std::string failure_sentence(const failures::Failure& failure)
{
    return failures::sentence(failure, failures::Reader::updater, file_in_words(failure.file));
}
// The launcher's program could not be started after the run.
inline constexpr const char* LAUNCHER_NOT_STARTED =
    "Не удалось запустить лаунчер. Нажмите «Повторить», чтобы загрузить его файлы заново.";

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
