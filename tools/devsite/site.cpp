#include "site.h"

#include <stdexcept>

#include "files.h"
#include "json_node.h"
#include "json_text.h"
#include "paths.h"

namespace fs = std::filesystem;

namespace devsite {

Settings read_settings(const fs::path& root)
{
    const fs::path file = root / settings_name;
    json doc;
    try {
        doc = json_text::parse_file(files::to_utf8(file));
    } catch (const json::exception& e) {
        throw std::runtime_error(files::to_utf8(file) + " is not valid JSON: " + e.what());
    }
    if (!doc.is_object())
        throw std::runtime_error(files::to_utf8(file) + " does not hold a JSON object");
    const json_node::Node settings(doc, files::to_utf8(file));
    Settings s;
    s.api_key = settings.at("api_key").text_or_number();
    s.launcher_post = settings.at("launcher_post").text_or_number();
    if (settings.has("posts"))
        s.posts = settings.at("posts").object();
    if (doc.contains("delay_ms")) {
        const json& delay = doc["delay_ms"];
        const auto ms = [&](const char* name) {
            if (!delay.is_object() || !delay.contains(name))
                return 0;
            if (!delay[name].is_number_integer() || delay[name].get<long long>() < 0 ||
                delay[name].get<long long>() > 600000)
                throw std::runtime_error(files::to_utf8(file) + ": \"delay_ms\" -> \"" + name +
                                         "\" is not a whole number of milliseconds up to 600000");
            return delay[name].get<int>();
        };
        s.api_delay_ms = ms("api");
        s.download_delay_ms = ms("download");
    }
    return s;
}

void write_settings(const fs::path& root, const Settings& settings)
{
    json doc = json::object();
    doc["api_key"] = settings.api_key;
    doc["launcher_post"] = settings.launcher_post;
    doc["posts"] = settings.posts;
    if (settings.api_delay_ms > 0 || settings.download_delay_ms > 0)
        doc["delay_ms"] = {{"api", settings.api_delay_ms}, {"download", settings.download_delay_ms}};
    // It holds the API key: the owner's alone.
    files::write_file_atomic(files::to_utf8(root / settings_name), doc.dump(2) + "\n", true);
}

std::optional<fs::path> resolve_post_file(const fs::path& root, const std::string& post_id,
                                          const std::string& file)
{
    // Checked as text first, by the clients' own path model (paths::relative); a backslash
    // is refused outright: no file of a post has one in its name.
    const std::optional<std::string> id = paths::relative(post_id, paths::Form::name);
    const std::optional<std::string> relative = paths::relative(file);
    if (!id || !relative || file.find('\\') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    const fs::path post_dir = fs::weakly_canonical(root / "posts" / files::u8path(*id), ec);
    if (ec)
        return std::nullopt;
    const fs::path target = fs::weakly_canonical(post_dir / files::u8path(*relative), ec);
    if (ec)
        return std::nullopt;
    // A link inside the post may still point elsewhere: the resolved file must lie below.
    auto rel = target.lexically_relative(post_dir);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        return std::nullopt;
    if (!fs::is_regular_file(target, ec))
        return std::nullopt;
    return target;
}

}  // namespace devsite
