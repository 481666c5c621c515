// Installation of one assembly of the catalogue into the game tree, in seven reported steps.
// Failures escape as std::runtime_error (or nlohmann::json::exception) saying what failed;
// nothing is rolled back.
#pragma once

#include <functional>
#include <string>

#include "minecraft/game.h"
#include "network.h"
#include "platform.h"

namespace minecraft {

using FinishFn = std::function<void(bool)>;

// Installs the assembly with post id id: its manifest, version descriptor and jar, the shared
// library, asset and runtime trees when missing, its archive and further files, then its
// registry member. A download that fails in all its attempts fails the installation with an
// error naming the file; the registry is then not written and finish is not called. label (required) gets the step texts and the downloads' retry texts;
// progress (optional) is handed to every download; finish (required) is called with true as
// the very last action, and only on success. Every fetch comes from the mirror origin.
// osname picks the runtime archive ".launcher/java-{osname}.zip".
void install_version(const std::string& id, const network::ProgressFn& progress, const FinishFn& finish,
                     const network::LabelFn& label, const std::string& osname = std::string(platform::current.os));
// The same, until cancel is cancelled: then it stops before the next file, aborts the
// transfers under way (those fetched ahead too) and throws network::Cancelled. The files
// already in place stay whole, the staging directory temp/ goes, no shared tree is moved
// into place unfinished, and the registry and finish stay untouched.
void install_version(const std::string& id, const network::ProgressFn& progress, const FinishFn& finish,
                     const network::LabelFn& label, const network::CancelToken& cancel,
                     const std::string& osname = std::string(platform::current.os));

}  // namespace minecraft
