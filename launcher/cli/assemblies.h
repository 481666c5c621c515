// What the launcher knows about assemblies beyond the library: catalogue and registry
// look-ups by post id, the player's user record, and the assembly's own directory.
// Functions throw std::runtime_error with a message fit to show the user.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "minecraft/descriptor.h"
#include "minecraft/launch.h"

namespace launcher {

class GameStopper;
using json = nlohmann::ordered_json;

// The catalogue's post object of id; throws when the catalogue does not offer it.
const json& catalogue_post(const std::string& id);
// The title to show: the post's "title" when it is a text, else the post id.
std::string post_title(const std::string& id, const json& post);
// The post's "description" when it is a text, as a window may show it: line ends kept (CR LF
// and CR as LF), every other control character made inert as diagnostics::inert does; ""
// when there is none. Never throws.
std::string post_description(const json& post);

// Whether the registry records id as installed (a missing or broken registry: no).
bool is_installed(const std::string& id);
// The installed assemblies as the registry knows them, for running offline: post id ->
// {"title": the registry's title}, in the registry's order; empty for a missing or broken
// registry. Never throws.
json installed_assemblies();
// The registry entry of id ("title", "version", "loader"); throws when it is not installed
// or the entry lacks a text the launcher needs.
json registry_entry(const std::string& id);

// minecraft/assemblies/<id>, the game's working directory. Throws for an id that would not
// name one directory below the game root.
std::string assembly_dir(const std::string& id);

// {"data": {"minecraft": {"nickname": nick}}}, the record the launch command reads.
json user_record(const std::string& nick);
// The player name in a user record ("data" → "minecraft" → "nickname"), or "" when absent.
std::string nickname_of(const json& user);

// The launch command of the installed assembly id for user: version and loader from its
// registry entry, the post from the catalogue (null when the catalogue no longer offers it),
// with the player's options (settings.h: launch_options) and a lookup-free log configuration
// (the launcher's own written when the game's is missing). First the check before every
// start: each file the start needs (minecraft::launch_files) must be there, or it throws
// DamagedAssembly.
std::vector<std::string> start_command(const std::string& id, const json& user,
                                       const minecraft::LaunchOptions& options = {});

// One start of an installed assembly: its registry entry and its version's descriptor, each
// read once, and the command start_command gives.
struct Launch {
    std::string id;
    std::string version;                // the registry entry's "version"
    minecraft::Descriptor descriptor;   // the version's, for this platform
    std::vector<std::string> command;
};
// start_command's work, kept for run_game.
Launch prepare_start(const std::string& id, const json& user, const minecraft::LaunchOptions& options = {});

// A file a start needs is missing: "Сборка повреждена: нет файла {path}. ...".
struct DamagedAssembly : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The check alone: throws DamagedAssembly for the first missing file.
void check_before_start(const std::string& id, const minecraft::LaunchOptions& options = {});

// The files below minecraft/assemblies/<id>/crash-reports now, and those of them that are
// new or changed since an earlier listing, newest last.
using CrashReports = std::map<std::string, std::filesystem::file_time_type>;
CrashReports crash_reports(const std::string& id);
std::vector<std::string> new_crash_reports(const CrashReports& before, const CrashReports& after);
// Extracts the natives of the assembly's version into its natives directory, then starts
// command with the assembly directory of id as its working directory, calls started
// (when given) once the game runs, waits for it and answers its exit status. The game's
// standard output and error go to its log (game_log.h) and, line by line, to output.
// stopper, when given, can end the game's whole process tree from another thread.
int run_game(const Launch& launch, const std::function<void()>& started = {},
             const std::function<void(const std::string&)>& output = {}, GameStopper* stopper = nullptr);

}  // namespace launcher
