#include "minecraft/records.h"

#include <filesystem>
#include <future>
#include <system_error>
#include <stdexcept>

#include "digest.h"
#include "files.h"
#include "json_text.h"
#include "network.h"
#include "unzip.h"

namespace fs = std::filesystem;

namespace minecraft {

namespace {

using json = nlohmann::ordered_json;

std::map<std::string, std::string> text_map(const json& doc, const char* member)
{
    std::map<std::string, std::string> out;
    const auto it = doc.find(member);
    if (it == doc.end() || !it->is_object())
        throw std::runtime_error(std::string("no object \"") + member + "\"");
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string())
            throw std::runtime_error("\"" + name + "\" is no text");
        out[name] = value.get<std::string>();
    }
    return out;
}

json to_json(const TreeRecord& record)
{
    json doc = json::object();
    doc["sources"] = json::object();
    for (const auto& [path, sha] : record.sources)
        doc["sources"][path] = sha;
    doc["files"] = json::object();
    for (const auto& [path, sha] : record.files)
        doc["files"][path] = sha;
    return doc;
}

std::optional<TreeRecord> parse_record(const std::string& path)
{
    try {
        if (!files::anything_at(path))
            return std::nullopt;
        const json doc = json_text::parse_file(path);
        if (!doc.is_object())
            return std::nullopt;
        return TreeRecord{text_map(doc, "sources"), text_map(doc, "files")};
    } catch (const std::exception&) {
        return std::nullopt;  // a record that cannot be read vouches for nothing
    }
}

void write_unlocked(const std::string& path, const TreeRecord& record)
{
    files::make_directories(files::to_utf8(files::u8path(path).parent_path()));
    files::write_file_atomic(path, json_text::dump(to_json(record)));
}

files::FileLock lock_record(const std::string& path)
{
    files::make_directories(files::to_utf8(files::u8path(path).parent_path()));
    return files::FileLock(path);
}

void remove_tree(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(files::u8path(path), ec);
    if (ec)
        throw std::runtime_error("cannot remove " + path + ": " + ec.message());
}

}  // namespace

std::string record_path(const std::string& key)
{
    return std::string(RECORDS_DIR) + "/" + key + ".json";
}

std::string asset_record_key(const std::string& index_file)
{
    return "assets/" + files::to_utf8(files::u8path(index_file).stem());
}

std::optional<TreeRecord> read_record(const std::string& key)
{
    return parse_record(record_path(key));
}

void write_record(const std::string& key, const TreeRecord& record)
{
    const std::string path = record_path(key);
    const files::FileLock lock = lock_record(path);
    write_unlocked(path, record);
}

void forget_record(const std::string& key)
{
    const std::string path = record_path(key);
    const files::FileLock lock = lock_record(path);
    std::error_code ec;
    fs::remove(files::u8path(path), ec);
    if (ec)
        throw std::runtime_error("cannot remove " + path + ": " + ec.message());
}

void update_record(const std::string& key, const std::function<void(TreeRecord&)>& change)
{
    const std::string path = record_path(key);
    const files::FileLock lock = lock_record(path);
    TreeRecord record = parse_record(path).value_or(TreeRecord{});
    change(record);
    write_unlocked(path, record);
}

void place_tree(const std::string& key, const std::string& archive, const std::string& source,
                const std::string& tree, const std::string& entry, bool merge)
{
    const std::string staging = tree + ".partial";
    remove_tree(staging);
    try {
        // The archive's own digest is taken while it is extracted.
        std::future<std::string> archive_digest;
        try {
            archive_digest = std::async(std::launch::async, [&archive] { return digest::compute_file_hash(archive); });
        } catch (const std::system_error&) {
            // no thread to be had: taken afterwards
        }
        std::map<std::string, std::string> digests;
        unzip::extract_zip(archive, staging, {}, &digests);
        network::throw_if_cancelled();  // an archive cut short by a cancel never lands
        const std::string from = entry.empty() ? staging : staging + "/" + entry;
        if (!files::is_directory(from))
            throw std::runtime_error("the archive " + archive + " holds no " + entry);
        TreeRecord record;
        if (merge)
            record = read_record(key).value_or(TreeRecord{});
        record.sources[source] = archive_digest.valid() ? archive_digest.get() : digest::compute_file_hash(archive);
        // Only the named entry's files: whatever else the archive holds stays in the staging
        // directory and goes with it.
        const std::string prefix = entry.empty() ? std::string() : entry + "/";
        for (const auto& [name, sha] : digests)
            if (name.compare(0, prefix.size(), prefix) == 0)
                record.files[name.substr(prefix.size())] = sha;
        // From here the tree counts as absent until its record is back.
        forget_record(key);
        if (!merge)
            remove_tree(tree);
        files::move_tree(from, tree);
        remove_tree(staging);
        write_record(key, record);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(files::u8path(staging), ec);
        throw;
    }
}

}  // namespace minecraft
