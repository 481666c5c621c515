// The texts the launcher shows the user, word for word: its command line's lines on standard
// output and standard error, the operations' closing and cancel lines, the settings' errors and
// the window's labels and buttons. Code and tests take them from here. No Qt: the command line
// is built without it.
#pragma once

#include <exception>
#include <string>

#include "failure_sentences.h"
#include "failures.h"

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

// The files of an assembly's post in plain words.
inline std::string file_in_words(const std::string& file)
{
    const auto name_is = [&file](const char* name) {
        const std::string tail = name;
        return file.size() >= tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (name_is("info.json"))
        return "список файлов сборки";
    if (name_is("version.json"))
        return "описание версии игры";
    if (name_is("updates.json"))
        return "список обновлений сборки";
    if (name_is(".zip"))
        return "архив сборки «" + file.substr(file.find_last_of('/') + 1) + "»";
    if (name_is(".jar"))
        return "файл игры «" + file.substr(file.find_last_of('/') + 1) + "»";
    if (file.empty())
        return "один из файлов сборки";
    return "файл сборки «" + file + "»";
}

// One sentence per kind of failure, saying what to do next (the table in failure_sentences.h).
// The player reads it on the status line, in the message box and on standard error; the English
// detail goes to the log window (and, on the command line, after the sentence in brackets).
inline std::string failure_sentence(const failures::Failure& failure)
{
    return failures::sentence(failure, failures::Reader::launcher, file_in_words(failure.file));
}

// What the player is told of a failure: the table's sentence and the English detail, or a
// text of the launcher's own (already Russian, with nothing more to tell) as it stands.
struct Told {
    std::string sentence;
    std::string detail;  // for the log; empty when the sentence says it all
};
inline bool is_russian(const std::string& text)
{
    for (const char c : text)
        if (c == '\xD0' || c == '\xD1')
            return true;
    return false;
}
inline Told told(const std::exception& error)
{
    const failures::Failure failure = failures::classify(error);
    if (failure.kind == failures::Kind::other && is_russian(error.what()))
        return {error.what(), {}};
    if (failure.kind == failures::Kind::signature)
        return {std::string(error.what()) + ". " + failure_sentence(failure), {}};
    return {failure_sentence(failure), error.what()};
}
// The same for a failure known only by its text (the site's state at the start).
inline Told told(const std::string& detail)
{
    return told(std::runtime_error(detail));
}
// One line of the command line: the sentence, then the detail in brackets.
inline std::string with_detail(const Told& t)
{
    return t.detail.empty() ? t.sentence : t.sentence + " (" + t.detail + ")";
}

// The site down at the start: the launcher goes on without it.
inline constexpr const char* OFFLINE =
    "Сайт не отвечает: работаем без сети, установленные сборки можно запускать. "
    "Когда подключение появится, нажмите «Проверить связь».";
inline constexpr const char* UNKNOWN_ERROR = "неизвестная ошибка";

// Sizes and the download's progress: "12,3 МБ из 45,6 МБ · 27% · 3,2 МБ/с".
inline constexpr const char* BYTES = " Б";
inline constexpr const char* SIZE_UNITS[] = {"КБ", "МБ", "ГБ", "ТБ"};
inline constexpr const char* OF_TOTAL = " из ";
inline constexpr const char* PER_SECOND = "/с";
// The speed while nothing moves.
inline constexpr const char* NO_SPEED = "—";

// The game's log: where its middle was left out, and a log that could not be opened.
inline std::string log_gap(const std::string& dropped)
{
    return "\n[... пропущено байт вывода: " + dropped + " ...]\n";
}
inline constexpr const char* LOG_NOT_WRITTEN = "Журнал игры не записывается: ";
inline std::string log_not_written(const std::string& why)
{
    return LOG_NOT_WRITTEN + why;
}

// The settings.
// "{lead}{what}{advice}".
inline std::string settings_damaged_lead(const std::string& path)
{
    return "Файл настроек " + path + " повреждён: ";
}
inline constexpr const char* SETTINGS_ADVICE = ". Откройте Настройки и сохраните их заново.";
inline std::string settings_damaged(const std::string& path, const std::string& what)
{
    return settings_damaged_lead(path) + what + SETTINGS_ADVICE;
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
inline std::string parallel_downloads_out_of_range(const std::string& max)
{
    return "Параллельные загрузки: от 1 до " + max + " или «авто»";
}
inline std::string speed_limit_out_of_range(const std::string& max)
{
    return "Ограничение скорости: от 0 до " + max + " КиБ/с (0 — без ограничения)";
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

// ---- The window ----
inline constexpr const char* WINDOW_TITLE = "Лаунчер";
inline constexpr const char* ASSEMBLIES_HEADING = "Сборки";
inline constexpr const char* SIGN_IN = "Войти";
inline constexpr const char* CHANGE_ACCOUNT = "Сменить аккаунт";
inline constexpr const char* GAME_ACCOUNT = "Игровой аккаунт";
inline constexpr const char* SIGN_OUT = "Выйти";
inline constexpr const char* RECONNECT = "Проверить связь";
inline constexpr const char* INSTALL = "Установить";
inline constexpr const char* CHECK = "Проверить";
inline constexpr const char* UPDATE = "Обновить";
inline constexpr const char* REFRESH = "Обновить версию";
inline constexpr const char* PLAY = "Играть";
inline constexpr const char* CANCEL = "Отмена";
// Message boxes' own buttons, in place of Qt's English ones.
inline constexpr const char* OK = "ОК";
inline constexpr const char* YES = "Да";
inline constexpr const char* NO = "Нет";
inline constexpr const char* SETTINGS = "Настройки";
inline constexpr const char* LOG = "Журнал";
inline constexpr const char* OPEN_FOLDER = "Открыть папку";
inline constexpr const char* REMOVE = "Удалить";
inline constexpr const char* CREATE = "Создать";

// The window's operations: the status line when one starts, then its message box's title and
// first line when it fails.
inline constexpr const char* INSTALLING = "Установка сборки...";
inline constexpr const char* INSTALL_ERROR = "Ошибка установки";
inline constexpr const char* INSTALL_FAILED = "Не удалось установить сборку.";
inline constexpr const char* CHECKING = "Проверка сборки...";
inline constexpr const char* CHECK_ERROR = "Ошибка проверки";
inline constexpr const char* CHECK_NOT_PASSED = "Проверка сборки не пройдена.";
inline constexpr const char* UPDATING = "Поиск обновлений сборки...";
inline constexpr const char* UPDATE_ERROR = "Ошибка обновления";
inline constexpr const char* UPDATE_FAILED = "Не удалось обновить сборку.";
inline constexpr const char* REFRESHING = "Обновление описания версии...";
inline constexpr const char* REFRESH_FAILED = "Не удалось обновить описание версии.";
inline constexpr const char* STARTING_GAME = "Запуск игры...";
inline constexpr const char* PLAY_ERROR = "Ошибка запуска игры";
inline constexpr const char* PLAY_FAILED = "Не удалось запустить игру.";
inline constexpr const char* CHECK_INCOMPLETE = "Не все файлы сборки удалось проверить и восстановить.";
inline constexpr const char* GAME_STARTED = "Игра запущена";
inline std::string game_ended(const std::string& status)
{
    return "Игра завершена, код выхода " + status;
}
// A game that ended with a status other than 0, or by a signal (128 + its number).
inline std::string game_crashed(const std::string& status)
{
    return "Игра завершилась с ошибкой (код " + status + ")";
}
// The crash report the game left: on standard error, and the window's button.
inline std::string crash_report(const std::string& path)
{
    return "Отчёт о сбое: " + path;
}
// The window's button for it: short, so the status line beside it keeps its room; the whole
// path is its tool tip.
inline constexpr const char* OPEN_CRASH_REPORT = "Отчёт о сбое";
// The check before every start: a file the start needs is missing.
inline std::string assembly_damaged(const std::string& path)
{
    return "Сборка повреждена: нет файла " + path + ". Нажмите «Проверить», чтобы восстановить её.";
}
// Updates wait while the game starts: the command line's line, the window's question and
// its buttons.
inline std::string updates_wait_cli(const std::string& count, const std::string& id)
{
    return "Для сборки есть обновления (" + count + "): игра запускается без них, обновить - launcher update " + id;
}
inline std::string updates_before_play(const std::string& count)
{
    return "Для сборки есть обновления (" + count + "). Обновить перед игрой?";
}
inline constexpr const char* UPDATES_TITLE = "Обновления сборки";
inline constexpr const char* PLAY_WITHOUT_UPDATE = "Играть без обновления";
// While a game runs: Играть becomes this, and asks first.
inline constexpr const char* STOP_GAME = "Остановить игру";
inline constexpr const char* STOP_GAME_QUESTION = "Остановить игру? Несохранённое в ней пропадёт.";
inline constexpr const char* STOPPING_GAME = "Остановка игры...";
inline constexpr const char* GAME_STOPPED = "Игра остановлена";
inline constexpr const char* GAME_RUNNING_WAIT = "Идёт игра этой сборки: операции с ней подождут, пока игра не закончится";
// Offline play with no nickname known yet; "no link" stands for the site's failure then.
inline constexpr const char* NO_LINK = "нет связи с сайтом";
inline constexpr const char* NO_OFFLINE_NICKNAME =
    "Без сети играть можно под ником последнего входа, а он ещё не известен: "
    "войдите в аккаунт и сыграйте, когда сайт будет доступен.";
inline constexpr const char* CANCELLING = "Отмена...";
inline constexpr const char* DONE = "Готово";
inline std::string step_of(const std::string& k, const std::string& n)
{
    return "Шаг " + k + " из " + n;
}

// The status line.
inline constexpr const char* CHOOSE_ASSEMBLY = "Выберите сборку";
// The status line as the selection moves: the assembly chosen and what to do with it.
inline std::string selected_installed(const std::string& title)
{
    return "Выбрана сборка «" + title + "»: нажмите «Играть»";
}
inline std::string selected_installed_offline(const std::string& title)
{
    return "Выбрана сборка «" + title + "»: без сети можно играть под ником последнего входа";
}
inline std::string selected_not_installed(const std::string& title)
{
    return "Выбрана сборка «" + title + "»: она не установлена, нажмите «Установить»";
}
inline std::string selected_playing(const std::string& title)
{
    return "Выбрана сборка «" + title + "»: её игра идёт";
}
inline std::string registry_unreadable(const std::string& why)
{
    return "Реестр сборок не читается: " + why;
}
inline constexpr const char* SITE_BACK = "Сайт снова доступен";
inline constexpr const char* CONNECTING = "Подключение к сайту...";
inline constexpr const char* GAME_ACCOUNT_CREATED = "Игровой аккаунт создан";
inline constexpr const char* NO_INSTALL_OFFLINE =
    "Без сети сборку не установить: нажмите «Проверить связь», когда сайт будет доступен";
inline constexpr const char* SIGN_IN_TO_PLAY = "Чтобы играть, войдите в аккаунт";
inline constexpr const char* CREATE_GAME_ACCOUNT_TO_PLAY = "Чтобы играть, создайте игровой аккаунт";
inline constexpr const char* SIGNED_OUT = "Вы вышли из аккаунта";
// The questions before playing.
inline constexpr const char* SIGN_IN_TITLE = "Вход в аккаунт";
inline constexpr const char* SIGN_IN_QUESTION = "Чтобы играть, войдите в аккаунт сайта.";
inline constexpr const char* GAME_ACCOUNT_QUESTION = "У вашего аккаунта ещё нет игрового аккаунта. Создать его сейчас?";

// The assembly list: the marks after a title, and the line under the list.
inline constexpr const char* MARK_INSTALLED = "  —  установлена";
inline constexpr const char* MARK_INSTALLED_OFFLINE = "  —  установлена, без сети";
inline constexpr const char* MARK_NOT_INSTALLED = "  —  не установлена";
inline constexpr const char* MARK_PENDING = "  ·  есть обновления";
inline constexpr const char* NOT_INSTALLED_DETAILS = "Сборка не установлена";
inline constexpr const char* SIZE_COUNTING = "Размер на диске: считается...";
inline std::string size_on_disk(const std::string& size)
{
    return "Размер на диске: " + size;
}
inline constexpr const char* UPDATES_CHECKING = "обновления проверяются...";
inline constexpr const char* UPDATES_OFFLINE = "обновления без сети не проверить";
inline constexpr const char* UPDATES_UNKNOWN = "обновления проверить не удалось";
inline std::string updates_pending(const std::string& count)
{
    return "есть обновления (" + count + "), нажмите Обновить";
}
inline constexpr const char* UPDATES_NONE = "обновлений нет";
inline constexpr const char* DETAILS_SEPARATOR = "  ·  ";

// The assembly's folder and its removal.
inline constexpr const char* FOLDER_NOT_OPENED = "Папка не открылась";
inline std::string folder_missing(const std::string& path)
{
    return "Нет каталога сборки " + path + ": установите сборку заново.";
}
inline std::string folder_not_shown(const std::string& path)
{
    return "Не удалось открыть " + path + " в файловом менеджере.";
}
inline constexpr const char* REMOVE_ERROR = "Ошибка удаления";
inline constexpr const char* REMOVE_TITLE = "Удаление сборки";
inline std::string remove_window_question(const std::string& title, const std::string& dir)
{
    return "Удалить сборку «" + title + "»?\n\nЕё каталог " + dir +
           " будет удалён со всем, что в нём есть, и мирами тоже. Общие версии, библиотеки и Java "
           "останутся для других сборок.";
}
inline std::string removed_window(const std::string& title)
{
    return "Сборка «" + title + "» удалена";
}
inline constexpr const char* REMOVE_FAILED = "Не удалось удалить сборку.";
inline constexpr const char* REMOVING = "Удаление сборки...";

// The account line and signing out.
inline constexpr const char* NOT_SIGNED_IN = "Вы не вошли в аккаунт";
inline std::string signed_in_as(const std::string& nickname)
{
    return "Вы вошли: " + nickname;
}
inline constexpr const char* SIGNED_IN = "Вы вошли в аккаунт";
inline constexpr const char* GAME_ACCOUNT_EXISTS = "Игровой аккаунт уже создан";
inline constexpr const char* SIGN_OUT_ERROR = "Ошибка выхода";
inline std::string token_not_removed(const std::string& why)
{
    return "Не удалось удалить token.xt: " + why;
}

// The settings dialog.
inline constexpr const char* AUTO_SIZE = "авто";
inline constexpr const char* MEMORY = "Память";
inline constexpr const char* JAVA_OF_ASSEMBLY = "Java сборки";
inline constexpr const char* CHOOSE_JAVA = "Выбрать программу...";
inline constexpr const char* JVM_EXAMPLE = "например -XX:+UseG1GC \"-Dимя=с пробелом\"";
inline constexpr const char* JVM_ARGUMENTS = "Аргументы JVM";
inline constexpr const char* WINDOW_SIZE = "Размер окна";
inline constexpr const char* PARALLEL_DOWNLOADS = "Параллельные загрузки";
inline constexpr const char* SPEED_LIMIT = "Ограничение скорости";
inline constexpr const char* NO_SPEED_LIMIT = "нет";
inline constexpr const char* SPEED_UNIT = " КиБ/с";
inline constexpr const char* PAUSE = "Пауза";
inline constexpr const char* RESUME = "Продолжить";
inline constexpr const char* PAUSED = "Пауза: загрузки остановлены. Нажмите «Продолжить», чтобы продолжить, или «Отмена».";
inline constexpr const char* SETTINGS_HINT =
    "Аргументы JVM разделяются пробелами; в кавычках пробел остаётся внутри аргумента. "
    "Размер окна «авто» оставляет его игре; игра принимает размер, если её версия это "
    "поддерживает.";
inline constexpr const char* SAVE = "Сохранить";
inline std::string memory_mb(const std::string& mb)
{
    return mb + " МБ";
}
inline std::string of_machine_mb(const std::string& mb)
{
    return " из " + mb + " МБ на этом компьютере";
}
inline constexpr const char* JAVA_PROGRAM = "Программа Java";
// Under the memory slider when it is set above half of the machine's memory.
inline constexpr const char* MEMORY_OVER_HALF = "Больше половины памяти компьютера: игре и системе может не хватить";

// The log window.
inline constexpr const char* CLEAR = "Очистить";
inline constexpr const char* COPY = "Копировать";
inline constexpr const char* SAVE_LOG_TITLE = "Сохранить журнал";
inline constexpr const char* LOG_FILE_NAME = "журнал-лаунчера.txt";
inline constexpr const char* LOG_FILES = "Текстовые файлы (*.txt);;Все файлы (*)";
inline constexpr const char* SEARCH_PLACEHOLDER = "Поиск в журнале";
inline constexpr const char* NOT_FOUND = "Не найдено";
inline std::string found_count(const std::string& n)
{
    return "Найдено: " + n;
}
inline std::string log_not_saved(const std::string& path, const std::string& why)
{
    return "Журнал не сохранён в " + path + ": " + why;
}
inline constexpr const char* LOG_SAVE_ERROR = "Журнал не сохранён";

// Beside the list: the selected assembly's description from the site.
inline constexpr const char* NO_DESCRIPTION = "У этой сборки нет описания.";

// The window's start: no display, or a failure before it opens (on standard error after
// STARTUP_ERROR_PREFIX, and in a box titled STARTUP_ERROR).
inline constexpr const char* NO_DISPLAY = "Нет дисплея: окно открыть нельзя. Команды: launcher --help";
inline constexpr const char* STARTUP_ERROR = "Ошибка запуска";
inline constexpr const char* STARTUP_ERROR_PREFIX = "Ошибка запуска: ";

}  // namespace launcher::messages
