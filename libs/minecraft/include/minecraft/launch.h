// The launch command of an installed assembly: the Java program, the JVM arguments, the heap
// limit, the main class and the game arguments, with every path but the program's relative to
// the assembly directory minecraft/assemblies/<post id>, from which the launcher runs it.
// Functions throw std::runtime_error naming the document and member that is missing or of the
// wrong kind, or the path that cannot be read; no partial command is ever returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "minecraft/game.h"
#include "platform.h"

namespace minecraft {

// What the player chose beyond the descriptor, from the launcher's settings.
struct LaunchOptions {
    // The Java program to start in place of the assembly's runtime (an absolute path); "" for
    // the runtime.
    std::string java;
    // Further JVM arguments, each one argument as it stands: after the descriptor's and the heap
    // argument, before the main class, so they may override either.
    std::vector<std::string> jvm_extra;
    // The game window's size, through the descriptor's "has_custom_resolution" feature and its
    // ${resolution_width} / ${resolution_height}; 0 for the game's own choice.
    int width = 0;
    int height = 0;
    // The lookup-free log configuration (log_configuration below) and
    // -Dlog4j2.formatMsgNoLookups=true, after the descriptor's JVM arguments and before the
    // heap argument. Off: the command as the descriptor alone gives it.
    bool log_configuration = false;
};

// The launcher's own log configuration, console output whose messages are never looked up
// (%msg{nolookups}), for games whose descriptor brings none or whose file is missing or altered.
inline constexpr const char* OWN_LOG_CONFIGURATION = "minecraft/assets/log_configs/launcher-console.xml";
std::string own_log_configuration_text();
// Writes OWN_LOG_CONFIGURATION when it is missing or holds anything else (atomically);
// leaves it alone otherwise. Throws when it cannot be written.
void write_own_log_configuration();

// The log configuration a start uses: the descriptor's "logging" -> "client" -> "file" at
// minecraft/assets/log_configs/<"id"> when that file is there and its SHA-1 is the "sha1"
// given, else OWN_LOG_CONFIGURATION.
struct LogConfiguration {
    std::string file;  // relative to the working directory
    bool own = false;  // OWN_LOG_CONFIGURATION
    // The JVM arguments: the descriptor's "argument" (or "-Dlog4j.configurationFile=${path}"
    // without one) with ${path} the file as the assembly directory sees it, then
    // "-Dlog4j2.formatMsgNoLookups=true".
    std::vector<std::string> arguments;
};
LogConfiguration log_configuration(const json& descriptor);

// The player's identity: the name-based (version 3) UUID of "OfflinePlayer:" + nickname in
// UTF-8, as java.util.UUID.nameUUIDFromBytes gives it and as servers in offline mode compute it,
// in the 36-character lowercase form. The same nickname always gives the same UUID.
std::string offline_uuid(const std::string& nickname);

// config.json in the working directory, the game's settings; the library reads its "ram",
// the heap limit in megabytes.
struct GameConfig {
    json ram;  // a number or a text
    // "ram" in plain text form: a number as the JSON writer writes it, a text unchanged.
    std::string ram_text() const;
};
inline constexpr const char* GAME_CONFIG_PATH = "config.json";
// nullopt without config.json; throws when it is not JSON or its "ram" is missing or neither a
// number nor a text.
std::optional<GameConfig> read_game_config();

// Reads minecraft/versions/<version>/version.json, merged with the parents it inherits from
// (read_descriptor), and builds the whole command: the absolute Java program path first, then
// get_args' result. The version jar ends the class path unless loader is "forge" and the main
// class is not net.minecraft.launchwrapper.Launch. post is accepted and not read. The player name is user's
// "data" -> "minecraft" -> "nickname". A version or runtime name that would lead outside the
// working directory is refused.
// options: the player's Java program, further JVM arguments and window size (see LaunchOptions).
std::vector<std::string> get_start_command(const std::string& version, const json& post, const json& user,
                                           const std::string& loader, std::string_view osname = platform::current.os,
                                           const LaunchOptions& options = {});

// The same from a descriptor already read (minecraft/descriptor.h), for its platform.
struct Descriptor;
std::vector<std::string> get_start_command(const Descriptor& descriptor, const json& post, const json& user,
                                           const std::string& loader, const LaunchOptions& options = {});

// The class-path entries: path + "/" + artifact path (artifact_path: "downloads" -> "artifact"
// -> "path" or the Maven path of "name") for each library that passes its rules (weighed
// against architecture "x86") and whose file exists below minecraft/libs/, in descriptor order,
// a library listed again (by library_key) only at its first place; then versionjar when it is
// not empty. Natives classifier jars are never on it.
std::vector<std::string> get_libraries(const std::string& path, const json& version,
                                       const std::string& versionjar = {}, std::string_view osname = platform::current.os);

// The files a start of version needs, relative to the working directory (the chosen Java
// program as it is given): the version jar, every library the rules keep (its artifact and its
// natives jar, each library once, as on the class path), the Java program and the asset index.
// For the launcher's check before a start; nothing is tested here.
std::vector<std::string> launch_files(const std::string& version, std::string_view osname = platform::current.os,
                                      const LaunchOptions& options = {});
// The same from a descriptor already read, for its platform.
std::vector<std::string> launch_files(const Descriptor& descriptor, const LaunchOptions& options = {});

// Every argument after the program: the JVM arguments that pass their rules (weighed against
// architecture "x86_64") after the seven substitutions, the heap argument from config.json
// "ram" (or "-Xmx4096m" without that file), the main class, and the game arguments with their
// whole-element placeholders replaced. path is the map with the texts "assets" and "version".
// A game argument that is a map (rules and value) takes part only when its rules pass; a
// rule that asks for a launcher feature holds only for "has_custom_resolution" when options
// give a window size (then ${resolution_width} and ${resolution_height} are its numbers),
// never for the others (demo user, quick play, ...). options.jvm_extra follow the heap argument. A "value" that is a sequence of texts gives one argument per text.
// A descriptor without "arguments" but with "minecraftArguments" (before 1.13) gets the JVM
// arguments "-Djava.library.path=${natives_directory}", "-cp", "${classpath}" (substituted as
// above), then the heap argument and the main class, then its "minecraftArguments" split on
// spaces, each part a whole-element game placeholder. Placeholders of older versions:
// ${user_properties} is "{}", ${auth_session} "", ${game_assets} the path map's "assets";
// ${auth_uuid} is offline_uuid(username).
std::vector<std::string> get_args(const json& path, const json& version, const std::string& username,
                                  const std::vector<std::string>& libs, std::string_view osname = platform::current.os,
                                  const LaunchOptions& options = {});

}  // namespace minecraft
