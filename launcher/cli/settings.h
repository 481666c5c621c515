// The player's settings for starting the game: the heap limit in config.json ("ram"), and
// in launcher-settings.json the Java program, further JVM arguments and the window size.
// launcher-settings.json names a program to run, so it is a state file that no remote list
// may write; only the player's own settings form writes it. Qt-free, for the command line too.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "minecraft/launch.h"
#include "network.h"

namespace launcher {

inline constexpr const char* SETTINGS_PATH = "launcher-settings.json";
inline constexpr const char* CONFIG_PATH = minecraft::GAME_CONFIG_PATH;

// Bounds of what the form accepts.
inline constexpr int MIN_RAM_MB = 512;
inline constexpr int RAM_STEP_MB = 256;
inline constexpr int DEFAULT_RAM_MB = 4096;  // the launch command's heap without config.json
inline constexpr int MAX_WINDOW_SIDE = 16384;
inline constexpr std::size_t MAX_JVM_ARGUMENTS_BYTES = 8192;
inline constexpr int MAX_PARALLEL_DOWNLOADS = 64;
inline constexpr int MAX_SPEED_LIMIT_KIB = 1024 * 1024 * 1024;  // a TiB a second: no real limit

struct Settings {
    std::string java;          // an absolute path to a java program, or "" for the assembly's runtime
    std::string jvm_arguments;  // as the player wrote them; see split_jvm_arguments
    int width = 0;              // the game window's size; both 0 for the game's own choice
    int height = 0;
    int parallel_downloads = 0;  // downloads side by side, 1..MAX_PARALLEL_DOWNLOADS; 0 for "авто"
    int speed_limit_kib = 0;     // all of an operation's downloads together, KiB/s; 0 for none
    bool operator==(const Settings&) const = default;
};

// A setting that cannot be used; what() is a sentence fit to show the player.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file's settings; a missing file gives the defaults. Throws SettingsError naming the
// file and what is wrong when it is not a JSON object, a member has the wrong type, or a
// value breaks check_settings. Unknown members are ignored.
Settings read_settings();
// check_settings, then writes the file whole, atomically:
// {"java": ..., "jvm_arguments": ..., "width": ..., "height": ..., "parallel_downloads": ...,
// "speed_limit_kib": ...}. Throws SettingsError for a
// refused value, std::runtime_error when the file cannot be written.
void write_settings(const Settings& settings);
// Throws SettingsError for a value the launcher will not use: a Java path that is not
// absolute or holds control characters; JVM arguments that split_jvm_arguments refuses; a
// window size outside 1..MAX_WINDOW_SIDE or with only one side given; parallel downloads
// outside 0..MAX_PARALLEL_DOWNLOADS; a speed limit outside 0..MAX_SPEED_LIMIT_KIB.
void check_settings(const Settings& settings);

// The transfer settings of launcher-settings.json for an operation's token: parallel
// downloads and the speed limit (a damaged or missing file: the defaults). Never throws.
void apply_transfer_settings(const network::CancelToken& token);

// The further JVM arguments, one argument each: runs of white space separate them; a pair of
// double quotes keeps white space inside one argument and is itself dropped ("-Dname=a b");
// nothing else is special (a backslash is a backslash, as in Windows paths), and no shell
// ever sees them. Refused with SettingsError: an unclosed quote, a control character other
// than white space, more than MAX_JVM_ARGUMENTS_BYTES bytes, and an argument that does not
// begin with "-", since java would take it for the class to start.
std::vector<std::string> split_jvm_arguments(const std::string& text);

// config.json "ram" in megabytes (a whole number, or a text of digits), or 0 when the file,
// the member or a usable value is missing. Never throws.
int read_ram();
// Sets config.json "ram" to mb, keeping its other members and their order (a new file holds
// "ram" alone), written atomically by the library's JSON rule. Throws SettingsError when
// config.json exists but is not a JSON object (it is left as it is), std::runtime_error when
// it cannot be written.
void write_ram(int mb);

// The range of the memory slider: MIN_RAM_MB up to the machine's memory (rounded down to
// RAM_STEP_MB; 65536 when the machine will not tell), and the value to show: config.json's
// "ram", else DEFAULT_RAM_MB, held within the range.
struct MemoryRange {
    int min_mb = MIN_RAM_MB;
    int max_mb = MIN_RAM_MB;
    int value_mb = MIN_RAM_MB;
};
MemoryRange memory_range(std::uint64_t machine_bytes, int configured_mb);

// The settings as the launch command takes them. Throws SettingsError when the chosen Java
// program is not a regular file, or as read_settings and split_jvm_arguments do.
minecraft::LaunchOptions launch_options(const Settings& settings);
// launch_options(read_settings()).
minecraft::LaunchOptions launch_options();

}  // namespace launcher
