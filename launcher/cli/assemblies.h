// What the launcher knows about assemblies beyond the library: catalogue and registry
// look-ups by post id, the player's user record, and the assembly's own directory.
// Functions throw std::runtime_error with a message fit to show the user.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "minecraft/launch.h"

namespace launcher {

using json = nlohmann::ordered_json;

// The catalogue's post object of id; throws when the catalogue does not offer it.
const json& catalogue_post(const std::string& id);
// The title to show: the post's "title" when it is a text, else the post id.
std::string post_title(const std::string& id, const json& post);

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
// with the player's options (settings.h: launch_options).
std::vector<std::string> start_command(const std::string& id, const json& user,
                                       const minecraft::LaunchOptions& options = {});
// Extracts the natives of the assembly's version into its natives directory, then starts
// command with the assembly directory of id as its working directory, calls started
// (when given) once the game runs, waits for it and answers its exit status. The game's
// standard output and error go to its log (game_log.h) and, line by line, to output.
int run_game(const std::string& id, const std::vector<std::string>& command,
             const std::function<void()>& started = {}, const std::function<void(const std::string&)>& output = {});

}  // namespace launcher
