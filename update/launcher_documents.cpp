#include "launcher_documents.h"

#include <stdexcept>

#include "json_node.h"
#include "network.h"
#include "paths.h"
#include "update_sets.h"

namespace updater {

namespace {

// The member's text, or the failure json_node gives for it (naming the entry).
Checked<std::string> text_member(const json& entry, const std::string& path, const char* name)
{
    try {
        return Checked<std::string>(json_node::Node(entry, "the file entry " + path).at(name).text());
    } catch (...) {
        return Checked<std::string>(std::current_exception());
    }
}

template <class T>
Checked<T> failure(const std::string& what)
{
    return Checked<T>(std::make_exception_ptr(std::runtime_error(what)));
}

}  // namespace

Checked<std::vector<std::string>> start_command_of(const json& info, const std::string& os)
{
    using Command = std::vector<std::string>;
    if (!info.is_object() || !info.contains("start_command"))
        return failure<Command>("the launcher manifest has no \"start_command\"");
    const json& commands = info.at("start_command");
    if (!commands.is_object() || !commands.contains(os))
        return failure<Command>("the launcher manifest has no start command for " + os);
    const json& command = commands.at(os);
    if (!command.is_array() || command.empty())
        return failure<Command>("the start command for " + os + " is empty");
    Command argv;
    for (const json& part : command) {
        if (!part.is_string())
            return failure<Command>("the start command for " + os + " holds something that is not a text");
        argv.push_back(part.get<std::string>());
    }
    return Checked<Command>(std::move(argv));
}

LauncherManifest read_launcher_manifest(const json& info, const std::string& os, const signing::Index* index)
{
    if (!info.is_object() || !info.contains("files") || !info.at("files").is_object())
        throw std::runtime_error("the launcher manifest has no \"files\"");
    LauncherManifest manifest;
    manifest.os = os;
    manifest.start_command = start_command_of(info, os);
    for (const auto& [path, entry] : info.at("files").items()) {
        if (!entry.is_object() || !entry.contains("os")) {
            manifest.files_end =
                std::make_exception_ptr(std::runtime_error("the file entry " + path + " has no \"os\""));
            break;
        }
        // An "os" that is no text names no platform: the entry is another platform's.
        const json& entry_os = entry.at("os");
        if (!entry_os.is_string() || (entry_os != os && entry_os != "all"))
            continue;
        LauncherFile file{path, paths::in_working_directory(path), text_member(entry, path, "url"),
                          text_member(entry, path, "hash"), network::unknown_size};
        if (index && file.url.ok())
            file.size = index->size_of(file.url.get());
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

UpdateList read_update_list(const json& list, long long number)
{
    if (!list.is_object() || !list.contains("versions"))
        throw std::runtime_error("the launcher update list has no \"versions\"");
    UpdateList model;
    model.number = number;
    model.sets = list.at("versions");
    model.merged = update_sets::merge_pending(model.sets, number);
    if (!list.contains("version") || !list.at("version").is_number_integer())
        model.version = failure<std::string>("the launcher update list has no whole number \"version\"");
    else
        model.version = Checked<std::string>(list.at("version").dump());  // as written: no wrap beyond 64 bits
    return model;
}

}  // namespace updater
