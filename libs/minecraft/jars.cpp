#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "diagnostics.h"
#include "files.h"
#include "minecraft/game.h"
#include "minecraft/messages.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace minecraft {

namespace {

constexpr char path_separator = platform::current.path_separator;

// Joins like the platform does: no second separator after one already there.
std::string join(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    const char last = directory.back();
    if (last == path_separator || last == '/')
        return directory + name;
    return directory + path_separator + name;
}

bool has_jar_ending(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ending == ".jar";
}

std::string entry_name(const fs::directory_entry& entry)
{
    return files::to_utf8(entry.path().filename());
}

void walk(const std::string& directory, json& records)
{
    std::vector<std::string> file_names;
    std::vector<std::string> subdirectories;
    {
        std::error_code ec;
        fs::directory_iterator it(files::u8path(directory), ec);
        if (ec)
            return;  // a directory that cannot be listed is passed over silently
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            std::error_code type_ec;
            // A link to a directory counts as a directory, but is not descended into.
            if (it->is_directory(type_ec)) {
                if (!it->is_symlink(type_ec))
                    subdirectories.push_back(entry_name(*it));
            } else {
                file_names.push_back(entry_name(*it));
            }
        }
        // An error while listing ends that directory's listing, with what was read so far.
    }
    for (const std::string& name : file_names) {
        if (!has_jar_ending(name))
            continue;
        const std::string path = join(directory, name);
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(files::u8path(path), ec);
        if (ec) {
            diagnostics::line(messages::file_access_error(path, ec.message()));
            continue;
        }
        json record = json::object();
        record["path"] = path;
        record["name"] = name;
        record["size_bytes"] = static_cast<std::uint64_t>(size);
        record["directory"] = directory;
        records.push_back(std::move(record));
    }
    for (const std::string& name : subdirectories)
        walk(join(directory, name), records);
}

}  // namespace

json find_jar_files(const std::string& directory)
{
    json records = json::array();
    walk(directory, records);
    return records;
}

}  // namespace minecraft
