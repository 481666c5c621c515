// The path model: whatever the text, an accepted path is a clean relative path below its
// base (no root, no ".", "..", empty part, "\", ":", control character or name Windows would
// alter), is never a state file, and is accepted again unchanged; an archive entry keeps no
// part that climbs or roots it, and is a path the model accepts unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths.h"

namespace {

std::vector<std::string_view> parts_of(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

void check_clean(std::string_view relative)
{
    if (relative.empty() || relative.find('\\') != std::string_view::npos ||
        relative.find(':') != std::string_view::npos)
        std::abort();
    for (unsigned char c : relative)
        if (c < 0x20 || c == 0x7f)
            std::abort();
    for (std::string_view part : parts_of(relative))
        if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ')
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool as_name = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const paths::Form form = as_name ? paths::Form::name : paths::Form::path;

    if (const std::optional<std::string> r = paths::relative(text, form)) {
        check_clean(*r);
        if (as_name && r->find('/') != std::string::npos)
            std::abort();
        if (paths::relative(*r, form) != r)
            std::abort();
    }
    for (const char* base : {"", "minecraft", "minecraft/versions"}) {
        const std::optional<std::string> local = paths::local_path(base, text, form);
        if (!local)
            continue;
        const std::string prefix = *base ? std::string(base) + "/" : std::string();
        if (local->compare(0, prefix.size(), prefix) != 0)
            std::abort();
        check_clean(std::string_view(*local).substr(prefix.size()));
        if (paths::is_state_file(*local))
            std::abort();
    }
    const std::string entry = paths::archive_entry(text);
    if (!entry.empty()) {
        if (entry.find('\\') != std::string::npos || entry.front() == '/')
            std::abort();
        for (std::string_view part : parts_of(entry))
            if (part.empty() || part == "." || part == ".." ||
                (part.size() >= 2 && part[1] == ':' && ((part[0] | 0x20) >= 'a' && (part[0] | 0x20) <= 'z')))
                std::abort();
        // Portable as well: the path model takes it as it is, and it maps to itself.
        if (paths::relative(entry) != entry || paths::archive_entry(entry) != entry)
            std::abort();
    }
    return 0;
}
