#include "minecraft/updates.h"

#include <filesystem>
#include <stdexcept>

#include "digest.h"
#include "files.h"
#include "json_text.h"
#include "minecraft/game.h"
#include "minecraft/messages.h"
#include "minecraft/records.h"
#include "paths.h"
#include "tarvikapi/post_files.h"
#include "update_sets.h"

namespace minecraft {

using tarvikapi::Fetch;
using tarvikapi::PostFiles;

namespace {

using json = nlohmann::ordered_json;

void show(const network::LabelFn& label, const std::string& text)
{
    if (label)
        label(text);
}

json fetch(const PostFiles& post, const std::string& id, const std::string& remote)
{
    std::optional<json> document = post.document(remote);
    if (!document)
        throw std::runtime_error("no document " + remote + " for post " + id + " at " + post.url(remote));
    return std::move(*document);
}

// The update sets above the assembly's version.xt, merged into one.
json merged_pending(const PostFiles& post, const std::string& id)
{
    const std::string assembly = paths::require("minecraft/assemblies", id, paths::Form::name);
    const long long number = update_sets::read_version_number(assembly + "/version.xt");
    const json list = fetch(post, id, ".launcher/updates.json");
    return update_sets::merge_pending(list, number);
}

}  // namespace

std::size_t pending_update_count(const std::string& id)
{
    paths::require("minecraft/assemblies", id, paths::Form::name);
    const network::ProgressFn no_progress;
    const network::LabelFn no_label;
    const PostFiles post(id, no_progress, no_label);
    return merged_pending(post, id).size();
}

void check_updates(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
{
    const TreeOperation operation(label);
    show(label, messages::CHECKING_ASSEMBLY_UPDATES);
    paths::require("minecraft/assemblies", id, paths::Form::name);
    const PostFiles post(id, progress, label);
    const json merged = merged_pending(post, id);
    // The set read once: the fetch-ahead plans the downloads its entries make, and the applier
    // walks the same entries.
    const std::vector<update_sets::Entry> entries = update_sets::read_entries(merged, std::string(paths::GAME_ROOT));
    std::vector<tarvikapi::Fetch> fetches;
    for (auto& [remote, target] : update_sets::planned_downloads(entries))
        fetches.push_back(tarvikapi::Fetch{std::move(remote), std::move(target), {}});
    network::FetchAhead ahead(post.plan(fetches));

    update_sets::Applier applier;
    applier.base = std::string(paths::GAME_ROOT);
    applier.label = label;
    // A refused file is passed over like a failed download; its reason is shown.
    applier.download = [&](const std::string& remote, const std::string& target) {
        network::throw_if_cancelled();
        return post.download_or_report(tarvikapi::Fetch{remote, target, {}}, &ahead);
    };
    update_sets::apply(entries, applier);
}

void update_version(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
{
    const TreeOperation operation(label);
    show(label, messages::CHECKING_UPDATES);
    const PostFiles post(id, progress, label);
    const json manifest = fetch(post, id, ".launcher/info.json");
    if (!manifest.is_object() || !manifest.contains("name"))
        throw std::runtime_error("the manifest of post " + id + " has no \"name\"");
    const json& name = manifest.at("name");
    if (!name.is_string())
        throw std::runtime_error("the manifest of post " + id + ": \"name\" is not a text");
    const std::string descriptor =
        paths::require("minecraft/versions", name.get<std::string>(), paths::Form::name) + "/version.json";
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(files::u8path(descriptor), ec)))
        throw std::runtime_error("cannot replace " + descriptor + ": it is a directory");
    // Into a temporary file first, so a failed download leaves the old descriptor.
    const bool replaced = update_sets::replace_by_download(descriptor, [&](const std::string& temp) {
        return post.download_or_report(Fetch{".launcher/version.json", temp, {{}, json_text::max_bytes}});
    });
    // The version directory's record knows the new descriptor, so the next installation keeps it.
    if (replaced) {
        const std::string sha = digest::compute_file_hash(descriptor);
        update_record("versions/" + name.get<std::string>(), [&](TreeRecord& record) {
            record.sources[".launcher/version.json"] = sha;
            record.files["version.json"] = sha;
        });
    }
}

void check_updates(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label,
                   const network::CancelToken& cancel)
{
    const network::CancelScope scope(cancel);
    check_updates(id, progress, label);
}

void update_version(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label,
                    const network::CancelToken& cancel)
{
    const network::CancelScope scope(cancel);
    update_version(id, progress, label);
}

}  // namespace minecraft
