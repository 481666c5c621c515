#include "tarvikapi/config.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "files.h"
#include "json_text.h"
#include "network.h"
#include "platform.h"
#include "process.h"
#include "signing.h"

namespace fs = std::filesystem;

namespace tarvikapi {

std::string TOKEN;
std::string APIKEY;
std::string APIWEB;
std::string PRIMARY_ORIGIN;
std::string MIRROR_ORIGIN;

namespace {

constexpr const char* settings_file = "site.json";

// Where a package keeps the deployment's settings, relative to the program's folder, and
// whether this program comes from such an installed tree (its defaults lie there).
std::string packaged_settings_file(const std::string& program_dir)
{
    return program_dir + "/../share/tarvik/" + settings_file;
}

bool installed_without_settings()
{
    const std::string dir = process::program_directory();
    if (dir.empty())
        return false;
    const std::string packaged = packaged_settings_file(dir);
    return files::is_directory(files::to_utf8(files::u8path(packaged).parent_path())) &&
           !files::exists(packaged);
}

// What the missing-setting error adds for an installed program whose package has no
// settings: the file the deployment has to add.
std::string package_hint()
{
    if (files::exists(settings_file) || !installed_without_settings())
        return {};
    std::error_code ec;
    const fs::path file = files::u8path(packaged_settings_file(process::program_directory()));
    fs::path packaged = fs::weakly_canonical(file, ec);
    if (ec)
        packaged = file.lexically_normal();
    return ". Пакет собран без настроек сайта: добавьте в него файл " + files::to_utf8(packaged);
}

struct Setting {
    const char* member;
    const char* variable;
    bool required;
};

std::string strip_trailing_slash(std::string origin)
{
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

// The keys that posts must be signed with: TARVIK_SIGNING_KEYS (comma-separated), else the
// optional "signing_keys" of site.json (a list of texts); none when neither names one.
template <typename Settings>
std::vector<signing::Key> signing_keys(Settings& settings)
{
    const char* env = std::getenv("TARVIK_SIGNING_KEYS");
    if (env && *env) {
        try {
            return signing::parse_key_list(env);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string("the setting TARVIK_SIGNING_KEYS: ") + e.what());
        }
    }
    const json& file = settings();
    if (!file.contains("signing_keys"))
        return {};
    const std::string where = std::string("the setting \"signing_keys\" in ") + settings_file;
    const json& list = file.at("signing_keys");
    if (!list.is_array())
        throw std::runtime_error(where + " is not a list of texts");
    std::vector<signing::Key> keys;
    for (const json& key : list) {
        if (!key.is_string())
            throw std::runtime_error(where + " is not a list of texts");
        try {
            keys.push_back(signing::parse_key(key.get_ref<const std::string&>()));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(where + ": " + e.what());
        }
    }
    return keys;
}

}  // namespace

void init()
{
    const Setting wanted[] = {
        {"primary_origin", "TARVIK_PRIMARY_ORIGIN", true},
        {"mirror_origin", "TARVIK_MIRROR_ORIGIN", true},
        {"api_key", "TARVIK_API_KEY", true},
        {"ca_bundle", "TARVIK_CA_BUNDLE", false},
    };
    std::string values[4];
    std::optional<json> file;  // read only when the environment leaves a setting open
    auto settings = [&]() -> const json& {
        if (!file) {
            if (files::exists(settings_file)) {
                try {
                    file = json_text::parse_file(settings_file);
                } catch (const json::parse_error& e) {
                    // The parser's own message quotes the text it read, which may be the API key.
                    throw std::runtime_error(std::string("the settings file ") + settings_file +
                                             " is not valid JSON (at byte " + std::to_string(e.byte) + ")");
                }
                if (!file->is_object())
                    throw std::runtime_error(std::string("the settings file ") + settings_file + " does not hold a JSON object");
            } else {
                file = json::object();
            }
        }
        return *file;
    };
    for (int i = 0; i < 4; ++i) {
        const char* env = std::getenv(wanted[i].variable);
        if (env && *env) {
            values[i] = env;
            continue;
        }
        if (settings().contains(wanted[i].member)) {
            const json& v = settings().at(wanted[i].member);
            if (!v.is_string())
                throw std::runtime_error(std::string("the setting \"") + wanted[i].member + "\" in " + settings_file + " is not a text");
            values[i] = v.get<std::string>();
        }
        if (values[i].empty() && wanted[i].required)
            throw std::runtime_error(std::string("Не задана настройка \"") + wanted[i].member + "\": укажите её в " +
                                     settings_file + " или в " + wanted[i].variable + package_hint());
    }
    const std::vector<signing::Key> keys = signing_keys(settings);
    for (int i = 0; i < 2; ++i)
        if (!network::is_http_url(values[i]))
            throw std::runtime_error(std::string("the setting \"") + wanted[i].member + "\" (" + values[i] +
                                     ") is not an http:// or https:// origin");
    if (!values[3].empty()) {
        std::error_code ec;
        if (!fs::is_regular_file(files::u8path(values[3]), ec))
            throw std::runtime_error(std::string("the setting \"ca_bundle\" names ") + values[3] +
                                     ", which is not a readable certificate file");
    }
    PRIMARY_ORIGIN = strip_trailing_slash(values[0]);
    MIRROR_ORIGIN = strip_trailing_slash(values[1]);
    APIKEY = values[2];
    APIWEB = PRIMARY_ORIGIN + "/api";
    network::set_ca_bundle(values[3]);
    signing::set_keys(keys);

    TOKEN.clear();
    if (files::anything_at("token.xt")) {
        // read_file's error already names token.xt and says why.
        TOKEN = files::read_file("token.xt");
    }
}

std::string enter_player_folder()
{
    return enter_player_folder(process::program_directory());
}

std::string enter_player_folder([[maybe_unused]] const std::string& program_dir)
{
    if constexpr (platform::current.os == platform::windows_platform.os)
        return {};
    if (files::exists(settings_file) || program_dir.empty())
        return {};
    const std::string packaged = packaged_settings_file(program_dir);
    if (!files::exists(packaged))
        return {};
    std::string base;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home == '/') {
        base = data_home;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/')
            throw std::runtime_error("Не найдена домашняя папка (HOME): положите site.json в папку запуска");
        base = std::string(home) + "/.local/share";
    }
    const std::string folder = base + "/tarvik";
    try {
        files::make_directories(folder);
        const std::string copy = folder + "/" + settings_file;
        if (!files::anything_at(copy))
            files::write_file_atomic(copy, files::read_file(packaged, 16u << 20));
        fs::current_path(files::u8path(folder));
    } catch (const std::exception& e) {
        throw std::runtime_error("Не удалось подготовить папку " + folder + ": " + e.what());
    }
    return folder;
}

std::string escape_path(const std::string& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto ch = static_cast<unsigned char>(c);
        const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                                ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

std::string download_url(const std::string& origin, const std::string& post_id, const std::string& path)
{
    // The service decodes the query: a "+" left as it is would arrive as a space, "&" and "#"
    // would cut the path short.
    return origin + "/download/" + post_id + "?file=" + escape_path(path);
}

std::string envelope(const std::string& mode, const json& fields)
{
    json body = json::object();
    body["api"] = APIKEY;
    body["mode"] = mode;
    for (const auto& [key, value] : fields.items())
        body[key] = value;
    return json_text::dump(body);
}

json request(const std::string& mode, const json& fields)
{
    const std::string answer = network::post_json(APIWEB, envelope(mode, fields));
    try {
        return json_text::parse(answer);
    } catch (const json::parse_error&) {
        throw std::runtime_error("the service answered \"" + mode + "\" with something that is not JSON (" + network::printable_url(APIWEB) + ")");
    }
}

json get_launcher()
{
    return request("get_launcher", json::object());
}

}  // namespace tarvikapi
