// What the player does to one installed assembly beyond the library's operations: removing
// it, how much room it takes, and whether updates wait for it. No Qt here: the window and
// the command line share it. Functions throw std::runtime_error with a message fit to show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace launcher {

// The texts the launcher tells about a removal.
// "Сборка "{id}" не установлена" / "Сборки "{id}" нет ни в реестре, ни в каталоге"
std::string not_installed_text(const std::string& id);
std::string unknown_assembly_text(const std::string& id);

// Removes the installed assembly id: its registry entry (minecraft/versions.json, written
// atomically), then its directory minecraft/assemblies/<id>. The id goes through the path
// model first, so nothing outside the assemblies directory is named; a link in the tree
// (the directory itself included) is removed as a link, never followed. The shared trees
// (versions, libraries, assets, runtimes) stay, as other assemblies may use them.
// Throws, changing nothing, for a refused id or one the registry does not list; throws
// after the entry is gone when the directory could not be removed whole.
void remove_assembly(const std::string& id, const std::function<void(const std::string&)>& label = {});

// The bytes of the regular files below minecraft/assemblies/<id>, links not followed; 0 for
// a missing directory; what cannot be read is left out. Throws only for a refused id.
std::uintmax_t assembly_size(const std::string& id);

// The number of update entries waiting for the installed assembly id (the library's
// pending_update_count), or nullopt when that cannot be told now (the site unreachable, a
// broken list, a refused signature). Never throws. Safe off the GUI thread.
std::optional<std::size_t> pending_updates(const std::string& id);

}  // namespace launcher
