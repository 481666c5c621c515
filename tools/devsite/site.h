// The site's own settings (devsite.json in the site directory) and where a post's files lie.
// Functions throw std::runtime_error naming the file or member, except where they say otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devsite {

using json = nlohmann::ordered_json;

struct Settings {
    std::string api_key;
    std::string launcher_post;
    json posts = json::object();  // post id -> post object ("title", "mode", anything else)
    // "delay_ms": {"api": ms, "download": ms}: each answer of that service waits so long
    // before it is sent, so tests and the demo see a slow site.
    int api_delay_ms = 0;
    int download_delay_ms = 0;
};

constexpr const char* settings_name = "devsite.json";
constexpr const char* accounts_name = "accounts.json";

// Reads DIR/devsite.json.
Settings read_settings(const std::filesystem::path& root);
void write_settings(const std::filesystem::path& root, const Settings& settings);

// The regular file that a download request names, or nothing when it is absent or the
// path would leave the post's directory (absolute, drive letter, "..", backslash forms,
// a link that points outside). Never throws.
std::optional<std::filesystem::path> resolve_post_file(const std::filesystem::path& root,
                                                       const std::string& post_id,
                                                       const std::string& file);

}  // namespace devsite
