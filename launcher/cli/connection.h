// Whether the launcher reached the site, and the texts that tell the player when it did not.
// With the site down the launcher runs offline: installed assemblies are listed from the
// registry and can be played under the last nickname (launcher_state.h).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher_messages.h"

namespace launcher {

struct SiteState {
    bool online = true;
    std::string detail;  // why the site could not be reached, when offline
};

// The line of the command line for the site down at the start: messages::OFFLINE, then the
// detail in brackets.
std::string offline_text(const std::string& detail);
// What the player is told when an operation needs the site and it could not be reached: the
// table's sentence for the failure's kind (the site unreachable when it names none), and the
// detail for the log.
messages::Told unreachable_told(const std::string& detail);

// The library's initialisation: the settings and token.xt (their failure throws, as it ends
// the program), then the catalogue, whose failure is answered as offline.
SiteState connect_site();

// One catalogue request, as the initialisation makes it. Never throws. Safe off the GUI
// thread; the caller puts the catalogue in place (minecraft::set_catalogue) while no
// operation runs.
struct CatalogueAnswer {
    std::optional<nlohmann::ordered_json> catalogue;
    std::string detail;  // the failure, without a catalogue
};
CatalogueAnswer fetch_catalogue();

// Why the site cannot be reached now, or nullopt when it answers (one catalogue request).
// Tells a site that is down from files that failed a check. Never throws.
std::optional<std::string> site_unreachable();

}  // namespace launcher
