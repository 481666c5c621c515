#include "cli.h"

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>

#include "assemblies.h"
#include "assembly_actions.h"
#include "connection.h"
#include "diagnostics.h"
#include "interrupt.h"
#include "json_text.h"
#include "launcher_messages.h"
#include "minecraft/game.h"
#include "operations.h"
#include "process.h"
#include "progress.h"
#include "settings.h"

namespace launcher {

namespace {

// The status of a run that Ctrl+C cancelled, as shells report a program that SIGINT ended.
constexpr int cancelled_status = 130;

// A usage mistake: told with a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The bar on standard error, redrawn in place. Only on a terminal: in a pipe or a log file
// the carriage returns would pile up into one endless line.
class TerminalProgress {
public:
    TerminalProgress() : enabled_(process::is_terminal(stderr)) {}
    ~TerminalProgress() { clear(); }

    void progress(std::int64_t received, std::int64_t total)
    {
        if (!enabled_)
            return;
        const ProgressView view = meter_.update(received, total);
        if (!throttle_.ready(received, total))
            return;
        constexpr int width = 30;
        const int filled = view.percent < 0 ? 0 : view.percent * width / 100;
        std::string line = "\r[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + view.text();
        std::fputs(line.c_str(), stderr);
        std::fputs("\033[K", stderr);
        std::fflush(stderr);
        shown_ = true;
    }

    // Before a line goes to standard output, so the two do not mix on one terminal line.
    void clear()
    {
        if (!shown_)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    ProgressMeter meter_;
    Throttle throttle_{std::chrono::milliseconds(100)};
};

struct Callbacks : OperationContext {
    bool assume_yes = false;  // --yes: no question before a removal
};
using Args = std::vector<std::string>;

// The player's settings; a damaged settings file is told as it stands.
minecraft::LaunchOptions settings_options()
{
    try {
        return launch_options();
    } catch (const SettingsError& e) {
        throw LineError(e.what());
    }
}

struct Command {
    int arity;  // arguments after the command's name; a second one is the nickname
    const char* usage;
    std::function<int(const Args&, const Callbacks&)> run;
    bool needs_site;  // fails at once offline, so no offline line first
    std::optional<Operation> operation;  // one of the library's long operations: Ctrl+C cancels it
};

int list(const Args&, const Callbacks& c)
{
    // Offline: what the registry knows, the installed assemblies.
    const json posts = c.site.online ? minecraft::getVersions() : installed_assemblies();
    if (posts.is_object())
        for (const auto& [id, post] : posts.items())
            // Both come from the site: nothing in them reaches the terminal as a control, and
            // the tab between them stays the only one on the line.
            std::cout << diagnostics::inert(id) << '\t' << diagnostics::inert(post_title(id, post)) << '\n';
    std::cout.flush();
    return 0;
}

// install, check, update or refresh, through the dispatcher the window shares.
Command assembly_command(Operation op, const char* usage)
{
    auto run = [op](const Args& args, const Callbacks& c) {
        try {
            run_operation(op, args[0], c);
        } catch (const CheckFailed&) {
            throw LineError(messages::check_failed(args[0]));
        }
        return 0;
    };
    return {1, usage, run, true, op};
}

// The start after the check before every start; a damaged assembly is told as it stands.
Launch checked_start(const std::string& id, const std::string& nick)
{
    try {
        return prepare_start(id, user_record(nick), settings_options());
    } catch (const DamagedAssembly& e) {
        throw LineError(e.what());
    }
}

int command(const Args& args, const Callbacks&)
{
    std::cout << json_text::dump(json(checked_start(args[0], args[1]).command)) << std::endl;
    return 0;
}

int play(const Args& args, const Callbacks& c)
{
    const std::string& id = args[0];
    const Launch launch = checked_start(id, args[1]);
    // Updates that wait are told, and the game starts as it is: a script asked for play.
    if (c.site.online)
        if (const std::optional<std::size_t> pending = pending_updates(id); pending && *pending > 0)
            c.label(messages::updates_wait_cli(std::to_string(*pending), id));
    const CrashReports before = crash_reports(id);
    std::cout.flush();
    // The game's lines go on to standard output as they come, and to its log file, as the
    // game wrote them (its stack traces' tabs too): they are the game's, not the site's.
    const int status = run_game(launch, {}, [](const std::string& line) { std::cout << line << std::endl; });
    if (status != 0) {
        std::cout.flush();
        std::cerr << messages::game_crashed(std::to_string(status)) << std::endl;
        for (const std::string& report : new_crash_reports(before, crash_reports(id)))
            std::cerr << messages::crash_report(report) << std::endl;
    }
    return status;
}

// A yes to the removal question: "д"/"да" or "y"/"yes" in any case, nothing else.
bool is_yes(std::string answer)
{
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ' || answer.back() == '\t'))
        answer.pop_back();
    while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\t'))
        answer.erase(answer.begin());
    for (const char* yes : {"д", "Д", "да", "Да", "ДА", "дА", "y", "Y", "yes", "Yes", "YES"})
        if (answer == yes)
            return true;
    return false;
}

int remove_installed(const Args& args, const Callbacks& c)
{
    const std::string& id = args[0];
    const std::string dir = assembly_dir(id);
    const json registry = minecraft::read_registry();
    if (!registry.contains(id)) {
        const json& posts = minecraft::getVersions();
        const bool offered = c.site.online && posts.is_object() && posts.contains(id);
        throw LineError(offered || !c.site.online ? not_installed_text(id) : unknown_assembly_text(id));
    }
    if (!c.assume_yes) {
        // The title came from the site: no control character of it reaches the terminal.
        std::cout << diagnostics::inert(messages::remove_question(post_title(id, registry.at(id)), id, dir))
                  << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer))
            std::cout << '\n';
        if (!is_yes(answer))
            throw LineError(messages::removal_cancelled(id));
    }
    remove_assembly(id, c.label);
    c.label(messages::removed(id));
    return 0;
}

const std::map<std::string, Command>& commands()
{
    static const std::map<std::string, Command> table = {
        {"list", {0, "list", list, false, std::nullopt}},
        {"install", assembly_command(Operation::install, "install ID")},
        {"check", assembly_command(Operation::check, "check ID")},
        {"update", assembly_command(Operation::update, "update ID")},
        {"refresh", assembly_command(Operation::refresh, "refresh ID")},
        {"command", {2, "command ID NICK", command, false, std::nullopt}},
        {"play", {2, "play ID NICK", play, false, std::nullopt}},
        {"remove", {1, "remove ID [--yes]", remove_installed, false, std::nullopt}},
    };
    return table;
}

}  // namespace

std::string help_text()
{
    return messages::HELP;
}

int run_cli(const Args& args)
{
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::cout << help_text();
        return 0;
    }
    TerminalProgress bar;
    std::optional<Operation> running;
    try {
        if (args.empty())
            throw UsageError(messages::NO_COMMAND);
        const auto found = commands().find(args[0]);
        if (found == commands().end())
            throw UsageError(messages::unknown_command(args[0]));
        const Command& command = found->second;
        Args rest(args.begin() + 1, args.end());
        Callbacks callbacks;
        if (args[0] == "remove") {
            const auto before = rest.size();
            std::erase_if(rest, [](const std::string& a) { return a == "--yes" || a == "-y"; });
            callbacks.assume_yes = rest.size() != before;
        }
        if (static_cast<int>(rest.size()) != command.arity)
            throw UsageError(messages::usage(command.usage));
        if (command.arity == 2 && rest[1].empty())
            throw LineError(messages::EMPTY_NICK);
        // Ctrl+C during one of the long operations cancels it, as the window's Отмена does.
        std::optional<process::InterruptHandler> interrupt;
        if (command.operation) {
            running = command.operation;
            interrupt.emplace([token = callbacks.cancel] { token.cancel(); });
        }
        {
            const network::CancelScope scope(callbacks.cancel);
            callbacks.site = connect_site();
        }
        if (callbacks.cancel.cancelled())
            throw network::Cancelled();
        if (!callbacks.site.online && !command.needs_site)
            std::cerr << diagnostics::one_line(offline_text(callbacks.site.detail)) << std::endl;
        callbacks.progress = [&bar](std::int64_t received, std::int64_t total) { bar.progress(received, total); };
        callbacks.label = [&bar](const std::string& text) {
            bar.clear();
            std::cout << diagnostics::inert(text) << std::endl;
        };
        const int status = command.run(rest, callbacks);
        bar.clear();
        return status;
    } catch (const network::Cancelled&) {
        bar.clear();
        std::cout.flush();
        std::cerr << cancelled_text(running.value_or(Operation::install)) << std::endl;
        return cancelled_status;
    } catch (const UsageError& e) {
        bar.clear();
        std::cerr << e.what() << messages::SEE_HELP << std::endl;
        return 1;
    } catch (const LineError& e) {
        bar.clear();
        std::cout.flush();
        std::cerr << diagnostics::one_line(messages::with_detail({e.what(), e.detail})) << std::endl;
        return 1;
    } catch (const std::exception& e) {
        bar.clear();
        std::cout.flush();
        // One line, whatever the failure's text holds: the player's sentence, then the detail.
        std::cerr << messages::ERROR_PREFIX << diagnostics::one_line(messages::with_detail(messages::told(e))) << std::endl;
        return 1;
    }
}

}  // namespace launcher
