#include "tarvikapi/config.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "files.h"
#include "json_text.h"
#include "network.h"

namespace fs = std::filesystem;

namespace tarvikapi {

std::string TOKEN;
std::string APIKEY;
std::string APIWEB;
std::string PRIMARY_ORIGIN;
std::string MIRROR_ORIGIN;

namespace {

constexpr const char* settings_file = "site.json";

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
    for (int i = 0; i < 4; ++i) {
        const char* env = std::getenv(wanted[i].variable);
        if (env && *env) {
            values[i] = env;
            continue;
        }
        if (!file) {
            std::error_code ec;
            if (fs::exists(files::u8path(settings_file), ec)) {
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
        if (file->contains(wanted[i].member)) {
            const json& v = file->at(wanted[i].member);
            if (!v.is_string())
                throw std::runtime_error(std::string("the setting \"") + wanted[i].member + "\" in " + settings_file + " is not a text");
            values[i] = v.get<std::string>();
        }
        if (values[i].empty() && wanted[i].required)
            throw std::runtime_error(std::string("the setting \"") + wanted[i].member + "\" is missing: set it in " +
                                     settings_file + " or in " + wanted[i].variable);
    }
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

    TOKEN.clear();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(files::u8path("token.xt"), ec))) {
        // read_file's error already names token.xt and says why.
        TOKEN = files::read_file("token.xt");
    }
}

std::string download_url(const std::string& origin, const std::string& post_id, const std::string& path)
{
    return origin + "/download/" + post_id + "?file=" + path;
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
