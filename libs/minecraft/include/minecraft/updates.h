// Incremental assembly updates and the refresh of the version descriptor.
// Both throw std::runtime_error (or nlohmann::json::exception) when a document or an
// entry is unusable or a file cannot be deleted; failed downloads are not errors.
#pragma once

#include <cstddef>
#include <string>

#include "network.h"

namespace minecraft {

// Applies the update sets of ".launcher/updates.json" above the number in
// minecraft/assemblies/<id>/version.xt (-1 without one), which is never written.
void check_updates(const std::string& id, const network::ProgressFn& progress = {},
                   const network::LabelFn& label = {});

// How many entries check_updates would apply now: the size of the merged pending set, read
// the same way (version.xt, the post's update list). Changes nothing on disk but the trust
// state with signing keys; throws as check_updates does when the list cannot be had.
std::size_t pending_update_count(const std::string& id);

// Replaces minecraft/versions/<version name>/version.json by the post's
// ".launcher/version.json"; the old descriptor stays when the download fails.
void update_version(const std::string& id, const network::ProgressFn& progress = {},
                    const network::LabelFn& label = {});

// The same two, until cancel is cancelled: then they stop before the next entry's file,
// abort the transfer under way and throw network::Cancelled. An entry's file is replaced
// whole or not at all; the entries applied before the cancel stay applied.
void check_updates(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label,
                   const network::CancelToken& cancel);
void update_version(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label,
                    const network::CancelToken& cancel);

}  // namespace minecraft
