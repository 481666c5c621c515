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

// The largest document text parsed, in bytes (after any content decoding). The system's
// largest documents, manifests of ten thousand files, take about 1.5 MB.
constexpr std::size_t max_bytes = 16u * 1024u * 1024u;
// The most values (scalars, arrays and objects) one document may hold. A value costs the
// parser 16 to 170 bytes, so a text of max_bytes made of tiny values ("[[],[],...", 5.6
// million of them) would take more than 512 MiB; real documents hold fewer than 50,000.
constexpr std::size_t max_values = 2000000;

// The one parser for every document: nlohmann's parse of a text, refusing one larger than
// max_bytes, nested deeper than max_depth (checked first: ordered_json keeps members in a
// vector, so even the parser copies a deep member when a sibling follows it) or holding more
// than max_values. A refusal is a json::parse_error like any other malformed text.
nlohmann::ordered_json parse(std::string_view text);

// parse of a file's text; a file larger than max_bytes is refused before it is read whole.
// Throws std::runtime_error naming the path when the file cannot be read or is too large,
// json::parse_error when its text is refused.
nlohmann::ordered_json parse_file(const std::string& path);

// What documents that become one once read (a version descriptor and the parents it
// inherits from, merged) may take together: the limits of one document. Each parse with a
// budget takes its text's bytes and its values from it.
struct Budget {
    std::size_t bytes = max_bytes;
    std::size_t values = max_values;
};
// parse and parse_file within what budget has left; a text over it is refused as one over
// the limits is.
nlohmann::ordered_json parse(std::string_view text, Budget& budget);
nlohmann::ordered_json parse_file(const std::string& path, Budget& budget);

// True when a JSON text opens more than max_depth arrays and objects inside each other
// (brackets inside strings do not count). Any text is accepted; never throws.
bool too_deep(std::string_view text);

}  // namespace json_text
