// The one path model: how a path from a remote document (a manifest, an update list, a
// descriptor, a start command, an archive entry) becomes the local path that is used.
// Nothing else joins a remote text onto a directory. Never throws, except where it says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paths {

// What a remote text may name.
enum class Form {
    path,  // any number of parts
    name,  // exactly one part and no separator at all: a post id, a version or runtime name
};

// The checked parts of a remote path, joined with "/": "/" and "\" both separate, empty and
// "." parts go, ".." takes back the part before it. Refused (nullopt): NUL and other control
// characters; a ".." that climbs out; a leading separator; ":" anywhere (drive letters,
// streams); characters and names that Windows cannot hold ('<' '>' '"' '|' '?' '*', CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, also with an extension; a trailing dot or
// space; "~" before a digit, the form of a short-name alias); nothing left at all.
std::optional<std::string> relative(std::string_view remote, Form form = Form::path);

// THE function from a remote path to the local one, relative to the working directory:
// base + "/" + relative(remote). base is one of our own directories ("" for the working
// directory itself, "minecraft", "minecraft/versions", ...), never remote text. Below a base
// other than the working directory one leading separator is dropped first (integrity keys
// begin with "/"). A result that is a state file, or lies below one, is refused as well.
std::optional<std::string> local_path(std::string_view base, std::string_view remote, Form form = Form::path);
// local_path, or std::runtime_error("Недопустимый путь: {remote}") when refused.
std::string require(std::string_view base, std::string_view remote, Form form = Form::path);

// The updater's paths, below the working directory.
inline std::optional<std::string> in_working_directory(std::string_view remote)
{
    return local_path("", remote);
}
// The game library's paths, below minecraft/ (the game root).
inline constexpr std::string_view GAME_ROOT = "minecraft";
inline std::optional<std::string> in_game_root(std::string_view remote)
{
    return local_path(GAME_ROOT, remote);
}

// The files that no remote list may write, replace or remove, relative to the working
// directory, in lowercase.
const std::vector<std::string>& state_files();
// True when path (relative to the working directory, "/" separators) is a state file, its lock
// file (the name and ".lock") or lies below one, compared as file systems that ignore case compare names (letters that fold
// to ASCII ones, such as dotless i, long s, the Kelvin sign and ligatures, count as those;
// ignorable code points such as U+200B count as nothing).
bool is_state_file(std::string_view path);

// The program of a start command: the file of that path inside the working directory (a bare
// name too; nothing is looked up on PATH), as an absolute path with every link resolved.
// Throws std::runtime_error("Недопустимый путь: {text}") when refused or when a link leads
// outside, and a runtime_error naming it when no regular file stands there.
std::string start_program(std::string_view text);

// An archive entry's name as a relative path below the extraction target, by the archive
// rule: parts split on both separators, a drive prefix, "." and ".." parts dropped rather than
// refused; empty when nothing is left. What relative() would refuse in a part is made
// portable rather than refused: control characters, ':' '<' '>' '"' '|' '?' '*', a '~'
// before a digit and each trailing dot or space become '_', a device name ("CON", "nul.txt",
// "COM1") gets '_' in front. A result that is not empty is one relative() accepts unchanged.
std::string archive_entry(std::string_view name);

// Prints the line "Недопустимый путь: {path}" on standard output.
void report_refused(std::string_view path);

}  // namespace paths
