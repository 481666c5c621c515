// The one JSON writer: one line of pure ASCII, ", " and ": ", members in insertion order,
// non-ASCII as lowercase \u escapes (surrogate pairs beyond U+FFFF). Throws on invalid UTF-8.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace json_text {

std::string dump(const nlohmann::ordered_json& value);

}  // namespace json_text
