// The parser's memory at the size cap, driven by bench/json_bench.sh:
//   json_bench make SHAPE FILE   writes a document of SHAPE just under json_text::max_bytes
//   json_bench parse FILE        parses FILE through json_text::parse_file; prints the outcome
// The shapes are the ones that cost the most memory per byte of text.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "json_text.h"

namespace {

constexpr std::size_t cap = json_text::max_bytes;

// "[" + items separated by "," + "]", as many as fit under the cap.
std::string list_of(std::string_view item)
{
    std::string text = "[";
    while (text.size() + item.size() + 2 <= cap) {
        if (text.size() > 1)
            text += ',';
        text += item;
    }
    return text + "]";
}

// Short distinct member names: "0", "1", ... in base 36.
std::string name_of(std::size_t n)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name;
    do {
        name.insert(name.begin(), digits[n % 36]);
        n /= 36;
    } while (n);
    return name;
}

std::string members(std::string_view value)
{
    std::string text = "{";
    for (std::size_t i = 0;; ++i) {
        std::string member = "\"";
        member += name_of(i);
        member += "\":";
        member += value;
        if (text.size() + member.size() + 2 > cap)
            break;
        if (i)
            text += ',';
        text += member;
    }
    return text + "}";
}

// Chains of arrays nested json_text::max_depth deep, side by side: two bytes per array.
std::string chains()
{
    const std::string chain = std::string(json_text::max_depth - 1, '[') + std::string(json_text::max_depth - 1, ']');
    return list_of(chain);
}

// The same with objects: {"":{"":...}}, five bytes per object.
std::string object_chains()
{
    std::string chain;
    for (std::size_t i = 0; i + 1 < json_text::max_depth; ++i)
        chain += "{\"\":";
    chain += "0";
    chain.append(json_text::max_depth - 1, '}');
    return list_of(chain);
}

std::string shape(std::string_view name)
{
    if (name == "empty-arrays")
        return list_of("[]");
    if (name == "empty-objects")
        return list_of("{}");
    if (name == "zeros")
        return list_of("0");
    if (name == "empty-strings")
        return list_of("\"\"");
    if (name == "members")
        return members("0");
    if (name == "members-of-arrays")
        return members("[]");
    if (name == "members-of-objects")
        return members("{}");
    if (name == "deep-chains")
        return chains();
    if (name == "long-string")
        return "[\"" + std::string(cap - 4, 'x') + "\"]";
    if (name == "deep-object-chains")
        return object_chains();
    throw std::runtime_error("unknown shape " + std::string(name));
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "make" && argc == 4) {
            const std::string text = shape(argv[2]);
            std::ofstream(argv[3], std::ios::binary) << text;
            std::cout << text.size() << "\n";
            return 0;
        }
        if (command == "parse" && argc == 3) {
            const auto document = json_text::parse_file(argv[2]);
            std::cout << "parsed, " << document.size() << " top-level values\n";
            return 0;
        }
        std::cerr << "usage: json_bench make SHAPE FILE | json_bench parse FILE\n";
        return 2;
    } catch (const std::exception& e) {
        std::cout << "refused: " << e.what() << "\n";
        return 1;
    }
}
