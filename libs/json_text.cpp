#include "json_text.h"

namespace json_text {

namespace {

void write(const nlohmann::ordered_json& value, std::string& out)
{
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
            write(member, out);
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
            write(element, out);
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
    write(value, out);
    return out;
}

}  // namespace json_text
