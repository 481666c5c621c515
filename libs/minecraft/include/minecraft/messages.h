// The texts the game library shows the user, word for word (typos included): the labels of
// the installation, the integrity check and the updates, and its lines on standard output.
// Code and tests take them from here.
#pragma once

#include <string>

namespace minecraft::messages {

// The installation's seven steps, in order, and its end.
inline constexpr const char* INSTALL_STEPS[] = {
    "Загрузка info.json [1/7]...",  "Загрузка version.json [2/7]...", "Загрузка версии [3/7]...",
    "Загрузка библиотек [4/7]...", "Загрузка ассетов [5/7]...",     "Загрузка java [6/7]...",
    "Загрузка сборки [7/7]...",
};
inline constexpr const char* INSTALL_DONE = "Установка завершена!";
// The asset index's line: its path, then whether it is there.
inline constexpr const char* FOUND = ": найден";
inline constexpr const char* NOT_FOUND = ": не найден";

// The integrity check.
inline constexpr const char* CHECKING_FILES = "Проверка файлов...";
inline constexpr const char* CHECK_DONE = "Проверка завершена!";
inline constexpr const char* LOADING_VERSION_JAR = "Загрузка version.jar...";
inline std::string file_changed(const std::string& key)
{
    return "Файл " + key + " изменён или требует обнавлёния! Начинается переустановка...";
}
inline std::string file_missing(const std::string& key)
{
    return "Файл " + key + " не найден! Начинается загрузка...";
}
inline std::string file_restored(const std::string& key)
{
    return "Файл " + key + " установлен!";
}
inline std::string foreign_file(const std::string& name)
{
    return "Файл " + name + " не может находится в сборке! Удаление...";
}
// A failed restore of a changed file, and of a missing one.
inline constexpr const char* RESTORE_CHANGED_FAILED = "Не удалось обновить файлы сборки";
inline constexpr const char* RESTORE_MISSING_FAILED = "Не удалось побновить файлы в сборке";

// Updates of an installed assembly and of its version descriptor.
inline constexpr const char* CHECKING_ASSEMBLY_UPDATES = "Проверка обновлений сборки...";
inline constexpr const char* CHECKING_UPDATES = "Проверка обновлений...";

// A jar of the mods directory whose size cannot be read.
inline std::string file_access_error(const std::string& path, const std::string& why)
{
    return "Ошибка доступа к файлу " + path + ": " + why;
}

}  // namespace minecraft::messages
