// Version-number files, merging update sets and applying a merged set: shared by the
// updater (launcher files) and the game library (assembly files).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace update_sets {

using json = nlohmann::ordered_json;

// The whole number in a file (decimal, optionally signed, white space around allowed);
// -1 when the file is absent, unreadable or holds anything else. Never throws.
long long read_version_number(const std::string& path);

// One map from path to entry built from the sets above `number`, in order: a path keeps
// the place where it first occurs and takes the entry of the latest set. Throws when
// `sets` is not a sequence of objects.
json merge_pending(const json& sets, long long number);

struct Applier {
    // The base of every key and "name" (paths::local_path): "" for the working directory,
    // "minecraft" for the game root.
    std::string base;
    // Fetches remote path `url` into `target`; answers success.
    std::function<bool(const std::string& url, const std::string& target)> download;
    std::function<void(const std::string&)> label;  // optional
    // Whether a failed download ends apply there (the updater's rule: a set is applied whole
    // or recorded as not applied) instead of passing over it.
    bool stop_at_failed_download = false;
};

// One entry of a merged set, read once, in the set's order: what apply does with it and what it
// downloads. A member that cannot be read keeps its error, thrown where apply meets it.
struct Entry {
    std::string path;                       // the key
    std::exception_ptr no_mode;             // the entry is no object or has no "mode"
    std::string mode;                       // "mode" when it is a text; "" otherwise
    std::optional<std::string> key_target;  // the key below the base; empty when refused
    // An "update" only:
    std::exception_ptr no_fields;           // "url" or "name" missing or not a text
    std::string url, name;
    std::optional<std::string> name_target;  // "name" below the base; empty when refused
};
// The entries of merged, each read once; the list apply walks and planned_downloads derives
// from. Never throws.
std::vector<Entry> read_entries(const json& merged, const std::string& base);

// Shows "Обновление найдено!" when the set is not empty, then applies every entry in order
// with the messages "Удаление {path} [{k}/{count}]" and "Скачивание {path} [{k}/{count}]".
// An "update" entry downloads to a temporary file beside "name" (replace_by_download);
// only when that succeeded is the key's file removed and the new one moved into place; a
// failed download leaves both as they were and the next entry follows. A refused key or
// "name" (one that leaves the base, or names a state file) is passed over with the line
// "Недопустимый путь: {path}". Throws on an entry
// without "mode", an "update" without text "url" or "name" (before anything is touched),
// or a key path that exists and cannot be deleted as a file.
// With stop_at_failed_download, apply ends at the first entry whose download failed and
// answers its place in merged (from 0); otherwise, and when every entry was applied, nothing.
std::optional<std::size_t> apply(const std::vector<Entry>& entries, const Applier& applier);
// apply(read_entries(merged, applier.base), applier).
std::optional<std::size_t> apply(const json& merged, const Applier& applier);

// After apply of merge_pending(sets, number) stopped at place `stopped` of merged: the highest
// update number up to which every pending set was applied whole, each of its paths at a
// place before `stopped` (with its own entry or a later set's), so that a run that starts
// above it applies everything that is missing; `number` when the first pending set was not.
long long last_whole_set(const json& sets, long long number, const json& merged, std::size_t stopped);

// The downloads apply would make for the entries, in their order: (url, the path download is
// given), for every "update" entry up to the first entry at which apply would stop.
std::vector<std::pair<std::string, std::string>> planned_downloads(const std::vector<Entry>& entries);
// planned_downloads(read_entries(merged, base)).
std::vector<std::pair<std::string, std::string>> planned_downloads(const json& merged, const std::string& base);

// Removes what stands at path as a file (a link itself, never its target); nothing when
// nothing is there. Throws when it is a directory or cannot be deleted.
void remove_file(const std::string& path);

// Lets download write into a temporary file beside target; when it answers true, calls
// before_replace (when given) and moves the file over target. When the download fails,
// or the file cannot be moved into place, the temporary file is removed, target stays as
// it was and the answer is false. Throws only what before_replace throws.
bool replace_by_download(const std::string& target,
                         const std::function<bool(const std::string& temp_path)>& download,
                         const std::function<void()>& before_replace = {});

}  // namespace update_sets
