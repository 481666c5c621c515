#include "assemblies.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "diagnostics.h"
#include "files.h"
#include "game_log.h"
#include "launcher_messages.h"
#include "minecraft/descriptor.h"
#include "minecraft/game.h"
#include "minecraft/launch.h"
#include "paths.h"

namespace launcher {

const json& catalogue_post(const std::string& id)
{
    const json& posts = minecraft::getVersions();
    if (!posts.is_object() || !posts.contains(id))
        throw std::runtime_error(messages::not_in_catalogue(id));
    return posts.at(id);
}

std::string post_title(const std::string& id, const json& post)
{
    if (post.is_object() && post.contains("title") && post.at("title").is_string())
        return post.at("title").get<std::string>();
    return id;
}

std::string post_description(const json& post)
{
    if (!post.is_object() || !post.contains("description") || !post.at("description").is_string())
        return {};
    const std::string& text = post.at("description").get_ref<const std::string&>();
    std::string shown;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (!shown.empty() || start > 0)
            shown += '\n';
        shown += diagnostics::inert(std::string_view(text).substr(start, end - start));
        if (end == text.size())
            break;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return shown;
}

bool is_installed(const std::string& id)
{
    try {
        return minecraft::read_registry().contains(id);
    } catch (const std::exception&) {
        return false;
    }
}

json installed_assemblies()
{
    json posts = json::object();
    json registry;
    try {
        registry = minecraft::read_registry();
    } catch (const std::exception&) {
        return posts;
    }
    for (const auto& [id, entry] : registry.items()) {
        json post = json::object();
        if (entry.is_object() && entry.contains("title"))
            post["title"] = entry.at("title");
        posts[id] = std::move(post);
    }
    return posts;
}

json registry_entry(const std::string& id)
{
    const json registry = minecraft::read_registry();
    if (!registry.contains(id))
        throw std::runtime_error(messages::not_installed(id));
    const json& entry = registry.at(id);
    for (const char* member : {"version", "loader"})
        if (!entry.is_object() || !entry.contains(member) || !entry.at(member).is_string())
            throw std::runtime_error(messages::registry_text_missing(id, member));
    return entry;
}

std::string assembly_dir(const std::string& id)
{
    // The id becomes a directory name: one plain part, nothing that climbs or roots it.
    return paths::require("minecraft/assemblies", id, paths::Form::name);
}

json user_record(const std::string& nick)
{
    return json{{"data", {{"minecraft", {{"nickname", nick}}}}}};
}

std::string nickname_of(const json& user)
{
    const json::json_pointer pointer("/data/minecraft/nickname");
    if (user.is_object() && user.contains(pointer) && user.at(pointer).is_string())
        return user.at(pointer).get<std::string>();
    return {};
}

namespace {

void check_files(const minecraft::Descriptor& descriptor, const minecraft::LaunchOptions& options)
{
    for (const std::string& file : minecraft::launch_files(descriptor, options))
        if (!files::exists(file))
            throw DamagedAssembly(messages::assembly_damaged(file));
}

std::string version_of(const json& entry)
{
    return entry.at("version").get<std::string>();
}

}  // namespace

void check_before_start(const std::string& id, const minecraft::LaunchOptions& options)
{
    assembly_dir(id);
    const json entry = registry_entry(id);
    paths::require("minecraft/versions", version_of(entry), paths::Form::name);
    check_files(minecraft::load_descriptor(version_of(entry)), options);
}

Launch prepare_start(const std::string& id, const json& user, const minecraft::LaunchOptions& options)
{
    assembly_dir(id);
    const json entry = registry_entry(id);
    Launch launch{id, version_of(entry), {}, {}};
    paths::require("minecraft/versions", launch.version, paths::Form::name);
    launch.descriptor = minecraft::load_descriptor(launch.version);
    check_files(launch.descriptor, options);
    const json& posts = minecraft::getVersions();
    const json post = posts.is_object() && posts.contains(id) ? posts.at(id) : json();
    if (minecraft::log_configuration(launch.descriptor.document.get()).own)
        minecraft::write_own_log_configuration();
    minecraft::LaunchOptions with_log = options;
    with_log.log_configuration = true;
    launch.command = minecraft::get_start_command(launch.descriptor, post, user, entry.at("loader").get<std::string>(),
                                                  with_log);
    return launch;
}

std::vector<std::string> start_command(const std::string& id, const json& user, const minecraft::LaunchOptions& options)
{
    return prepare_start(id, user, options).command;
}

CrashReports crash_reports(const std::string& id)
{
    CrashReports found;
    std::error_code ec;
    const std::filesystem::path dir = files::u8path(assembly_dir(id) + "/crash-reports");
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code stat_ec;
        if (!it->is_regular_file(stat_ec))
            continue;
        const auto time = it->last_write_time(stat_ec);
        if (!stat_ec)
            found[files::to_utf8(it->path())] = time;
    }
    return found;
}

std::vector<std::string> new_crash_reports(const CrashReports& before, const CrashReports& after)
{
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> fresh;
    for (const auto& [path, time] : after) {
        const auto old = before.find(path);
        if (old == before.end() || old->second != time)
            fresh.emplace_back(time, path);
    }
    std::sort(fresh.begin(), fresh.end());
    std::vector<std::string> paths;
    for (auto& [time, path] : fresh)
        paths.push_back(std::move(path));
    return paths;
}

int run_game(const Launch& launch, const std::function<void()>& started,
             const std::function<void(const std::string&)>& output, GameStopper* stopper)
{
    const std::string& id = launch.id;
    const std::vector<std::string>& command = launch.command;
    const std::string dir = assembly_dir(id);
    std::error_code ec;
    if (!std::filesystem::is_directory(files::u8path(dir), ec))
        throw std::runtime_error(messages::assembly_dir_missing(dir));
    // LWJGL loads its native code from the natives directory the command names.
    minecraft::extract_natives(launch.descriptor, dir);
    // The game runs mods, other people's code: it gets none of our settings (the API key).
    if (command.empty())
        throw std::runtime_error("the launch command is empty");
    // The program the command names, started as it stands: nothing is looked up on PATH.
    return run_logged(command.front(), command, dir, "TARVIK_", game_log_path(id), started, output, stopper);
}

}  // namespace launcher
