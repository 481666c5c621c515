#include "cli.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>

#include "assemblies.h"
#include "json_text.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "operations.h"
#include "progress.h"

namespace launcher {

namespace {

// A usage mistake: told with a pointer to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The bar on standard error, redrawn in place. Only on a terminal: in a pipe or a log file
// the carriage returns would pile up into one endless line.
class TerminalProgress {
public:
    TerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}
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

struct Callbacks {
    std::function<void(std::int64_t, std::int64_t)> progress;
    std::function<void(const std::string&)> label;
};

using Args = std::vector<std::string>;

struct Command {
    int arity;  // arguments after the command's name
    const char* usage;
    std::function<int(const Args&, const Callbacks&)> run;
};

int list(const Args&, const Callbacks&)
{
    const json& posts = minecraft::getVersions();
    if (posts.is_object())
        for (const auto& [id, post] : posts.items())
            std::cout << id << '\t' << post_title(id, post) << '\n';
    std::cout.flush();
    return 0;
}

int install(const Args& args, const Callbacks& c)
{
    const std::string& id = args[0];
    assembly_dir(id);
    catalogue_post(id);
    minecraft::install_version(id, c.progress, [](bool) {}, c.label);
    return 0;
}

int check(const Args& args, const Callbacks& c)
{
    const std::string& id = args[0];
    assembly_dir(id);
    registry_entry(id);
    if (!minecraft::check_tac(id, c.progress, c.label))
        throw std::runtime_error("the integrity check of \"" + id + "\" failed: the assembly could not be verified and repaired");
    return 0;
}

int update(const Args& args, const Callbacks& c)
{
    const std::string& id = args[0];
    assembly_dir(id);
    registry_entry(id);
    update_assembly(id, c.progress, c.label);
    return 0;
}

int refresh(const Args& args, const Callbacks& c)
{
    const std::string& id = args[0];
    assembly_dir(id);
    registry_entry(id);
    refresh_descriptor(id, c.progress, c.label);
    return 0;
}

int command(const Args& args, const Callbacks&)
{
    std::cout << json_text::dump(json(start_command(args[0], user_record(args[1])))) << std::endl;
    return 0;
}

int play(const Args& args, const Callbacks&)
{
    const std::vector<std::string> argv = start_command(args[0], user_record(args[1]));
    std::cout.flush();
    return run_game(args[0], argv);
}

const std::map<std::string, Command>& commands()
{
    static const std::map<std::string, Command> table = {
        {"list", {0, "list", list}},
        {"install", {1, "install ID", install}},
        {"check", {1, "check ID", check}},
        {"update", {1, "update ID", update}},
        {"refresh", {1, "refresh ID", refresh}},
        {"command", {2, "command ID NICK", command}},
        {"play", {2, "play ID NICK", play}},
    };
    return table;
}

}  // namespace

std::string help_text()
{
    return "Usage: launcher [COMMAND [ARGUMENTS]]\n"
           "\n"
           "Without a command the launcher opens its window. Commands:\n"
           "  list                 one line per assembly of the catalogue: <post id>\\t<title>\n"
           "  install ID           installs the assembly with post id ID (again, when installed)\n"
           "  check ID             checks the installed assembly's files against its manifest,\n"
           "                       restores altered or missing ones and removes foreign mods;\n"
           "                       exit status 1 when the check fails\n"
           "  update ID            applies the assembly's pending updates\n"
           "  refresh ID           fetches the current version descriptor of the assembly's version\n"
           "  command ID NICK      prints the installed assembly's launch command for player NICK\n"
           "                       as a JSON array\n"
           "  play ID NICK         runs that command in minecraft/assemblies/ID and exits with the\n"
           "                       game's exit status\n"
           "  --help               this text\n"
           "\n"
           "The label texts of an operation go to standard output, its download progress to\n"
           "standard error when that is a terminal. Exit status: 0 on success, 1 on a failure,\n"
           "which is told in one line on standard error.\n"
           "\n"
           "The launcher runs in its installation directory: the game tree is minecraft/, the\n"
           "settings come from site.json there (or TARVIK_PRIMARY_ORIGIN, TARVIK_MIRROR_ORIGIN,\n"
           "TARVIK_API_KEY, TARVIK_CA_BUNDLE), the user token from token.xt.\n";
}

int run_cli(const Args& args)
{
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::cout << help_text();
        return 0;
    }
    TerminalProgress bar;
    try {
        if (args.empty())
            throw UsageError("no command given");
        const auto found = commands().find(args[0]);
        if (found == commands().end())
            throw UsageError("unknown command \"" + args[0] + "\"");
        const Command& command = found->second;
        if (static_cast<int>(args.size()) - 1 != command.arity)
            throw UsageError(std::string("usage: launcher ") + command.usage);
        minecraft::init();
        Callbacks callbacks;
        callbacks.progress = [&bar](std::int64_t received, std::int64_t total) { bar.progress(received, total); };
        callbacks.label = [&bar](const std::string& text) {
            bar.clear();
            std::cout << text << std::endl;
        };
        const int status = command.run(Args(args.begin() + 1, args.end()), callbacks);
        bar.clear();
        return status;
    } catch (const UsageError& e) {
        bar.clear();
        std::cerr << "launcher: " << e.what() << " (see launcher --help)" << std::endl;
        return 1;
    } catch (const std::exception& e) {
        bar.clear();
        std::cout.flush();
        std::string message = e.what();
        // One line, whatever the failure's text holds.
        for (char& ch : message)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        std::cerr << "launcher: " << message << std::endl;
        return 1;
    }
}

}  // namespace launcher
