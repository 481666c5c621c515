// Tree records: where each shared tree of the game root (a runtime minecraft/java/<runtime>,
// the library tree minecraft/libs, the asset tree minecraft/assets, a version directory
// minecraft/versions/<name>) came from. A record is a state file below minecraft/records/
// (no remote list may write it) and goes into place last, after its tree: a tree without a
// record counts as absent, whatever it holds. Functions throw std::runtime_error naming the
// record or the tree, unless they say otherwise.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace minecraft {

inline constexpr const char* RECORDS_DIR = "minecraft/records";

struct TreeRecord {
    // Each path of the post the tree was made from (an archive, or a single file such as one
    // library) -> the SHA-256 of what was fetched there.
    std::map<std::string, std::string> sources;
    // Each file of the tree, by its path below the tree ("/" separators) -> its SHA-256 as it
    // was written.
    std::map<std::string, std::string> files;
};

// The record's file of a key: minecraft/records/<key>.json. Keys name trees: "java/<runtime>",
// "libs", "assets", "versions/<name>" (a name that the path model takes, one part each).
std::string record_path(const std::string& key);

// The record key of the asset tree's files that came with an asset index
// (minecraft/assets/indexes/<id>.json): "assets/<id>". Each index's archive has its own record.
std::string asset_record_key(const std::string& index_file);

// The record of key; std::nullopt when there is none or it cannot be read (damaged or
// foreign), which counts as no record. Never throws.
std::optional<TreeRecord> read_record(const std::string& key);
// Writes it whole and atomically, under the record's lock.
void write_record(const std::string& key, const TreeRecord& record);
// Removes the record (the tree counts as absent from then on), under its lock.
void forget_record(const std::string& key);
// A read-modify-write under the record's lock; change gets the record (empty when none).
void update_record(const std::string& key, const std::function<void(TreeRecord&)>& change);

// Extracts archive (fetched from the post's path source) into a staging directory beside
// tree and moves in the archive's entry `entry` (a top-level directory; empty: the whole
// archive) and nothing else. merge false: what tree held goes first, and the tree becomes
// exactly the archive's; merge true: the archive's files join what tree holds (a file of the
// same name replaced). The record of key, written last, has source with the archive's digest
// and every file extracted with the digest computed as it was written; with merge, the files
// the old record knew stay in it. Throws when the archive does not hold entry.
void place_tree(const std::string& key, const std::string& archive, const std::string& source,
                const std::string& tree, const std::string& entry, bool merge);

}  // namespace minecraft
