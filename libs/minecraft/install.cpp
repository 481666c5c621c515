#include "minecraft/install.h"

#include "failures.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "digest.h"
#include "files.h"
#include "messages.h"
#include "minecraft/messages.h"
#include "paths.h"
#include "json_text.h"
#include "minecraft/descriptor.h"
#include "minecraft/post_files.h"
#include "minecraft/records.h"
#include "unzip.h"

namespace fs = std::filesystem;

namespace minecraft {

namespace {

constexpr const char* MANIFEST = "the assembly manifest";
constexpr const char* ASSETS_ARCHIVE = ".launcher/assets.zip";

struct Installation {
    std::string id;
    const network::ProgressFn& progress;
    const network::LabelFn& label;
    std::string osname;
    const PostFiles& post;
    json manifest;
    std::string version_name;
    std::string version_dir;
    json descriptor;

    // Every file the installation fetches is needed: a failed download fails the installation
    // at once, before anything relies on the file and before the registry records it; a file
    // the post's signed index refuses fails it with the refusal's own text.
    // max_bytes: json_text::max_bytes for a document that is read afterwards.
    void fetch(const std::string& remote, const std::string& target, std::uint64_t max_bytes = network::unlimited,
               network::FetchAhead* ahead = nullptr) const
    {
        if (!post.download(remote, target, {}, max_bytes, ahead))
            throw failures::NotFetched(remote, "the download of " + remote + " to " + target + " failed");
    }
};

using files::exists;
using files::is_directory;

json read_document(const std::string& path, const char* what)
{
    try {
        return json_text::parse_file(path);
    } catch (const json::parse_error& e) {
        throw std::runtime_error(std::string("the ") + what + " " + path + " is not JSON: " + e.what());
    }
}

// A name from a document that becomes a directory below one of ours: refused as a missing
// member would be, with the text that says why.
std::string local_name(const char* dir, const std::string& name, const std::string& what)
{
    std::optional<std::string> path = paths::local_path(dir, name, paths::Form::name);
    if (!path)
        throw std::runtime_error(::messages::refused_path(name) + " (" + what + ")");
    return std::move(*path);
}

// Whether what a tree's record says of source vouches for it in this installation: the record
// lists the source, and with signing keys its digest is the one the post's signed index gives.
bool vouched(const PostFiles& post, const std::optional<TreeRecord>& record, const std::string& source)
{
    if (!record)
        return false;
    const auto it = record->sources.find(source);
    if (it == record->sources.end())
        return false;
    if (!post.is_signed())
        return true;
    const std::optional<std::string> listed = post.signed_digest(source);
    return listed && *listed == it->second;
}

// A version directory's file (version.json, version.jar) is reused only when its tree's
// record knows it from the post's own path.
bool recorded_file(const PostFiles& post, const std::string& key, const std::string& file, const std::string& source)
{
    const std::optional<TreeRecord> record = read_record(key);
    return record && record->files.count(file) && vouched(post, record, source);
}

// Notes a single file fetched into a tree, with its digest, in the tree's record.
void record_file(const std::string& key, const std::string& file, const std::string& source,
                 const std::string& path)
{
    const std::string sha = digest::compute_file_hash(path);
    update_record(key, [&](TreeRecord& record) {
        record.sources[source] = sha;
        record.files[file] = sha;
    });
}

void prepare(const std::string& id)
{
    make_dirs({"minecraft", "minecraft/versions", "minecraft/assemblies", "minecraft/assets", "minecraft/java"});
    const fs::path temp = files::u8path(TEMP_DIR);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(temp, ec)) || fs::is_symlink(fs::symlink_status(temp, ec))) {
        fs::remove_all(temp, ec);
        if (ec)
            throw std::runtime_error(std::string("cannot remove the staging directory ") + TEMP_DIR + ": " + ec.message());
    }
    make_dirs({TEMP_DIR});
    const json& catalogue = getVersions();
    if (!catalogue.is_object() || !catalogue.contains(id))
        throw std::runtime_error("the assembly " + id + " is not in the catalogue");
    local_name("minecraft/assemblies", id, "the post id");
}

void fetch_manifest(Installation& in)
{
    in.label(messages::INSTALL_STEPS[0]);
    in.fetch(".launcher/info.json", "temp/info.json", json_text::max_bytes);
    in.manifest = read_document("temp/info.json", "assembly manifest");
}

void fetch_descriptor(Installation& in)
{
    in.label(messages::INSTALL_STEPS[1]);
    in.version_name = Node(in.manifest, MANIFEST).at("name").text();
    in.version_dir = local_name("minecraft/versions", in.version_name, "the manifest's \"name\"");
    if (!is_directory(in.version_dir))
        make_dirs({in.version_dir});
    const std::string key = "versions/" + in.version_name;
    const std::string descriptor = in.version_dir + "/version.json";
    if (!exists(descriptor) || !recorded_file(in.post, key, "version.json", ".launcher/version.json")) {
        in.fetch(".launcher/version.json", descriptor, json_text::max_bytes);
        record_file(key, "version.json", ".launcher/version.json", descriptor);
    }
    // A loader profile inherits from its game version: the post carries each parent as
    // .launcher/versions/<parent>.json, fetched when the version directory lacks it.
    parent_versions(in.version_name, [&in](const std::string& parent) {
        const std::string dir = local_name("minecraft/versions", parent, "a parent version");
        if (!is_directory(dir))
            make_dirs({dir});
        in.fetch(".launcher/versions/" + parent + ".json", dir + "/version.json", json_text::max_bytes);
        record_file("versions/" + parent, "version.json", ".launcher/versions/" + parent + ".json",
                    dir + "/version.json");
    });
}

void fetch_version_jar(Installation& in)
{
    in.label(messages::INSTALL_STEPS[2]);
    const std::string jar = in.version_dir + "/version.jar";
    const std::string key = "versions/" + in.version_name;
    if (!exists(jar) || !recorded_file(in.post, key, "version.jar", ".launcher/version.jar")) {
        in.fetch(".launcher/version.jar", jar);
        record_file(key, "version.jar", ".launcher/version.jar", jar);
    }
    in.descriptor = read_descriptor(in.version_name);
}

// The files a library brings: its artifact and the natives classifier jar of the platform.
std::vector<std::string> library_files(const Node& library, std::string_view osname)
{
    std::vector<std::string> paths;
    if (std::optional<std::string> artifact = artifact_path(library))
        paths.push_back(std::move(*artifact));
    if (std::optional<std::string> natives = natives_path(library, osname))
        paths.push_back(std::move(*natives));
    return paths;
}

constexpr const char* LIBS_ARCHIVE = ".launcher/libs.zip";

// A library of the tree that the installation keeps: it is there and the tree's record knows
// it; with signing keys, with the digest the index gives for the single library, or, when it
// lists none, from the post's own signed library archive.
bool library_known(const PostFiles& post, const TreeRecord& record, const std::string& path,
                   const std::string& target)
{
    const auto it = record.files.find(path);
    if (it == record.files.end() || !exists(target))
        return false;
    if (const std::optional<std::string> listed = post.signed_digest(".launcher/libs/" + path))
        return *listed == it->second;
    return !post.is_signed() || vouched(post, record, LIBS_ARCHIVE);
}

// The libraries the loop will fetch, up to the first one at which it would stop.
std::vector<network::FetchAhead::Item> library_plan(const Installation& in, const Node& libraries,
                                                    const TreeRecord& record)
{
    std::vector<network::FetchAhead::Item> plan;
    try {
        for (std::size_t i = 0; i < libraries.size(); ++i)
            for (const std::string& path : library_files(libraries.at(i), in.osname)) {
                const std::optional<std::string> target = paths::local_path("minecraft/libs", path);
                if (!target)
                    return network::without_shared_targets(std::move(plan));
                if (!library_known(in.post, record, path, *target))
                    if (auto item = in.post.plan_item(".launcher/libs/" + path, *target))
                        plan.push_back(std::move(*item));
            }
    } catch (const std::exception&) {
        // the loop stops there with its own error
    }
    return network::without_shared_targets(std::move(plan));
}

// The further files, every one fetched, up to the first that is no text.
std::vector<network::FetchAhead::Item> further_plan(const Installation& in, const json& listed)
{
    std::vector<network::FetchAhead::Item> plan;
    for (const auto& [name, remote] : listed.items()) {
        if (!remote.is_string())
            break;
        if (const std::optional<std::string> target = paths::in_game_root(name))
            if (auto item = in.post.plan_item(remote.get<std::string>(), *target))
                plan.push_back(std::move(*item));
    }
    return plan;
}

void fetch_libraries(Installation& in)
{
    in.label(messages::INSTALL_STEPS[3]);
    const std::optional<TreeRecord> record = read_record("libs");
    // Shared by every assembly and completed library by library, the tree is replaced whole
    // only when it counts as absent; with keys each library is then judged on its own.
    if (!is_directory("minecraft/libs") || !record) {
        in.fetch(LIBS_ARCHIVE, "temp/libs.zip");
        // The record is the mark: it appears with every library in place.
        place_tree("libs", "temp/libs.zip", LIBS_ARCHIVE, "minecraft/libs", "", false);
        return;
    }
    const Node libraries = Node(in.descriptor, DESCRIPTOR).at("libraries");
    network::FetchAhead ahead(library_plan(in, libraries, *record));
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        for (const std::string& path : library_files(libraries.at(i), in.osname)) {
            diagnostics::line(path);
            const std::optional<std::string> target = paths::local_path("minecraft/libs", path);
            if (!target)
                throw std::runtime_error(::messages::refused_path(path) + " (an artifact path)");
            if (!library_known(in.post, *record, path, *target)) {
                in.fetch(".launcher/libs/" + path, *target, network::unlimited, &ahead);
                record_file("libs", path, ".launcher/libs/" + path, *target);
            }
        }
    }
}

void fetch_assets(Installation& in)
{
    in.label(messages::INSTALL_STEPS[4]);
    // Each version names its own index; the archive of a post brings the one its version
    // needs, merged into the tree beside what other versions brought, and recorded per index.
    const std::string marker = asset_index_file(in.descriptor);
    const std::string key = asset_record_key(marker);
    const bool present = exists(marker) && vouched(in.post, read_record(key), ASSETS_ARCHIVE);
    diagnostics::line(marker + (present ? messages::FOUND : messages::NOT_FOUND));
    if (!present) {
        in.fetch(ASSETS_ARCHIVE, "temp/assets.zip");
        const std::string mark = marker.substr(std::string_view(ASSET_DIR).size() + 1);
        // Other archives' objects in the tree stay: the archive's files join them.
        place_tree(key, "temp/assets.zip", ASSETS_ARCHIVE, ASSET_DIR, "", true);
        if (!exists(marker))
            throw std::runtime_error("the asset archive .launcher/assets.zip holds no " + mark +
                                     ", the index the version names");
    }
}

void fetch_runtime(Installation& in)
{
    in.label(messages::INSTALL_STEPS[5]);
    const std::string& runtime = Node(in.descriptor, DESCRIPTOR).at("javaVersion").at("tarvik").at("name").text();
    const std::string runtime_dir = local_name("minecraft/java", runtime, "the runtime name");
    const std::string archive = ".launcher/java-" + in.osname + ".zip";
    const std::string key = "java/" + runtime;
    if (!is_directory(runtime_dir) || !vouched(in.post, read_record(key), archive)) {
        in.fetch(archive, "temp/java.zip");
        // Only the runtime the descriptor names: the archive's other entries never land.
        place_tree(key, "temp/java.zip", archive, runtime_dir, runtime, false);
    }
}

void fetch_assembly(Installation& in)
{
    in.label(messages::INSTALL_STEPS[6]);
    in.fetch(Node(in.manifest, MANIFEST).at("assemble").text(), "temp/assemble.zip");
    const std::string directory = local_name("minecraft/assemblies", in.id, "the post id");
    if (!is_directory(directory))
        make_dirs({directory});
    // In place, file by file: the player's worlds and settings in it stay.
    unzip::extract_zip("temp/assemble.zip", directory);
}

void close_installation(Installation& in)
{
    // Read early, so that a damaged registry fails before the further files are fetched;
    // read again under its lock when the member is written.
    (void)read_registry();
    const Node further = Node(in.manifest, MANIFEST).at("files");
    network::FetchAhead ahead(further_plan(in, further.object()));
    for (const auto& [name, remote] : further.object().items()) {
        const std::string& text = further.member(name, remote).text();
        const std::optional<std::string> target = paths::in_game_root(name);
        if (!target) {
            paths::report_refused(name);
            continue;
        }
        in.fetch(text, *target, network::unlimited, &ahead);
    }
    json member = json::object();
    member["title"] = Node(getVersions().at(in.id), "the post " + in.id).at("title").text();
    member["version"] = in.version_name;
    member["loader"] = Node(in.manifest, MANIFEST).at("loader").text();
    // Whatever a cancel broke off, the registry never records it.
    network::throw_if_cancelled();
    const files::FileLock lock = lock_registry();
    json registry = read_registry();
    registry[in.id] = std::move(member);
    write_registry(registry);
}

}  // namespace

namespace {

void install(const std::string& id, const network::ProgressFn& progress, const FinishFn& finish,
             const network::LabelFn& label, const std::string& osname)
{
    const json& catalogue = getVersions();
    if (!catalogue.is_object() || !catalogue.contains(id) ||
        !paths::local_path("minecraft/assemblies", id, paths::Form::name))
        prepare(id);  // fails there, once the game root's directories exist, as it always did
    // With signing keys the post's index comes first, before anything on disk changes.
    const PostFiles post(id, progress, label);
    prepare(id);
    Installation in{id, progress, label, osname, post, json(), std::string(), std::string(), json()};
    for (void (*step)(Installation&) : {fetch_manifest, fetch_descriptor, fetch_version_jar, fetch_libraries,
                                         fetch_assets, fetch_runtime, fetch_assembly, close_installation}) {
        network::throw_if_cancelled();
        step(in);
    }
    label(messages::INSTALL_DONE);
    finish(true);
}

}  // namespace

void install_version(const std::string& id, const network::ProgressFn& progress, const FinishFn& finish,
                     const network::LabelFn& label, const std::string& osname)
{
    if (!finish || !label)
        throw std::invalid_argument("install_version needs a label and a finish callback");
    // The staging directory and the shared trees' staging are the folder's, not this run's:
    // held until temp/ is gone after a failure too.
    const TreeOperation operation(label);
    try {
        install(id, progress, finish, label, osname);
    } catch (...) {
        // Failed or cancelled: what it staged is of no use to the next installation, which
        // starts it afresh, and archives left in temp/ would only take up the disk.
        std::error_code ec;
        fs::remove_all(files::u8path(TEMP_DIR), ec);
        throw;
    }
}

void install_version(const std::string& id, const network::ProgressFn& progress, const FinishFn& finish,
                     const network::LabelFn& label, const network::CancelToken& cancel, const std::string& osname)
{
    const network::CancelScope scope(cancel);
    install_version(id, progress, finish, label, osname);
}

}  // namespace minecraft
