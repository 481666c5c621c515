// The game tree: the library's initialisation and the assembly catalogue,
// directories, and the assembly registry minecraft/versions.json.
// Functions throw std::runtime_error (or nlohmann::json::exception) saying what failed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"

namespace minecraft {

using json = nlohmann::ordered_json;

// Paths of the game tree, relative to the working directory.
inline constexpr const char* GAME_ROOT = "minecraft";
inline constexpr const char* REGISTRY_PATH = "minecraft/versions.json";
inline constexpr const char* TEMP_DIR = "temp";

// Initialises the service client, then fills the catalogue with one post search
// ("Сборка", "dev"), with no retry. Throws when either fails.
void init();

// The catalogue: post id -> post object, as the service answered it.
const json& getVersions();
// A new sequence of pointers to the catalogue's own post objects, in catalogue order
// (empty when the catalogue is no object).
std::vector<const json*> getVersionList();
// For tests and tools that fill the catalogue themselves.
void set_catalogue(json catalogue);

// Creates each directory in order (one level each); throws at the first that fails.
void make_dirs(const std::vector<std::string>& paths);
// Creates a directory with every missing parent; throws when a file is in the way.
void make_dir(const std::string& path);

// The jar files below directory, depth first: each directory's own files in the order the
// file system lists them, then its subdirectories; links to directories are not followed.
// A json array of records {"path", "name", "size_bytes", "directory"} in this order; "path"
// joins the directory as walked, the platform's separator and the name. A jar whose size
// cannot be read costs the line "Ошибка доступа к файлу {path}: {error}" and its record.
// Never throws for a missing or unreadable directory (the answer is then empty).
json find_jar_files(const std::string& directory);

// One operation at a time per installation folder: installation, integrity check, updates,
// descriptor refresh and removal hold this for their whole run, in whichever process or thread
// they run. When another one holds it, label (when given) gets WAITING_FOR_OPERATION once and
// the wait goes on until the other ends; a cancel of the thread's token ends it with
// network::Cancelled. Within one thread a second one (an operation calling another) takes
// nothing more. Throws std::runtime_error when the lock file cannot be made.
class TreeOperation {
public:
    explicit TreeOperation(const std::function<void(const std::string&)>& label = {});
    ~TreeOperation();
    TreeOperation(const TreeOperation&) = delete;
    TreeOperation& operator=(const TreeOperation&) = delete;

private:
    std::optional<files::FileLock> lock_;
};

// The registry as an object; an empty object when the file is missing. Throws when it
// does not parse or is not an object.
json read_registry();
// Writes the registry whole, atomically, by the project's JSON writing rule.
void write_registry(const json& registry);
// The registry's lock, held around every read-modify-write of it (created with the game root
// when missing), so that operations side by side lose no member.
files::FileLock lock_registry();

}  // namespace minecraft
