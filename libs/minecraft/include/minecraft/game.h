// The game tree: the library's initialisation and the assembly catalogue,
// directories, and the assembly registry minecraft/versions.json.
// Functions throw std::runtime_error (or nlohmann::json::exception) saying what failed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The registry as an object; an empty object when the file is missing. Throws when it
// does not parse or is not an object.
json read_registry();
// Writes the registry whole, atomically, by the project's JSON writing rule.
void write_registry(const json& registry);

}  // namespace minecraft
