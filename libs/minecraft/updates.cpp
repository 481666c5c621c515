#include "minecraft/updates.h"

#include <filesystem>
#include <stdexcept>

#include "files.h"
#include "json_text.h"
#include "tarvikapi/config.h"
#include "update_sets.h"

namespace minecraft {

namespace {

using json = nlohmann::ordered_json;

void show(const network::LabelFn& label, const std::string& text)
{
    if (label)
        label(text);
}

std::string url_of(const std::string& id, const std::string& remote)
{
    return tarvikapi::download_url(tarvikapi::MIRROR_ORIGIN, id, remote);
}

json fetch(const std::string& id, const std::string& remote)
{
    std::optional<json> document = network::get_json(url_of(id, remote));
    if (!document)
        throw std::runtime_error("no document " + remote + " for post " + id + " at " + url_of(id, remote));
    return std::move(*document);
}

}  // namespace

void check_updates(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
{
    show(label, "Проверка обновлений сборки...");
    const std::string assembly = files::require_confined_below("minecraft/assemblies/", id);
    const long long number = update_sets::read_version_number(assembly + "/version.xt");
    const json list = fetch(id, ".launcher/updates.json");
    const json merged = update_sets::merge_pending(list, number);

    update_sets::Applier applier;
    applier.prefix = "minecraft/";
    applier.label = label;
    applier.download = [&](const std::string& remote, const std::string& target) {
        return network::try_download(url_of(id, remote), target, progress, label);
    };
    update_sets::apply(merged, applier);
}

void update_version(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
{
    show(label, "Проверка обновлений...");
    const json manifest = fetch(id, ".launcher/info.json");
    if (!manifest.is_object() || !manifest.contains("name"))
        throw std::runtime_error("the manifest of post " + id + " has no \"name\"");
    const json& name = manifest.at("name");
    if (!name.is_string())
        throw std::runtime_error("the manifest of post " + id + ": \"name\" is not a text");
    const std::string descriptor =
        files::require_confined_below("minecraft/versions/", name.get<std::string>()) + "/version.json";
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(files::u8path(descriptor), ec)))
        throw std::runtime_error("cannot replace " + descriptor + ": it is a directory");
    // Into a temporary file first, so a failed download leaves the old descriptor.
    update_sets::replace_by_download(descriptor, [&](const std::string& temp) {
        return network::try_download(url_of(id, ".launcher/version.json"), temp, progress, label, {},
                                     json_text::max_bytes);
    });
}

}  // namespace minecraft
