// The depth limit that keeps documents nested 100,000 levels deep away from recursive code:
// the JSON writer refuses them, and the one parse helper refuses their text before
// ordered_json's parser copies a deep member.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "json_text.h"
#include "minecraft/game.h"
#include "support/expect_error.h"
#include "support/hostile_server.h"
#include "confinement.h"

namespace hostile = test_support::hostile;
using json = nlohmann::ordered_json;

namespace {

json nested(std::size_t levels)
{
    // Built from the inside out by moves: no recursive copy on the way.
    json value = 1;
    for (std::size_t i = 0; i < levels; ++i) {
        json outer = json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(DepthLimit, TheWriterWritesUpToTheLimitAndRefusesDeeper)
{
    const std::string at_limit = json_text::dump(nested(json_text::max_depth));
    EXPECT_EQ(at_limit, std::string(json_text::max_depth, '[') + "1" + std::string(json_text::max_depth, ']'));
    for (const std::size_t levels : {json_text::max_depth + 1, std::size_t{100000}}) {
        try {
            json_text::dump(nested(levels));
            ADD_FAILURE() << levels << " levels were written";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "the JSON value is nested deeper than 512 levels");
        }
    }
}

TEST(DepthLimit, TextsAreMeasuredOutsideStrings)
{
    struct Case {
        std::string text;
        bool deep;
    };
    const std::string open(json_text::max_depth, '[');
    const Case cases[] = {
        {open + std::string(json_text::max_depth, ']'), false},
        {"[" + open + std::string(json_text::max_depth + 1, ']'), true},
        {hostile::deep_object(json_text::max_depth + 1), true},
        {"[\"" + std::string(100000, '[') + "\"]", false},        // brackets inside a text
        {"[\"\\\"" + std::string(100000, '{') + "\"]", false},    // after an escaped quote
        {"[\"\\\\\"" + std::string(100000, '[') + "]", true},      // the text ended before them
        {std::string(100000, ']') + open, false},                 // closers first never go negative
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_text::too_deep(c.text), c.deep) << c.text.substr(0, 40);
}

TEST(DepthLimit, ParseRefusesDeepTextsAsAParseError)
{
    // The 513th opening, counting the outer object, is byte 521.
    const std::string deep = hostile::deep_member(100000);
    try {
        json_text::parse(deep);
        ADD_FAILURE() << "parsed";
    } catch (const json::parse_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.parse_error.101] parse error at byte 521: the document is nested "
                               "deeper than 512 levels");
    }
    EXPECT_EQ(json_text::parse(R"({"a": [1, {"b": "[[["}]})"), json::parse(R"({"a": [1, {"b": "[[["}]})"));
    EXPECT_THROW_MSG(json_text::parse("{\"a\": "), json::parse_error,
                     "syntax error while parsing value - unexpected end of input");
}

TEST(DepthLimit, ADeepOrHugeRegistryOnDiskIsAnErrorNotACrash)
{
    hostile_test::Confinement confinement;
    std::filesystem::create_directories("minecraft");
    const std::pair<std::string, std::string> cases[] = {
        {hostile::deep_member(100000), "the registry minecraft/versions.json is not JSON"},
        {"{}" + std::string(json_text::max_bytes, ' '), "cannot read minecraft/versions.json: it is larger than 16777216 bytes"},
    };
    for (const auto& [text, error] : cases) {
        std::ofstream("minecraft/versions.json", std::ios::trunc) << text;
        try {
            minecraft::read_registry();
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
        }
    }
    confinement.check("registry");
}

}  // namespace
