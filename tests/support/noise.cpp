#include "support/noise.h"

namespace test_support {

std::string noise(std::size_t size, std::uint32_t seed)
{
    // xorshift32: fast, and nothing a compressor finds a pattern in.
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return s;
}

std::string noise(std::size_t size, std::string_view name)
{
    std::uint32_t seed = 2166136261u;  // FNV-1a of the name
    for (char c : name)
        seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
    return noise(size, seed);
}

}  // namespace test_support
