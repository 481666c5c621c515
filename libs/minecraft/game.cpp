#include "minecraft/game.h"

#include <filesystem>
#include <stdexcept>

#include "files.h"
#include "json_text.h"
#include "messages.h"
#include "network.h"
#include "tarvikapi/config.h"
#include "tarvikapi/post.h"

namespace fs = std::filesystem;

namespace minecraft {

namespace {
json posts = json::object();
}

void init()
{
    tarvikapi::init();
    try {
        posts = tarvikapi::get_posts("Сборка", "dev");
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot load the assembly catalogue: ") + e.what());
    }
}

const json& getVersions()
{
    return posts;
}

std::vector<const json*> getVersionList()
{
    std::vector<const json*> list;
    if (posts.is_object())
        for (const auto& [id, post] : posts.items())
            list.push_back(&post);
    return list;
}

void set_catalogue(json catalogue)
{
    posts = std::move(catalogue);
}

void make_dirs(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        const fs::path p = files::u8path(path);
        std::error_code ec;
        if (fs::is_directory(p, ec))
            continue;
        if (!fs::create_directory(p, ec) || ec)
            throw std::runtime_error("cannot create the directory " + path + (ec ? ": " + ec.message() : std::string()));
        // Whatever the umask, no one else may add files to the game tree.
        fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    }
}

void make_dir(const std::string& path)
{
    const fs::path p = files::u8path(path);
    std::error_code ec;
    if (fs::is_directory(p, ec))
        return;
    try {
        files::make_directories(path);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot create the directory " + path + ": " + e.what());
    }
}

json read_registry()
{
    if (!files::exists(REGISTRY_PATH))
        return json::object();
    json registry;
    try {
        registry = json_text::parse_file(REGISTRY_PATH);
    } catch (const json::parse_error& e) {
        throw std::runtime_error(std::string("the registry ") + REGISTRY_PATH + " is not JSON: " + e.what());
    }
    if (!registry.is_object())
        throw std::runtime_error(std::string("the registry ") + REGISTRY_PATH + " does not hold an object");
    return registry;
}

void write_registry(const json& registry)
{
    files::write_file_atomic(REGISTRY_PATH, json_text::dump(registry));
}

namespace {
// How many TreeOperation this thread holds: only the outermost takes the lock.
thread_local int tree_operations = 0;
}  // namespace

TreeOperation::TreeOperation(const std::function<void(const std::string&)>& label)
{
    if (tree_operations == 0) {
        files::make_directories(GAME_ROOT);
        lock_.emplace(files::lock_waiting(
            GAME_ROOT,
            [&label] {
                if (label)
                    label(::messages::WAITING_FOR_OPERATION);
            },
            [] { network::throw_if_cancelled(); }));
    }
    ++tree_operations;
}

TreeOperation::~TreeOperation()
{
    --tree_operations;
}

files::FileLock lock_registry()
{
    files::make_directories(GAME_ROOT);
    return files::FileLock(REGISTRY_PATH);
}

}  // namespace minecraft
