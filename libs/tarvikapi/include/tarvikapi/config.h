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

// An installed program started in a folder without site.json: when its package carries the
// deployment's settings (<program folder>/../share/tarvik/site.json), it works in
// $XDG_DATA_HOME/tarvik (~/.local/share/tarvik when the variable is unset or relative). Makes
// that folder, copies the packaged site.json there unless one is there already (the player's
// edits stay), and makes it the working directory. Answers the folder, or "" when the program
// stays where it is (site.json here, no packaged file, or on Windows, where the installation
// folder is the working one). Throws when the folder cannot be made or entered.
std::string enter_player_folder();
// The same for a program in program_dir.
std::string enter_player_folder(const std::string& program_dir);

// "<origin>/download/<post id>?file=<path>", every byte of path but the unreserved ones
// (letters, digits, "-._~") and "/" percent-encoded as UTF-8, "+", "&", "#", "%" and "="
// among them, so the service reads back the path as it stands. The post id is not escaped.
std::string download_url(const std::string& origin, const std::string& post_id, const std::string& path);
// path with every byte but the unreserved ones and "/" as %XX (upper-case hex).
std::string escape_path(const std::string& path);

// Posts the envelope {"api", "mode", fields...} once and parses the answer, whatever its status.
json request(const std::string& mode, const json& fields);
// The envelope's exact text, as request() sends it.
std::string envelope(const std::string& mode, const json& fields);

json get_launcher();

}  // namespace tarvikapi
