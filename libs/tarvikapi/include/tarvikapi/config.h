// Deployment settings, the user token, download addresses, the service request core and
// get_launcher. init() and the requests throw std::runtime_error with a message that says
// what failed; nlohmann::json::exception may escape from reading an answer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tarvikapi {

using json = nlohmann::ordered_json;

// Set by init() and read-only afterwards.
extern std::string TOKEN;           // content of token.xt, or "" when there is none
extern std::string APIKEY;          // the "api" member of every request
extern std::string APIWEB;          // the service endpoint: primary origin + "/api"
extern std::string PRIMARY_ORIGIN;  // without a trailing "/"
extern std::string MIRROR_ORIGIN;

// Reads site.json in the working directory (each setting overridable by TARVIK_PRIMARY_ORIGIN,
// TARVIK_MIRROR_ORIGIN, TARVIK_API_KEY, TARVIK_CA_BUNDLE; the optional "signing_keys" by
// TARVIK_SIGNING_KEYS, comma-separated) and token.xt, and sets the keys that posts must be
// signed with (none: posts are not checked). Throws when a setting is missing or malformed
// or token.xt exists and cannot be read.
void init();

// "<origin>/download/<post id>?file=<path>", nothing escaped.
std::string download_url(const std::string& origin, const std::string& post_id, const std::string& path);

// Posts the envelope {"api", "mode", fields...} once and parses the answer, whatever its status.
json request(const std::string& mode, const json& fields);
// The envelope's exact text, as request() sends it.
std::string envelope(const std::string& mode, const json& fields);

json get_launcher();

}  // namespace tarvikapi
