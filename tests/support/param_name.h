// Names the rows of a parameterised test after their own text, as GoogleTest allows them:
// letters and digits kept, every other byte "_".
#pragma once

#include <string>
#include <string_view>

namespace test_support {

inline std::string param_name(std::string_view text)
{
    std::string name;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += keep ? c : '_';
    }
    return name;
}

}  // namespace test_support
