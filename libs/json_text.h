// The one JSON writer: one line of pure ASCII, ", " and ": ", members in insertion order,
// non-ASCII as lowercase \u escapes (surrogate pairs beyond U+FFFF). Throws on invalid UTF-8
// and on values nested deeper than max_depth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json_text {

// The deepest nesting of arrays and objects the system accepts. Its documents are a few
// levels deep; nlohmann copies, compares and writes values recursively, so a document nested
// tens of thousands of levels deep would overflow the stack in the first copy.
constexpr std::size_t max_depth = 512;

// Throws std::runtime_error for a value nested deeper than max_depth.
std::string dump(const nlohmann::ordered_json& value);

// nlohmann's parse of a text, refusing first one nested deeper than max_depth: ordered_json
// keeps members in a vector, so even the parser copies a deep member when a sibling follows
// it. The refusal is a json::parse_error like any other malformed text.
nlohmann::ordered_json parse(std::string_view text);

// True when a JSON text opens more than max_depth arrays and objects inside each other
// (brackets inside strings do not count). Any text is accepted; never throws.
bool too_deep(std::string_view text);

}  // namespace json_text
