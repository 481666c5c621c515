// The integrity check of an installed assembly: listed files against their digests,
// foreign mods, the version jar.
#pragma once

#include <string>

#include "network.h"

namespace minecraft {

// Checks minecraft/assemblies/<id> against the "tarvikac" section of the assembly's
// manifest (fetched afresh from the mirror origin) and repairs what it can. Drops the
// registry entry of an assembly whose directory is gone. Answers true when the check ran
// to its end or the manifest switches it off, false on any failure. Never throws.
bool check_tac(const std::string& id, const network::ProgressFn& progress = {},
               const network::LabelFn& label = {});
// The same, until cancel is cancelled: then it stops before the next file, aborts the
// restores under way (those fetched ahead too) and throws network::Cancelled, neither true
// nor false. A restore never lands half-written; a damaged file it had removed stays removed.
bool check_tac(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label,
               const network::CancelToken& cancel);

}  // namespace minecraft
