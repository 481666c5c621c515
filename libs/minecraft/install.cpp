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
#include "tarvikapi/post_files.h"
#include "json_text.h"
#include "minecraft/descriptor.h"
#include "minecraft/records.h"
#include "unzip.h"

namespace fs = std::filesystem;

namespace minecraft {

using tarvikapi::PostFiles;

namespace {

constexpr const char* MANIFEST = "the assembly manifest";
constexpr const char* LIBS_ARCHIVE = ".launcher/libs.zip";
constexpr const char* ASSETS_ARCHIVE = ".launcher/assets.zip";
constexpr const char* DESCRIPTOR_FILE = ".launcher/version.json";
constexpr const char* VERSION_JAR = ".launcher/version.jar";
// The archives come one after the other, in the order the steps need them: each at the
// link's whole speed, the next one arriving while the step before extracts its own.
constexpr std::size_t ARCHIVES_AT_ONCE = 1;

// The manifest, read once; each member checked as the step that uses it reads it.
struct Manifest {
    json document;
    Checked<std::string> name;      // "name"
    Checked<std::string> assemble;  // "assemble"
    Checked<std::string> loader;    // "loader"
};

using tarvikapi::Fetch;

// One further file of the manifest's "files", in its order.
struct FurtherFile {
    std::string name;
    Checked<std::string> remote;            // a text, or the loop stops there
    std::optional<std::string> target;      // below the game root; refused when empty
    std::optional<Fetch> fetch;             // with both
};

// One file of the libraries' loop, in its order: a library's artifact, then its natives jar;
// or, last, what reading the next library failed with, which the loop meets in its place.
struct LibraryFile {
    std::string path;                   // below the library tree, as the descriptor gives it
    std::optional<std::string> target;  // minecraft/libs/<path>; refused when empty
    std::optional<Fetch> fetch;         // with a target
    std::exception_ptr error;
};

// What the installation fetches after its descriptor, decided once from what is on disk when
// the descriptor is known: each step lands its own, and the fetch-ahead plan is made of them.
// Each fetch, when set, is the one the step makes and the one the fetch-ahead plan holds.
struct Decisions {
    std::optional<Fetch> descriptor;    // the version's descriptor
    std::optional<Fetch> jar;           // the version's jar
    std::optional<TreeRecord> libs;     // the library tree's record (the tree counts absent without it)
    std::optional<Fetch> libs_archive;  // the library tree comes whole from its archive
    std::vector<LibraryFile> library_files;  // otherwise, library by library
    bool assets_present = false;        // the version's asset index is there and vouched for
    std::optional<Fetch> assets;        // otherwise its archive
    Checked<std::string> runtime_dir;   // minecraft/java/<runtime>
    std::optional<Fetch> runtime;       // the runtime's archive
    std::optional<Fetch> assemble;      // the assembly's archive
};

// The post of the catalogue an installation is for, checked once.
struct CatalogueEntry {
    json post;                 // the catalogue's post object, as the installation began
    std::string assembly_dir;  // minecraft/assemblies/<id>
};

struct Installation {
    Installation(const std::string& id_, CatalogueEntry entry_, const std::string& osname_, const PostFiles& post_files_)
        : id(id_), entry(std::move(entry_)), label(post_files_.label()), osname(osname_), post_files(post_files_)
    {
    }

    const std::string& id;
    CatalogueEntry entry;
    const network::LabelFn& label;
    std::string osname;
    const PostFiles& post_files;
    Manifest manifest;
    std::string version_name;
    std::string version_dir;
    Descriptor descriptor;
    Decisions decided;
    // The later steps' files, fetched side by side while the earlier ones run: those known
    // once the manifest is, then those known once the descriptor is.
    std::optional<network::FetchAhead> documents_ahead;
    std::optional<network::FetchAhead> libraries_ahead;
    std::optional<network::FetchAhead> archives_ahead;

    std::string runtime_archive() const { return ".launcher/java-" + osname + ".zip"; }

    // Every file the installation fetches is needed: a failed download fails the installation
    // at once, before anything relies on the file and before the registry records it; a file
    // the post's signed index refuses fails it with the refusal's own text.
    // max_bytes: json_text::max_bytes for a document that is read afterwards.
    void fetch(const Fetch& file, network::FetchAhead* ahead = nullptr)
    {
        if (!ahead) {
            const std::string url = post_files.url(file.remote);
            for (std::optional<network::FetchAhead>* plan : {&documents_ahead, &libraries_ahead, &archives_ahead})
                if (*plan && (*plan)->find(url, file.target))
                    ahead = &**plan;
        }
        if (!post_files.download(file, ahead))
            throw failures::NotFetched(file.remote, "the download of " + file.remote + " to " + file.target + " failed");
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

// The game root's directories and a fresh staging directory.
void prepare_tree()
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
}

// The post of the catalogue the installation is for, with its directory; checked once.
CatalogueEntry checked_post(const std::string& id)
{
    const json& catalogue = getVersions();
    const bool listed = catalogue.is_object() && catalogue.contains(id);
    std::optional<std::string> dir = paths::local_path("minecraft/assemblies", id, paths::Form::name);
    if (!listed || !dir) {
        prepare_tree();  // fails there, once the game root's directories exist, as it always did
        if (!listed)
            throw std::runtime_error("the assembly " + id + " is not in the catalogue");
        local_name("minecraft/assemblies", id, "the post id");
    }
    return {catalogue.at(id), std::move(*dir)};
}

Manifest read_manifest(const std::string& path)
{
    Manifest manifest{read_document(path, "assembly manifest"), {}, {}, {}};
    const json& document = manifest.document;
    const auto member = [&document](const char* name) {
        return Checked<std::string>::of([&] { return Node(document, MANIFEST).at(name).text(); });
    };
    manifest.name = member("name");
    manifest.assemble = member("assemble");
    manifest.loader = member("loader");
    return manifest;
}

void fetch_manifest(Installation& in)
{
    in.label(messages::INSTALL_STEPS[0]);
    in.fetch({".launcher/info.json", "temp/info.json", {{}, json_text::max_bytes}});
    in.manifest = read_manifest("temp/info.json");
}

// The files a library brings: its artifact and the natives classifier jar of the platform.
std::vector<std::string> library_files(const Library& library)
{
    std::vector<std::string> paths;
    if (const std::optional<std::string>& artifact = library.artifact.get())
        paths.push_back(*artifact);
    if (const std::optional<std::string>& natives = library.natives.get())
        paths.push_back(*natives);
    return paths;
}

// The libraries' files in the loop's order, up to the first library that names no path it
// can have: its error ends the list.
std::vector<LibraryFile> library_list(const Descriptor& descriptor)
{
    std::vector<LibraryFile> list;
    try {
        for (const Library& library : descriptor.libraries.get())
            for (std::string& path : library_files(library)) {
                std::optional<std::string> target = paths::local_path("minecraft/libs", path);
                std::optional<Fetch> fetch;
                if (target)
                    fetch = Fetch{".launcher/libs/" + path, *target, {}};
                list.push_back({std::move(path), std::move(target), std::move(fetch), nullptr});
            }
    } catch (...) {
        list.push_back({std::string(), std::nullopt, std::nullopt, std::current_exception()});
    }
    return list;
}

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

// Notes the libraries fetched one by one in the library tree's record, with their digests
// (taken on several cores), in one write.
void record_libraries(const std::vector<const LibraryFile*>& landed)
{
    if (landed.empty())
        return;
    std::vector<std::optional<std::string>> digests(landed.size());
    digest::pool(landed.size(), landed.size() / 8 + 1,
                 [&](std::size_t i) { digests[i] = digest::compute_file_hash(*landed[i]->target); });
    for (std::size_t i = 0; i < landed.size(); ++i)
        if (!digests[i])
            digests[i] = digest::compute_file_hash(*landed[i]->target);  // throws what the pool passed over
    update_record("libs", [&](TreeRecord& record) {
        for (std::size_t i = 0; i < landed.size(); ++i) {
            record.sources[".launcher/libs/" + landed[i]->path] = *digests[i];
            record.files[landed[i]->path] = *digests[i];
        }
    });
}

// The fetch-ahead plan of these fetches, in their order.
std::vector<network::FetchAhead::Item> ahead_of(const PostFiles& post, const std::vector<Fetch>& fetches)
{
    return network::without_shared_targets(post.plan(fetches));
}

// Once the version is named: whether its descriptor and jar and the library archive are
// fetched, and the fetches of those and of the assembly's archive, started side by side.
void plan_from_manifest(Installation& in)
{
    const std::string key = "versions/" + in.version_name;
    Decisions& d = in.decided;
    if (!exists(in.version_dir + "/version.json") || !recorded_file(in.post_files, key, "version.json", DESCRIPTOR_FILE))
        d.descriptor = Fetch{DESCRIPTOR_FILE, in.version_dir + "/version.json", {{}, json_text::max_bytes}};
    if (!exists(in.version_dir + "/version.jar") || !recorded_file(in.post_files, key, "version.jar", VERSION_JAR))
        d.jar = Fetch{VERSION_JAR, in.version_dir + "/version.jar", {}};
    d.libs = read_record("libs");
    // Shared by every assembly and completed library by library, the tree is replaced whole
    // only when it counts as absent; with keys each library is then judged on its own.
    if (!is_directory("minecraft/libs") || !d.libs)
        d.libs_archive = Fetch{LIBS_ARCHIVE, "temp/libs.zip", {}};
    std::vector<Fetch> fetches;
    for (const std::optional<Fetch>* fetch : {&d.descriptor, &d.jar, &d.libs_archive})
        if (*fetch)
            fetches.push_back(**fetch);
    in.documents_ahead.emplace(ahead_of(in.post_files, fetches));
}

// Once the descriptor is read: the single libraries, the asset archive and the runtime's
// archive, each when its step will fetch it, started side by side.
void plan_from_descriptor(Installation& in)
{
    Decisions& d = in.decided;
    std::vector<Fetch> libraries;
    if (!d.libs_archive) {
        d.library_files = library_list(in.descriptor);
        // Up to the first file at which the loop stops.
        for (const LibraryFile& file : d.library_files) {
            if (file.error || !file.target)
                break;
            if (!library_known(in.post_files, *d.libs, file.path, *file.target))
                libraries.push_back(*file.fetch);
        }
    }
    in.libraries_ahead.emplace(ahead_of(in.post_files, libraries));
    if (const std::string* marker = in.descriptor.asset_index.if_read()) {
        d.assets_present = exists(*marker) && vouched(in.post_files, read_record(asset_record_key(*marker)), ASSETS_ARCHIVE);
        if (!d.assets_present)
            d.assets = Fetch{ASSETS_ARCHIVE, "temp/assets.zip", {}};
    }
    d.runtime_dir = Checked<std::string>::of(
        [&] { return local_name("minecraft/java", in.descriptor.runtime.get(), "the runtime name"); });
    if (const std::string* dir = d.runtime_dir.if_read())
        if (!is_directory(*dir) ||
            !vouched(in.post_files, read_record("java/" + in.descriptor.runtime.get()), in.runtime_archive()))
            d.runtime = Fetch{in.runtime_archive(), "temp/java.zip", {}};
    if (const std::string* assemble = in.manifest.assemble.if_read())
        d.assemble = Fetch{*assemble, "temp/assemble.zip", {}};
    std::vector<Fetch> archives;
    for (const std::optional<Fetch>* fetch : {&d.assets, &d.runtime, &d.assemble})
        if (*fetch)
            archives.push_back(**fetch);
    in.archives_ahead.emplace(ahead_of(in.post_files, archives), ARCHIVES_AT_ONCE);
}

void fetch_descriptor(Installation& in)
{
    in.label(messages::INSTALL_STEPS[1]);
    in.version_name = in.manifest.name.get();
    in.version_dir = local_name("minecraft/versions", in.version_name, "the manifest's \"name\"");
    if (!is_directory(in.version_dir))
        make_dirs({in.version_dir});
    plan_from_manifest(in);
    const std::string descriptor = in.version_dir + "/version.json";
    if (in.decided.descriptor) {
        in.fetch(*in.decided.descriptor);
        record_file("versions/" + in.version_name, "version.json", DESCRIPTOR_FILE, descriptor);
    }
    // A loader profile inherits from its game version: the post carries each parent as
    // .launcher/versions/<parent>.json, fetched when the version directory lacks it. Each file
    // of the chain is read here once.
    in.descriptor = load_descriptor(in.version_name, in.osname, [&in](const std::string& parent) {
        const std::string dir = local_name("minecraft/versions", parent, "a parent version");
        if (!is_directory(dir))
            make_dirs({dir});
        in.fetch({".launcher/versions/" + parent + ".json", dir + "/version.json", {{}, json_text::max_bytes}});
        record_file("versions/" + parent, "version.json", ".launcher/versions/" + parent + ".json",
                    dir + "/version.json");
    });
    plan_from_descriptor(in);
}

void fetch_version_jar(Installation& in)
{
    in.label(messages::INSTALL_STEPS[2]);
    const std::string jar = in.version_dir + "/version.jar";
    if (in.decided.jar) {
        in.fetch(*in.decided.jar);
        record_file("versions/" + in.version_name, "version.jar", VERSION_JAR, jar);
    }
    // What merging the chain failed with fails the installation here, once its jar is in.
    in.descriptor.document.get();
}

void fetch_libraries(Installation& in)
{
    in.label(messages::INSTALL_STEPS[3]);
    if (in.decided.libs_archive) {
        in.fetch(*in.decided.libs_archive);
        // The record is the mark: it appears with every library in place.
        place_tree("libs", "temp/libs.zip", LIBS_ARCHIVE, "minecraft/libs", "", false);
        return;
    }
    // The tree's record learns every library fetched at once, after the loop, or after what
    // stopped it: whatever landed stays known either way.
    std::vector<const LibraryFile*> landed;
    try {
        for (const LibraryFile& file : in.decided.library_files) {
            if (file.error)
                std::rethrow_exception(file.error);
            diagnostics::line(file.path);
            if (!file.target)
                throw std::runtime_error(::messages::refused_path(file.path) + " (an artifact path)");
            if (!library_known(in.post_files, *in.decided.libs, file.path, *file.target)) {
                in.fetch(*file.fetch);
                landed.push_back(&file);
            }
        }
    } catch (...) {
        try {
            record_libraries(landed);
        } catch (...) {
            // what stopped the loop is what the installation fails with
        }
        throw;
    }
    record_libraries(landed);
}

void fetch_assets(Installation& in)
{
    in.label(messages::INSTALL_STEPS[4]);
    // Each version names its own index; the archive of a post brings the one its version
    // needs, merged into the tree beside what other versions brought, and recorded per index.
    const std::string& marker = in.descriptor.asset_index.get();
    const bool present = in.decided.assets_present;
    diagnostics::line(marker + (present ? messages::FOUND : messages::NOT_FOUND));
    if (!present) {
        in.fetch(*in.decided.assets);
        const std::string mark = marker.substr(std::string_view(ASSET_DIR).size() + 1);
        // Other archives' objects in the tree stay: the archive's files join them.
        place_tree(asset_record_key(marker), "temp/assets.zip", ASSETS_ARCHIVE, ASSET_DIR, "", true);
        if (!exists(marker))
            throw std::runtime_error("the asset archive .launcher/assets.zip holds no " + mark +
                                     ", the index the version names");
    }
}

void fetch_runtime(Installation& in)
{
    in.label(messages::INSTALL_STEPS[5]);
    const std::string& runtime_dir = in.decided.runtime_dir.get();
    if (in.decided.runtime) {
        const std::string& runtime = in.descriptor.runtime.get();
        in.fetch(*in.decided.runtime);
        // Only the runtime the descriptor names: the archive's other entries never land.
        place_tree("java/" + runtime, "temp/java.zip", in.runtime_archive(), runtime_dir, runtime, false);
    }
}

void fetch_assembly(Installation& in)
{
    in.label(messages::INSTALL_STEPS[6]);
    in.manifest.assemble.get();  // what reading it failed with fails the step here
    in.fetch(*in.decided.assemble);
    if (!is_directory(in.entry.assembly_dir))
        make_dirs({in.entry.assembly_dir});
    // In place, file by file: the player's worlds and settings in it stay.
    unzip::extract_zip("temp/assemble.zip", in.entry.assembly_dir);
}

// The manifest's further files in its order, up to the first whose path is no text (the
// loop stops there with its error).
std::vector<FurtherFile> further_files(const Node& further)
{
    std::vector<FurtherFile> list;
    for (const auto& item : further.object().items()) {
        const std::string& name = item.key();
        const json& remote = item.value();
        list.push_back({name, Checked<std::string>::of([&] { return further.member(name, remote).text(); }),
                        paths::in_game_root(name), std::nullopt});
        FurtherFile& file = list.back();
        if (!file.remote.if_read())
            break;
        if (file.target)
            file.fetch = Fetch{file.remote.get(), *file.target, {}};
    }
    return list;
}

void close_installation(Installation& in)
{
    // Read early, so that a damaged registry fails before the further files are fetched;
    // read again under its lock when the member is written.
    (void)read_registry();
    const std::vector<FurtherFile> further = further_files(Node(in.manifest.document, MANIFEST).at("files"));
    std::vector<Fetch> fetches;
    for (const FurtherFile& file : further)
        if (file.fetch)
            fetches.push_back(*file.fetch);
    network::FetchAhead ahead(ahead_of(in.post_files, fetches));
    for (const FurtherFile& file : further) {
        file.remote.get();  // a path that is no text stops the loop here
        if (!file.target) {
            paths::report_refused(file.name);
            continue;
        }
        in.fetch(*file.fetch, &ahead);
    }
    json member = json::object();
    member["title"] = Node(in.entry.post, "the post " + in.id).at("title").text();
    member["version"] = in.version_name;
    member["loader"] = in.manifest.loader.get();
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
    CatalogueEntry entry = checked_post(id);
    // With signing keys the post's index comes first, before anything on disk changes.
    const PostFiles post_files(id, progress, label);
    prepare_tree();
    Installation in(id, std::move(entry), osname, post_files);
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
