#include "json_text.h"

#include <stdexcept>

namespace json_text {

namespace {

void write(const nlohmann::ordered_json& value, std::string& out, std::size_t depth)
{
    if (value.is_structured() && ++depth > max_depth)
        throw std::runtime_error("the JSON value is nested deeper than " + std::to_string(max_depth) + " levels");
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            out += nlohmann::ordered_json(key).dump(-1, ' ', true);
            out += ": ";
            write(member, out, depth);
        }
        out += '}';
        break;
    }
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            write(element, out, depth);
        }
        out += ']';
        break;
    }
    default:
        // Scalars: nlohmann's own form, with every character outside 0x20..0x7E escaped.
        out += value.dump(-1, ' ', true);
        break;
    }
}

}  // namespace

std::string dump(const nlohmann::ordered_json& value)
{
    std::string out;
    write(value, out, 0);
    return out;
}

namespace {

// The byte at which the nesting first goes past max_depth, or 0 when it never does.
std::size_t depth_overrun(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                in_string = false;
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > max_depth)
                return i + 1;
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            --depth;
        }
    }
    return 0;
}

}  // namespace

bool too_deep(std::string_view text)
{
    return depth_overrun(text) != 0;
}

nlohmann::ordered_json parse(std::string_view text)
{
    if (const std::size_t byte = depth_overrun(text))
        throw nlohmann::ordered_json::parse_error::create(
            101, byte, "the document is nested deeper than " + std::to_string(max_depth) + " levels", nullptr);
    return nlohmann::ordered_json::parse(text);
}

}  // namespace json_text
