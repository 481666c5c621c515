// An installed assembly made straight on disk, for starting a game without any site: its
// registry entry, a version descriptor that offers the window-size feature, and a runtime
// whose bin/java is a shell script, the stand-in game.
#pragma once

#include <string>

namespace launcher_test {

// The stand-in game: records argv[0] and its arguments, one a line, in args.txt of its
// working directory, then writes "out: started" and "out: done" to standard output and
// "err: warning" to standard error, and exits 0.
inline constexpr const char* RECORDING_GAME =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$0\" \"$@\" > args.txt\n"
    "echo 'out: started'\n"
    "echo 'err: warning' >&2\n"
    "echo 'out: done'\n";

// Writes, below the working directory, assembly `id` (title "Тестовая", version "fake-1.0",
// loader "vanilla", asset index 5) with the runtime "fake-rt" whose bin/java is `script` (made executable);
// answers that program's path relative to the working directory.
std::string make_fake_assembly(const std::string& id, const std::string& script = RECORDING_GAME);

// Writes an executable script file at path.
void write_script(const std::string& path, const std::string& script);

}  // namespace launcher_test
