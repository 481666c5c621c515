#include "minecraft/integrity.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "digest.h"
#include "files.h"
#include "minecraft/descriptor.h"
#include "minecraft/game.h"
#include "minecraft/messages.h"
#include "minecraft/records.h"
#include "paths.h"
#include "platform.h"
#include "tarvikapi/post_files.h"

namespace fs = std::filesystem;

namespace minecraft {

using tarvikapi::Fetch;
using tarvikapi::PostFiles;

namespace {

// A shared tree that arrives as one archive (place_tree's key, tree, archive, entry and merge),
// with the files the game needs from it (below the tree).
struct ArchiveTree {
    std::string key;
    std::string tree;
    std::string archive;
    std::string entry;
    bool merge = false;
    std::vector<std::string> needed;
};

// One file the manifest's "tarvikac" -> "hash" lists, read once, in the list's order: each
// member as the check reads it, its error thrown where the check meets it.
struct ListedFile {
    std::string key;
    Checked<std::string> digest;    // the listed digest
    Checked<std::string> path;      // below the game root
    Checked<std::string> recovery;  // "recovery" -> key: the post's path it is restored from
    std::optional<std::string> digest_ahead;  // of the file there, taken before the loop
};

class Check {
public:
    Check(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
        : id_(id), progress_(progress), label_(label)
    {
    }

    bool run();

private:
    void show(const std::string& text) const
    {
        if (label_)
            label_(text);
    }
    // A refused file ends the check (signing::Refusal), whatever a failed download would do.
    bool download(const std::string& remote, const std::string& target, const std::string& digest = {},
                  network::FetchAhead* ahead = nullptr) const
    {
        return post_->download(tarvikapi::Fetch{remote, target, {digest}}, ahead);
    }
    void forget_vanished_assembly() const;
    bool check_listed_files(const json& section) const;
    bool restore(const ListedFile& file, const char* failure, network::FetchAhead& ahead) const;
    void remove_foreign_mods(const std::string& mods_dir, const json& hash) const;
    bool check_version_jar(const json& manifest);
    bool check_shared_trees() const;
    bool check_archive_tree(const ArchiveTree& t) const;
    bool check_libraries() const;
    bool check_version_files(const std::string& name) const;

    const std::string& id_;
    const network::ProgressFn& progress_;
    const network::LabelFn& label_;
    std::optional<PostFiles> post_;
    std::optional<Descriptor> descriptor_;  // the version's, read once by check_version_jar
};

// The manifest's switches count as off when false, null, 0 or empty.
bool truthy(const json& value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value != 0;
    if (value.is_string())
        return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object())
        return !value.empty();
    return true;  // binary values are not in any document of ours; count them as set
}

constexpr const char* SECTION = "the manifest's \"tarvikac\"";

// The file name a key stands for, by the path model ("\\" separates too); a refused key
// allows nothing.
std::string last_part(const std::string& key)
{
    const std::optional<std::string> path = paths::in_game_root(key);
    if (!path)
        return std::string();
    return path->substr(path->rfind('/') + 1);
}


void delete_file(const std::string& path)
{
    std::error_code ec;
    if (!fs::remove(files::u8path(path), ec) || ec)
        throw std::runtime_error("cannot delete " + path + (ec ? ": " + ec.message() : std::string()));
}

void Check::forget_vanished_assembly() const
{
    // read_registry answers an empty registry for a missing file; here that is a failure.
    if (!files::exists(REGISTRY_PATH))
        throw std::runtime_error(std::string("no registry ") + REGISTRY_PATH);
    const files::FileLock lock = lock_registry();
    json registry = read_registry();
    if (!registry.contains(id_))
        throw std::runtime_error("the registry has no entry " + id_);
    registry.erase(id_);
    network::throw_if_cancelled();
    write_registry(registry);
}

bool Check::restore(const ListedFile& file, const char* failure, network::FetchAhead& ahead) const
{
    const std::string& remote = file.recovery.get();
    // Written where it was tested, so that the next check finds it; a copy that is not the
    // listed one never lands for the game to load.
    if (download(remote, file.path.get(), file.digest.get(), &ahead)) {
        show(messages::file_restored(file.key));
        return true;
    }
    show(failure);
    return false;
}

// The listed files in the list's order, with the digests of those that are there computed on
// several cores before the loop needs them. Anything unusual (no file, a refused path, a read
// error) is left without a digest for the loop, which then meets it in its own order with its
// own messages.
std::vector<ListedFile> listed_files(const json& section, const Node& hash)
{
    // "recovery" looked up once for every key, not searched again for each one.
    std::unordered_map<std::string_view, const std::string*> recovery;
    if (section.is_object() && section.contains("recovery") && section.at("recovery").is_object())
        for (const auto& item : section.at("recovery").items())
            if (item.value().is_string())
                recovery.emplace(item.key(), &item.value().get_ref<const std::string&>());
    std::vector<ListedFile> files;
    for (const auto& item : hash.object().items()) {
        const std::string& key = item.key();
        const json& listed = item.value();
        const auto remote = recovery.find(key);
        files.push_back({key, Checked<std::string>::of([&] { return hash.member(key, listed).text(); }),
                         Checked<std::string>::of([&] { return paths::require(paths::GAME_ROOT, key); }),
                         Checked<std::string>::of([&] {
                             // Anything but a text there: the member's own error.
                             return remote != recovery.end() ? *remote->second
                                                             : Node(section, SECTION).at("recovery").at(key).text();
                         }),
                         std::nullopt});
    }
    // Every core, but one thread for every 8 files: a small assembly is not worth more.
    digest::pool(files.size(), files.size() / 8 + 1, [&](std::size_t i) {
        const std::string* local = files[i].path.if_read();
        std::error_code ec;
        if (local && fs::is_regular_file(files::u8path(*local), ec))
            files[i].digest_ahead = digest::compute_file_hash(*local);
    });
    return files;
}

// The restores the loop will make, as far as the digests taken ahead tell, up to the file at
// which the loop would stop; whatever is unsure stays the loop's own.
std::vector<tarvikapi::Fetch> restores(const std::vector<ListedFile>& files)
{
    std::vector<tarvikapi::Fetch> plan;
    for (const ListedFile& file : files) {
        const std::string* digest = file.digest.if_read();
        const std::string* path = file.path.if_read();
        if (!digest || !path)
            break;
        if (files::exists(*path) && (!file.digest_ahead || *file.digest_ahead == *digest))
            continue;
        const std::string* remote = file.recovery.if_read();
        if (!remote)
            break;
        plan.push_back(tarvikapi::Fetch{*remote, *path, {*digest}});
    }
    return plan;
}

bool Check::check_listed_files(const json& section) const
{
    const std::vector<ListedFile> listed = listed_files(section, Node(section, SECTION).at("hash"));
    // The first failed restore ends the loop, and with it what is in flight.
    network::FetchAhead fetch(network::without_shared_targets(post_->plan(restores(listed))));
    // A restore may write a file that a later key names too ("/a" and "a"): from then on
    // every digest is computed afresh.
    bool restored = false;
    for (const ListedFile& file : listed) {
        network::throw_if_cancelled();
        const std::string& digest = file.digest.get();
        const std::string& path = file.path.get();
        if (files::exists(path)) {
            if ((file.digest_ahead && !restored ? *file.digest_ahead : digest::compute_file_hash(path)) == digest)
                continue;
            restored = true;
            show(messages::file_changed(file.key));
            delete_file(path);
            if (!restore(file, messages::RESTORE_CHANGED_FAILED, fetch))
                return false;
        } else {
            restored = true;
            show(messages::file_missing(file.key));
            if (!restore(file, messages::RESTORE_MISSING_FAILED, fetch))
                return false;
        }
    }
    return true;
}

void Check::remove_foreign_mods(const std::string& mods_dir, const json& hash) const
{
    std::set<std::string> allowed;
    for (const auto& [key, digest] : hash.items())
        allowed.insert(last_part(key));
    // Listed first, deleted afterwards: removing entries while walking is unspecified.
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(files::u8path(mods_dir)))
        entries.push_back(entry);
    for (const fs::directory_entry& entry : entries) {
        const std::string name = files::to_utf8(entry.path().filename());
        std::error_code ec;
        if (allowed.count(name) || entry.is_directory(ec))
            continue;
        delete_file(files::to_utf8(entry.path()));
        show(messages::foreign_file(name));
    }
}

bool Check::check_version_jar(const json& manifest)
{
    const std::string& name = Node(manifest, "the manifest").at("name").text();
    const std::string dir = paths::require("minecraft/versions", name, paths::Form::name);
    make_dir(dir);
    // A loader profile's digest may come from the game version it inherits from. Read once,
    // for the shared trees too.
    descriptor_.emplace(load_descriptor(name, platform::current.os));
    const json& descriptor = descriptor_->document.get();
    const std::string& expected = Node(descriptor, DESCRIPTOR).at("hash").text();
    const std::string jar = dir + "/version.jar";
    const bool present = files::exists(jar);
    if (present) {
        if (digest::compute_file_hash(jar) == expected)
            return true;
        show(messages::LOADING_VERSION_JAR);
    }
    // Like every restored file: only a copy with the descriptor's digest lands, and a restore
    // that fails fails the check.
    if (download(".launcher/version.jar", jar, expected))
        return true;
    show(present ? messages::RESTORE_CHANGED_FAILED : messages::RESTORE_MISSING_FAILED);
    return false;
}

// The game root's own name of a file of a shared tree, as the check's lines show it.
std::string shown(const std::string& path)
{
    return path.substr(std::string(GAME_ROOT).size() + 1);
}

// A file of a tree against its record: std::nullopt when it is there with the recorded digest,
// else whether it is missing (true) or altered (false).
std::optional<bool> fault(const std::string& path, const std::string& recorded)
{
    std::error_code ec;
    if (!fs::is_regular_file(files::u8path(path), ec))
        return true;
    if (digest::compute_file_hash(path) != recorded)
        return false;
    return std::nullopt;
}

// Digests of the recorded files of a tree, on several cores; the first fault in name order.
std::optional<std::pair<std::string, bool>> first_fault(const std::string& tree, const TreeRecord& record)
{
    std::vector<const std::pair<const std::string, std::string>*> entries;
    for (const auto& entry : record.files)
        entries.push_back(&entry);
    std::vector<std::optional<bool>> faults(entries.size());
    std::vector<char> done(entries.size(), 0);
    digest::pool(entries.size(), 8, [&](std::size_t i) {
        faults[i] = fault(tree + "/" + entries[i]->first, entries[i]->second);
        done[i] = 1;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A job the pool passed over (it threw) counts as a damaged file.
        if (!done[i])
            return std::make_pair(entries[i]->first, false);
        if (faults[i])
            return std::make_pair(entries[i]->first, *faults[i]);
    }
    return std::nullopt;
}

// A tree that arrives as one archive (a runtime, the assets): every file its record lists,
// and the files the game needs from it (needed, below the tree), must be there as recorded;
// with keys the record must come from the archive the post's signed index gives. Otherwise
// the archive is fetched again and the tree replaced whole (merged, for the assets).
bool Check::check_archive_tree(const ArchiveTree& t) const
{
    const std::string& key = t.key;
    const std::string& tree = t.tree;
    const std::string& archive = t.archive;
    const std::optional<TreeRecord> record = read_record(key);
    std::optional<std::pair<std::string, bool>> bad;
    if (!record) {
        bad = std::make_pair(std::string(), true);
    } else if (post_->is_signed() && (!record->sources.count(archive) ||
                                      post_->signed_digest(archive) != record->sources.at(archive))) {
        bad = std::make_pair(std::string(), false);
    } else {
        for (const std::string& file : t.needed)
            if (!record->files.count(file)) {
                bad = std::make_pair(file, true);
                break;
            }
        if (!bad)
            bad = first_fault(tree, *record);
    }
    if (!bad)
        return true;
    const std::string name = shown(bad->first.empty() ? tree : tree + "/" + bad->first);
    show(bad->second ? messages::file_missing(name) : messages::file_changed(name));
    make_dir(TEMP_DIR);
    const std::string local = std::string(TEMP_DIR) + "/" + files::to_utf8(files::u8path(archive).filename());
    if (!download(archive, local)) {
        show(bad->second ? messages::RESTORE_MISSING_FAILED : messages::RESTORE_CHANGED_FAILED);
        return false;
    }
    place_tree(key, local, archive, tree, t.entry, t.merge);
    std::error_code ec;
    fs::remove(files::u8path(local), ec);
    show(messages::file_restored(name));
    return true;
}

// Each library the descriptor names for this platform by its rules: there, and with the
// digest its record gives (with keys, the signed index's for the single library, or the
// record's when the tree came from the signed library archive). A missing or damaged one is
// fetched alone, as the installation fetches it.
bool Check::check_libraries() const
{
    if (!descriptor_->document.get().contains("libraries"))
        return true;
    const std::vector<Library>& libraries = descriptor_->libraries.get();
    const std::optional<TreeRecord> record = read_record("libs");
    const std::string archive = ".launcher/libs.zip";
    const bool archive_vouched = record && record->sources.count(archive) &&
                                 (!post_->is_signed() || post_->signed_digest(archive) == record->sources.at(archive));
    for (const Library& library : libraries) {
        if (!library.passes.get())
            continue;
        std::vector<std::string> wanted;
        if (const std::optional<std::string>& artifact = library.artifact.get())
            wanted.push_back(*artifact);
        if (const std::optional<std::string>& natives = library.natives.get())
            wanted.push_back(*natives);
        for (const std::string& path : wanted) {
            network::throw_if_cancelled();
            const std::string target = paths::require("minecraft/libs", path);
            const std::string remote = ".launcher/libs/" + path;
            std::optional<std::string> expected = post_->signed_digest(remote);
            if (!expected && record && record->files.count(path) && (archive_vouched || !post_->is_signed()))
                expected = record->files.at(path);
            // A library no record vouches for counts as absent.
            const std::optional<bool> missing =
                expected ? fault(target, *expected) : std::optional<bool>(!files::exists(target));
            if (!missing)
                continue;
            const std::string name = shown(target);
            show(*missing ? messages::file_missing(name) : messages::file_changed(name));
            if (!*missing)
                delete_file(target);
            if (!download(remote, target)) {
                show(*missing ? messages::RESTORE_MISSING_FAILED : messages::RESTORE_CHANGED_FAILED);
                return false;
            }
            const std::string sha = digest::compute_file_hash(target);
            update_record("libs", [&](TreeRecord& r) {
                r.sources[remote] = sha;
                r.files[path] = sha;
            });
            show(messages::file_restored(name));
        }
    }
    return true;
}

// With keys, the version directory's descriptor and jar are the post's signed ones: a copy
// that another post or an unsigned run left is fetched again (verified) before it is read.
bool Check::check_version_files(const std::string& name) const
{
    if (!post_->is_signed())
        return true;
    const std::string dir = paths::require("minecraft/versions", name, paths::Form::name);
    make_dir(dir);
    for (const char* file : {"version.json", "version.jar"}) {
        const std::string remote = std::string(".launcher/") + file;
        const std::optional<std::string> listed = post_->signed_digest(remote);
        const std::string path = dir + "/" + file;
        if (!listed)
            continue;
        const std::optional<bool> missing = fault(path, *listed);
        if (!missing)
            continue;
        const std::string shown_name = shown(path);
        show(*missing ? messages::file_missing(shown_name) : messages::file_changed(shown_name));
        if (!download(remote, path)) {
            show(*missing ? messages::RESTORE_MISSING_FAILED : messages::RESTORE_CHANGED_FAILED);
            return false;
        }
        update_record("versions/" + name, [&](TreeRecord& r) {
            r.sources[remote] = *listed;
            r.files[file] = *listed;
        });
        show(messages::file_restored(shown_name));
    }
    return true;
}

// The shared trees the assembly uses: its runtime, its libraries, its asset index.
bool Check::check_shared_trees() const
{
    const json& descriptor = descriptor_->document.get();
    const json* runtime = nullptr;
    if (descriptor.contains("javaVersion") && descriptor.at("javaVersion").is_object() &&
        descriptor.at("javaVersion").contains("tarvik") && descriptor.at("javaVersion").at("tarvik").is_object() &&
        descriptor.at("javaVersion").at("tarvik").contains("name"))
        runtime = &descriptor.at("javaVersion").at("tarvik").at("name");
    // A descriptor that names no runtime of ours leaves the runtime to the player's settings.
    if (runtime) {
        const std::string& runtime_name = Node(*runtime, "the descriptor's runtime name").text();
        const std::string runtime_dir = paths::require("minecraft/java", runtime_name, paths::Form::name);
        if (!check_archive_tree({"java/" + runtime_name, runtime_dir,
                                 ".launcher/java-" + std::string(platform::current.os) + ".zip", runtime_name, false, {}}))
            return false;
    }
    if (!check_libraries())
        return false;
    const std::string index = asset_index_file(descriptor);
    return check_archive_tree({asset_record_key(index), ASSET_DIR, ".launcher/assets.zip", "", true,
                               {index.substr(std::string(ASSET_DIR).size() + 1)}});
}

bool Check::run()
{
    const TreeOperation operation(label_);
    show(messages::CHECKING_FILES);
    const std::string assembly = paths::require("minecraft/assemblies", id_, paths::Form::name);
    // With signing keys the post's index comes first, before the registry may change.
    post_.emplace(id_, progress_, label_);
    if (!files::is_directory(assembly))
        forget_vanished_assembly();

    const std::optional<json> manifest = post_->document(".launcher/info.json");
    if (!manifest)
        return false;
    const json& section = manifest->at("tarvikac");
    if (!truthy(section.at("enable")))
        return true;

    if (!check_listed_files(section))
        return false;
    const json& hash = section.at("hash");
    if (!section.contains("other_mods") || truthy(section.at("other_mods")))
        remove_foreign_mods(assembly + "/mods", hash);
    if (!check_version_files(manifest->at("name").get<std::string>()))
        return false;
    if (!check_version_jar(*manifest))
        return false;
    if (!check_shared_trees())
        return false;
    show(messages::CHECK_DONE);
    return true;
}

// check_tac's answer; a cancel escapes as network::Cancelled.
bool checked(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
{
    try {
        return Check(id, progress, label).run();
    } catch (const network::Cancelled&) {
        throw;
    } catch (const std::runtime_error& told) {
        // A refusal or a full disk: the one line that tells why, then the answer.
        if (dynamic_cast<const signing::Refusal*>(&told) || dynamic_cast<const network::DiskFull*>(&told)) {
            try {
                if (label)
                    label(told.what());
            } catch (...) {
            }
        }
        return false;
    } catch (...) {
        // Whatever went wrong, the caller gets an answer, never an error.
        return false;
    }
}

}  // namespace

bool check_tac(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
{
    try {
        return checked(id, progress, label);
    } catch (const network::Cancelled&) {
        return false;  // a token the caller made its own: still an answer, never an error
    }
}

bool check_tac(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label,
               const network::CancelToken& cancel)
{
    const network::CancelScope scope(cancel);
    return checked(id, progress, label);
}

}  // namespace minecraft
