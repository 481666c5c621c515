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
bool apply_update(const std::string& path, const std::string& key_target, const json& entry, const Applier& a)
{
    const json_node::Node fields = entry_node(entry, path);
    const std::string& url = fields.at("url").text();
    const std::string& name = fields.at("name").text();
    const std::optional<std::string> name_target = paths::local_path(a.base, name);
    if (!name_target) {
        paths::report_refused(name);
        return true;
    }
    // The key's file could not be deleted anyway: fail before fetching anything.
    throw_if_directory(key_target);
    return replace_by_download(
        *name_target, [&](const std::string& temp) { return a.download(url, temp); },
        [&] { remove_file(key_target); });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> planned_downloads(const json& merged, const std::string& base)
{
    std::vector<std::pair<std::string, std::string>> plan;
    for (const auto& [path, entry] : merged.items()) {
        if (!entry.is_object() || !entry.contains("mode"))
            break;
        const json& mode = entry.at("mode");
        if (!mode.is_string() || (mode != "update" && mode != "remove"))
            continue;
        const std::optional<std::string> key_target = paths::local_path(base, path);
        if (!key_target)
            continue;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(files::u8path(*key_target), ec)))
            break;  // neither mode can delete it
        if (mode == "remove")
            continue;
        const json& fields = entry;  // a structured binding cannot be captured everywhere
        const auto text = [&fields](const char* name) {
            return fields.contains(name) && fields.at(name).is_string();
        };
        if (!text("url") || !text("name"))
            break;
        const std::optional<std::string> name_target =
            paths::local_path(base, entry.at("name").get_ref<const std::string&>());
        if (!name_target)
            continue;
        plan.emplace_back(entry.at("url").get<std::string>(), download_path(*name_target));
    }
    return plan;
}

std::optional<std::size_t> apply(const json& merged, const Applier& a)
{
    if (merged.empty())
        return std::nullopt;
    show(a, messages::UPDATE_FOUND);
    const std::string count = std::to_string(merged.size());
    std::size_t k = 0;
    for (const auto& [path, entry] : merged.items()) {
        ++k;
        // A mode that is no text is just another mode: the entry does nothing.
        const json& mode_value = entry_node(entry, path).at("mode").value();
        const std::string mode = mode_value.is_string() ? mode_value.get<std::string>() : std::string();
        const std::string number = " [" + std::to_string(k) + "/" + count + "]";
        if (mode != "remove" && mode != "update")
            continue;
        show(a, mode == "remove" ? messages::removing(path, number) : messages::downloading(path, number));
        const std::optional<std::string> target = paths::local_path(a.base, path);
        if (!target) {
            paths::report_refused(path);
            continue;
        }
        if (mode == "remove")
            remove_file(*target);
        else if (!apply_update(path, *target, entry, a) && a.stop_at_failed_download)
            return k - 1;
    }
    return std::nullopt;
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
