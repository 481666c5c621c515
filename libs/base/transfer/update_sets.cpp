#include "update_sets.h"

#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

#include "files.h"
#include "json_node.h"
#include "messages.h"
#include "paths.h"

namespace fs = std::filesystem;

namespace update_sets {

long long read_version_number(const std::string& path)
{
    try {
        // A number takes a few bytes; a larger file holds none and is not read whole.
        const std::string text = files::read_file(path, 4096);
        std::size_t begin = 0, end = text.size();
        while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
            ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
            --end;
        std::size_t i = begin;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (i == end)
            return -1;
        for (std::size_t j = i; j < end; ++j)
            if (!std::isdigit(static_cast<unsigned char>(text[j])))
                return -1;
        try {
            return std::stoll(text.substr(begin, end - begin));
        } catch (const std::out_of_range&) {
            // Still a whole number: beyond every update number, or below them all.
            return text[begin] == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
        }
    } catch (...) {
        // absent or unreadable: nothing applied yet
        return -1;
    }
}

json merge_pending(const json& sets, long long number)
{
    if (!sets.is_array())
        throw std::runtime_error("the update list is not a sequence of update sets");
    json merged = json::object();
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (static_cast<long long>(i) <= number)
            continue;
        const json& set = sets[i];
        if (!set.is_object())
            throw std::runtime_error("update set " + std::to_string(i) + " is not an object");
        for (const auto& [path, entry] : set.items())
            merged[path] = entry;  // ordered_json keeps an existing key's place
    }
    return merged;
}

void remove_file(const std::string& target)
{
    const fs::path p = files::u8path(target);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st))
        return;
    if (fs::is_directory(st))
        throw std::runtime_error("cannot delete " + target + ": it is a directory");
    if (!fs::remove(p, ec) || ec)
        throw std::runtime_error("cannot delete " + target + (ec ? ": " + ec.message() : std::string()));
}

namespace {

std::string download_path(const std::string& target)
{
    return target + ".download";
}

}  // namespace

bool replace_by_download(const std::string& target, const std::function<bool(const std::string&)>& download,
                         const std::function<void()>& before_replace)
{
    const std::string temp = download_path(target);
    const fs::path temp_path = files::u8path(temp);
    std::error_code ec;
    fs::remove(temp_path, ec);
    bool fetched = false;
    try {
        fetched = download(temp);
        if (fetched && before_replace)
            before_replace();
    } catch (...) {
        fs::remove(temp_path, ec);
        throw;
    }
    if (fetched) {
        try {
            files::place_file(temp, target);
        } catch (const std::runtime_error&) {
            fetched = false;  // something in the way (a directory): counts as a failed download
        }
    }
    if (!fetched)
        fs::remove(temp_path, ec);
    return fetched;
}

namespace {

void show(const Applier& a, const std::string& text)
{
    if (a.label)
        a.label(text);
}

json_node::Node entry_node(const json& entry, const std::string& path)
{
    return json_node::Node(entry, "update entry " + path);
}

void throw_if_directory(const std::string& target)
{
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(files::u8path(target), ec)))
        throw std::runtime_error("cannot delete " + target + ": it is a directory");
}

// False when the download failed (or its file could not be moved into place).
bool apply_update(const Entry& entry, const Applier& a)
{
    if (entry.no_fields)
        std::rethrow_exception(entry.no_fields);
    if (!entry.name_target) {
        paths::report_refused(entry.name);
        return true;
    }
    // The key's file could not be deleted anyway: fail before fetching anything.
    throw_if_directory(*entry.key_target);
    return replace_by_download(
        *entry.name_target, [&](const std::string& temp) { return a.download(entry.url, temp); },
        [&] { remove_file(*entry.key_target); });
}

}  // namespace

std::vector<Entry> read_entries(const json& merged, const std::string& base)
{
    std::vector<Entry> entries;
    entries.reserve(merged.size());
    for (const auto& item : merged.items()) {
        Entry entry;
        entry.path = item.key();
        const json& value = item.value();
        try {
            // A mode that is no text is just another mode: the entry does nothing.
            const json& mode = entry_node(value, entry.path).at("mode").value();
            entry.mode = mode.is_string() ? mode.get<std::string>() : std::string();
        } catch (...) {
            entry.no_mode = std::current_exception();
        }
        entry.key_target = paths::local_path(base, entry.path);
        if (!entry.no_mode && entry.mode == "update") {
            try {
                const json_node::Node fields = entry_node(value, entry.path);
                entry.url = fields.at("url").text();
                entry.name = fields.at("name").text();
                entry.name_target = paths::local_path(base, entry.name);
            } catch (...) {
                entry.no_fields = std::current_exception();
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::pair<std::string, std::string>> planned_downloads(const std::vector<Entry>& entries)
{
    std::vector<std::pair<std::string, std::string>> plan;
    for (const Entry& entry : entries) {
        if (entry.no_mode)
            break;
        if (entry.mode != "update" && entry.mode != "remove")
            continue;
        if (!entry.key_target)
            continue;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(files::u8path(*entry.key_target), ec)))
            break;  // neither mode can delete it
        if (entry.mode == "remove")
            continue;
        if (entry.no_fields)
            break;
        if (!entry.name_target)
            continue;
        plan.emplace_back(entry.url, download_path(*entry.name_target));
    }
    return plan;
}

std::vector<std::pair<std::string, std::string>> planned_downloads(const json& merged, const std::string& base)
{
    return planned_downloads(read_entries(merged, base));
}

std::optional<std::size_t> apply(const std::vector<Entry>& entries, const Applier& a)
{
    if (entries.empty())
        return std::nullopt;
    show(a, messages::UPDATE_FOUND);
    const std::string count = std::to_string(entries.size());
    std::size_t k = 0;
    for (const Entry& entry : entries) {
        ++k;
        if (entry.no_mode)
            std::rethrow_exception(entry.no_mode);
        const std::string number = " [" + std::to_string(k) + "/" + count + "]";
        if (entry.mode != "remove" && entry.mode != "update")
            continue;
        show(a, entry.mode == "remove" ? messages::removing(entry.path, number) : messages::downloading(entry.path, number));
        if (!entry.key_target) {
            paths::report_refused(entry.path);
            continue;
        }
        if (entry.mode == "remove")
            remove_file(*entry.key_target);
        else if (!apply_update(entry, a) && a.stop_at_failed_download)
            return k - 1;
    }
    return std::nullopt;
}

std::optional<std::size_t> apply(const json& merged, const Applier& a)
{
    return update_sets::apply(read_entries(merged, a.base), a);
}

long long last_whole_set(const json& sets, long long number, const json& merged, std::size_t stopped)
{
    std::map<std::string, std::size_t> place;
    for (const auto& [path, entry] : merged.items())
        place.emplace(path, place.size());
    long long whole = number;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (static_cast<long long>(i) <= number)
            continue;
        for (const auto& [path, entry] : sets[i].items())
            if (place.at(path) >= stopped)
                return whole;
        whole = static_cast<long long>(i);
    }
    return whole;
}

}  // namespace update_sets
