// What a player is told of a failed operation, word for word: one sentence per kind of failure
// (failures.h) that says what to do next, as the launcher and as the updater words it. Both
// programs take their sentences from this one table. Nothing here throws.
#pragma once

#include <string>
#include <string_view>

#include "failures.h"

namespace failures {

// Whose player reads the sentence: the launcher's (about an assembly; it tries again with the
// same action) or the updater's (about the launcher's own files; it has a Повторить button).
enum class Reader { launcher, updater };

struct Sentence {
    Kind kind;
    const char* launcher;
    const char* updater;
};

// THE TABLE. "{file}" stands for the failure's file in the reader's words ("архив сборки «…»",
// "список файлов лаунчера"). The updater shows a refused signature after the refusal's own text.
inline constexpr Sentence SENTENCES[] = {
    {Kind::unreachable,
     "Сайт не отвечает. Проверьте подключение к интернету и нажмите «Повторить».",
     "Сайт не отвечает. Проверьте подключение к интернету и нажмите «Повторить»."},
    {Kind::tls,
     "Не удалось установить защищённое соединение с сайтом. Проверьте дату и время на компьютере "
     "и нажмите «Повторить».",
     "Не удалось установить защищённое соединение с сайтом. Проверьте дату и время на компьютере "
     "и нажмите «Повторить»."},
    {Kind::download,
     "Не удалось загрузить {file}. Проверьте подключение к интернету и попробуйте ещё раз.",
     "Не удалось загрузить {file}. Проверьте подключение к интернету и нажмите «Повторить»."},
    {Kind::disk_full,
     "На диске не хватает места. Освободите место и попробуйте ещё раз.",
     "На диске не хватает места. Освободите место и нажмите «Повторить»."},
    {Kind::damaged,
     "При загрузке повредился {file}. Попробуйте ещё раз; если это повторится, сообщите администрации сайта.",
     "При загрузке повредился {file}. Нажмите «Повторить»; если это повторится, сообщите администрации сайта."},
    {Kind::signature,
     "Файлы сборки не прошли проверку подписи, и она не установлена. Сообщите администрации сайта.",
     "Файлы лаунчера не прошли проверку подписи. Сообщите администрации сайта."},
    {Kind::refused,
     "Сайт отклонил запрос. Попробуйте позже.",
     "Сайт отклонил запрос. Попробуйте позже: нажмите «Повторить»."},
    {Kind::other,
     "Что-то пошло не так. Попробуйте ещё раз; если это повторится, сообщите администрации сайта.",
     "Обновление лаунчера не удалось. Нажмите «Повторить»; если это повторится, сообщите администрации сайта."},
};

// The table's sentence for failure, with file_in_words in the place of "{file}".
inline std::string sentence(const Failure& failure, Reader reader, const std::string& file_in_words)
{
    const Sentence* row = nullptr;
    for (const Sentence& s : SENTENCES)
        if (s.kind == failure.kind || (!row && s.kind == Kind::other))
            row = &s;
    std::string text = reader == Reader::launcher ? row->launcher : row->updater;
    constexpr std::string_view place = "{file}";
    if (const std::size_t at = text.find(place); at != std::string::npos)
        text.replace(at, place.size(), file_in_words);
    return text;
}

}  // namespace failures
