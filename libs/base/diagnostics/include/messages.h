// The texts the base layer shows the user, word for word: labels, lines on standard output,
// and the reasons a signed post is refused. Code and tests take them from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace messages {

// A path from outside that the path model refuses.
inline std::string refused_path(std::string_view path)
{
    return "Недопустимый путь: " + std::string(path);
}

// A download stopped at the disk's floor; path is the download's target.
inline std::string disk_full(std::string_view path)
{
    return "Недостаточно места на диске: " + std::string(path);
}
// An operation that waits for another one in the same installation folder.
inline constexpr const char* WAITING_FOR_OPERATION = "Ждём окончания другой операции в этой папке…";

// A failed attempt of get_json (a line) and of a download (a label).
inline std::string failed_document_attempt(int attempt)
{
    return "Ошибка получения файла попытка: " + std::to_string(attempt);
}
inline std::string failed_download_attempt(int attempt)
{
    return "Ошибка зарузки! Попытка " + std::to_string(attempt);
}

// Applying update sets: the set found, then each entry with its place ("[k/n]").
inline constexpr const char* UPDATE_FOUND = "Обновление найдено!";
inline std::string removing(const std::string& path, const std::string& place)
{
    return "Удаление " + path + place;
}
inline std::string downloading(const std::string& path, const std::string& place)
{
    return "Скачивание " + path + place;
}

// Signed posts: the text of every refusal, and its reasons.
inline std::string signature_refused(const std::string& reason)
{
    return "Подпись сборки не принята: " + reason;
}
inline std::string cannot_read(const std::string& path, const std::string& why)
{
    return "не удалось прочитать " + path + ": " + why;
}
inline std::string cannot_write(const std::string& path, const std::string& why)
{
    return "не удалось записать " + path + ": " + why;
}
inline std::string cannot_fetch(const std::string& path)
{
    return "не удалось получить " + path;
}
inline std::string damaged(const std::string& path)
{
    return path + " повреждён";
}
// A damaged index, with what is wrong in it.
inline std::string damaged(const std::string& path, const std::string& what)
{
    return path + " повреждён: " + what;
}
inline constexpr const char* NOT_AN_OBJECT = "это не объект";
inline std::string no_text(const std::string& member)
{
    return "нет текста \"" + member + "\"";
}
inline constexpr const char* EXPIRES_NOT_A_TIME = "\"expires\" не в виде ГГГГ-ММ-ДДTЧЧ:ММ:ССZ";
inline constexpr const char* NO_WHOLE_VERSION = "нет целого числа \"version\"";
inline constexpr const char* NO_FILES_OBJECT = "нет объекта \"files\"";
inline std::string no_digest(const std::string& path)
{
    return "у файла " + path + " нет дайджеста SHA-256";
}
inline std::string no_size(const std::string& path)
{
    return "у файла " + path + " размер не целое число байт";
}
inline std::string not_json(const std::string& path)
{
    return path + " не является JSON";
}
inline std::string no_matching_key(const std::string& path)
{
    return path + " не подходит ни к одному из ключей сайта";
}
inline std::string signed_for_other_post(const std::string& signed_for, const std::string& post_id)
{
    return "список подписан для поста " + signed_for + ", а не " + post_id;
}
inline std::string expired(const std::string& when)
{
    return "срок действия списка истёк " + when;
}
inline std::string older_version(std::int64_t version, std::int64_t highest)
{
    return "версия списка " + std::to_string(version) + " старше принятой ранее " + std::to_string(highest);
}
inline std::string not_listed(const std::string& path, const std::string& index)
{
    return "файл " + path + " не указан в " + index;
}
inline std::string not_the_signed(const std::string& path)
{
    return "файл " + path + " не совпадает с подписанным";
}

}  // namespace messages
