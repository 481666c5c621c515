// The texts the launcher shows the user, word for word: its command line's lines on standard
// output and standard error, the operations' closing and cancel lines, the settings' errors and
// the window's labels and buttons. Code and tests take them from here. No Qt: the command line
// is built without it.
#pragma once

#include <string>

namespace launcher::messages {

// The command line.
inline constexpr const char* HELP =
    "Использование: launcher [КОМАНДА [АРГУМЕНТЫ]]\n"
    "\n"
    "Без команды лаунчер открывает своё окно. Команды:\n"
    "  list                 по строке на сборку каталога: <id поста>\\t<название>\n"
    "  install ID           устанавливает сборку с id поста ID (заново, если она уже\n"
    "                       установлена)\n"
    "  check ID             проверяет файлы установленной сборки по её манифесту,\n"
    "                       восстанавливает изменённые и недостающие, удаляет чужие\n"
    "                       моды; код выхода 1, если проверка не пройдена\n"
    "  update ID            применяет ожидающие обновления сборки\n"
    "  refresh ID           загружает текущее описание версии сборки\n"
    "  command ID NICK      печатает команду запуска установленной сборки для игрока\n"
    "                       NICK массивом JSON\n"
    "  play ID NICK         запускает эту команду в minecraft/assemblies/ID и\n"
    "                       завершается с кодом выхода игры; вывод игры идёт в\n"
    "                       стандартный вывод и в minecraft/assemblies/ID/logs/\n"
    "                       launcher-last.log\n"
    "  remove ID [--yes]    удаляет установленную сборку: её каталог\n"
    "                       minecraft/assemblies/ID и запись в реестре, спросив\n"
    "                       подтверждения (д/н); --yes не спрашивает\n"
    "  --help               этот текст\n"
    "\n"
    "Тексты шагов операции идут в стандартный вывод, ход загрузки - в стандартный\n"
    "поток ошибок, если это терминал. Код выхода: 0 при успехе, 1 при ошибке, о\n"
    "которой говорит одна строка в стандартном потоке ошибок. Ctrl+C во время\n"
    "install, check, update или refresh отменяет операцию: уже установленные файлы\n"
    "остаются целыми, временные удаляются, код выхода 130.\n"
    "\n"
    "Когда сайт недоступен, лаунчер работает без сети: list показывает установленные\n"
    "сборки, command, play и remove работают с ними; install, check, update и refresh\n"
    "завершаются с кодом 1.\n"
    "\n"
    "Лаунчер работает в своём каталоге установки: дерево игры - minecraft/, настройки\n"
    "- из site.json там же (или TARVIK_PRIMARY_ORIGIN, TARVIK_MIRROR_ORIGIN,\n"
    "TARVIK_API_KEY, TARVIK_CA_BUNDLE), токен пользователя - из token.xt. Память игры\n"
    "- config.json \"ram\"; программа Java, аргументы JVM и размер окна - из\n"
    "launcher-settings.json (их задают Настройки окна лаунчера).\n";
inline constexpr const char* NO_COMMAND = "Не указана команда";
inline std::string unknown_command(const std::string& name)
{
    return "Неизвестная команда \"" + name + "\"";
}
inline std::string usage(const std::string& command_usage)
{
    return "Использование: launcher " + command_usage;
}
// After a usage error, on the same line.
inline constexpr const char* SEE_HELP = " (см. launcher --help)";
inline constexpr const char* EMPTY_NICK = "Пустой ник: укажите ник игрока";
// Before any other failure's own text.
inline constexpr const char* ERROR_PREFIX = "Ошибка: ";
inline std::string check_failed(const std::string& id)
{
    return "Проверка сборки \"" + id + "\" не пройдена: файлы не удалось проверить и восстановить";
}

// Removing an installed assembly: the question (the answer follows on its line), a no, the end.
inline std::string remove_question(const std::string& title, const std::string& id, const std::string& dir)
{
    return "Удалить сборку \"" + title + "\" (" + id + ") и её каталог " + dir +
           " со всем, что в нём есть, и мирами тоже? [д/н] ";
}
inline std::string removal_cancelled(const std::string& id)
{
    return "Удаление отменено: сборка \"" + id + "\" осталась на месте";
}
inline std::string removed(const std::string& id)
{
    return "Сборка \"" + id + "\" удалена";
}
inline std::string removed_partly(const std::string& id, const std::string& dir, const std::string& why)
{
    return "Сборка \"" + id + "\" убрана из реестра, но её каталог " + dir + " удалён не полностью: " + why;
}

// The assemblies.
inline std::string not_installed(const std::string& id)
{
    return "Сборка \"" + id + "\" не установлена";
}
inline std::string unknown_assembly(const std::string& id)
{
    return "Сборки \"" + id + "\" нет ни в реестре, ни в каталоге";
}
inline std::string not_in_catalogue(const std::string& id)
{
    return "Сборки \"" + id + "\" нет в каталоге";
}
inline std::string registry_text_missing(const std::string& id, const std::string& member)
{
    return "В реестре у сборки \"" + id + "\" нет текста \"" + member + "\"";
}
inline std::string assembly_dir_missing(const std::string& dir)
{
    return "Нет каталога сборки " + dir + ": установите сборку заново";
}

// The operations' closing lines: an update run, a descriptor refresh.
inline constexpr const char* UPDATED = "Сборка обновлена";
inline constexpr const char* NO_UPDATES = "Обновлений нет";
inline constexpr const char* REFRESHED = "Описание версии обновлено";
// An operation cancelled.
inline constexpr const char* INSTALL_CANCELLED = "Установка отменена";
inline constexpr const char* CHECK_CANCELLED = "Проверка отменена";
inline constexpr const char* UPDATE_CANCELLED = "Обновление отменено";
inline constexpr const char* REFRESH_CANCELLED = "Обновление описания версии отменено";
inline constexpr const char* PLAY_CANCELLED = "Запуск игры отменён";

// The site: down at the start (the launcher goes on without it), or needed and not reached;
// "detail" is the failure's own text, UNKNOWN_ERROR when nothing tells more.
inline std::string offline(const std::string& detail)
{
    return "Сайт недоступен, работаем без сети: " + detail;
}
inline std::string unreachable(const std::string& detail)
{
    return "Не удалось связаться с сайтом: " + detail;
}
inline constexpr const char* UNKNOWN_ERROR = "неизвестная ошибка";

// Sizes and the download's progress: "12,3 МБ из 45,6 МБ · 27% · 3,2 МБ/с".
inline constexpr const char* BYTES = " Б";
inline constexpr const char* SIZE_UNITS[] = {"КБ", "МБ", "ГБ", "ТБ"};
inline constexpr const char* OF_TOTAL = " из ";
inline constexpr const char* PER_SECOND = "/с";

// The game's log: where its middle was left out, and a log that could not be opened.
inline std::string log_gap(const std::string& dropped)
{
    return "\n[... пропущено байт вывода: " + dropped + " ...]\n";
}
inline std::string log_not_written(const std::string& why)
{
    return "Журнал игры не записывается: " + why;
}

// The settings.
inline std::string settings_damaged(const std::string& path, const std::string& what)
{
    return "Файл настроек " + path + " повреждён: " + what + ". Откройте Настройки и сохраните их заново.";
}
// What is wrong with a damaged settings file.
inline constexpr const char* NOT_JSON = "не читается как JSON";
inline constexpr const char* NOT_JSON_OBJECT = "это не объект JSON";
inline std::string side_member_out_of_range(const std::string& member, const std::string& max)
{
    return "\"" + member + "\" вне 0.." + max;
}
inline std::string jvm_arguments_too_long(const std::string& max_bytes)
{
    return "Аргументы JVM длиннее " + max_bytes + " байт";
}
inline constexpr const char* JVM_CONTROL_CHARACTER = "В аргументах JVM недопустимый управляющий символ";
inline constexpr const char* JVM_UNCLOSED_QUOTE = "В аргументах JVM не закрыта кавычка";
inline std::string jvm_argument_not_option(const std::string& part)
{
    return "Аргумент JVM \"" + part + "\" не начинается с \"-\": java приняла бы его за класс игры";
}
inline constexpr const char* JAVA_CONTROL_CHARACTER = "В пути к Java недопустимый управляющий символ";
inline std::string java_not_absolute(const std::string& path)
{
    return "Путь к Java должен быть полным: " + path;
}
inline std::string java_not_found(const std::string& path)
{
    return "Программа Java из настроек не найдена: " + path;
}
inline constexpr const char* WINDOW_SIZE_BOTH = "Размер окна: укажите и ширину, и высоту (или ни то, ни другое)";
inline std::string window_side_out_of_range(const std::string& max)
{
    return "Размер окна: сторона вне 1.." + max;
}
inline std::string ram_too_small(const std::string& min_mb)
{
    return "Память: не меньше " + min_mb + " МБ";
}
inline std::string config_unreadable(const std::string& path, const std::string& why)
{
    return "Файл " + path + " не читается, память не записана: " + why;
}
inline std::string config_not_object(const std::string& path)
{
    return "Файл " + path + " не объект JSON, память не записана";
}

}  // namespace launcher::messages
