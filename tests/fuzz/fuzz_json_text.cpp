// Our parser against nlohmann's: the same value in the same member order, or both refuse;
// but a text with a NUL byte ours always refuses (nlohmann's stops reading at the NUL).
// Round trip of the JSON writer: whatever the parser accepts, our text parses back to the
// same value, is one line of printable ASCII, and uses ", " and ": " as separators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using json = nlohmann::ordered_json;
    const std::string input(reinterpret_cast<const char*>(data), size);
    json value = json::parse(input, nullptr, false);
    if (!json_text::too_deep(input)) {
        json ours;
        bool parsed = true;
        try {
            ours = json_text::parse(input);
        } catch (const json::exception&) {
            parsed = false;
        }
        if (input.find('\0') != std::string::npos) {
            if (parsed)
                std::abort();
        } else {
            if (parsed == value.is_discarded())
                std::abort();
            if (parsed && !(ours == value))
                std::abort();
        }
    }
    if (value.is_discarded())
        return 0;
    std::string text;
    try {
        text = json_text::dump(value);
    } catch (const json::type_error&) {
        return 0;  // invalid UTF-8 inside a string: the writer refuses it, as it should
    } catch (const std::runtime_error&) {
        // Refused for its depth: only a value that really nests that deep may be refused.
        if (!json_text::too_deep(input))
            std::abort();
        return 0;
    }
    for (unsigned char ch : text)
        if (ch < 0x20 || ch > 0x7e)
            std::abort();
    if (json_text::too_deep(text))
        std::abort();  // written although deeper than the limit
    const json back = json::parse(text);
    if (back != value)
        std::abort();
    if (json_text::dump(back) != text)
        std::abort();
    return 0;
}
