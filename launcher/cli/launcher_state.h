// launcher-state.json beside token.xt: what the launcher keeps between runs for playing
// offline, the nickname that auth_user last returned and the last selected assembly.
#pragma once

#include <string>

namespace launcher {

inline constexpr const char* STATE_PATH = "launcher-state.json";

struct LauncherState {
    std::string nickname;  // "" when none is known
    std::string selected;  // a post id, or ""
};

// The file's members "nickname" and "selected" (texts); what is missing, unreadable or of
// another type reads as "". Never throws.
LauncherState read_state();
// Writes the file whole, atomically. Throws std::runtime_error when it cannot.
void write_state(const LauncherState& state);
// Changes one member and writes the file; a failure to write is passed over, since the
// state only spares the player a step the next time. Never throws.
void remember_nickname(const std::string& nickname);
void remember_selected(const std::string& id);

}  // namespace launcher
