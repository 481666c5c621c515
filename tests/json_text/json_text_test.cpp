#include <gtest/gtest.h>

#include <string>

#include "json_text.h"

using json = nlohmann::ordered_json;

TEST(JsonText, WritesOneAsciiLineInMemberOrder)
{
    const std::pair<json, std::string> cases[] = {
        {json::object(), "{}"},
        {json::array(), "[]"},
        {json{{"b", 1}, {"a", 2}}, R"({"b": 1, "a": 2})"},
        {json{{"x", json::array({1, "two", nullptr, true, 2.5})}}, R"({"x": [1, "two", null, true, 2.5]})"},
        {json{{"o", json{{"z", json::object()}, {"y", json::array()}}}}, R"({"o": {"z": {}, "y": []}})"},
        {json("Ник"), R"("\u041d\u0438\u043a")"},
        {json("é€"), R"("\u00e9\u20ac")"},
        {json("😀 𝄞"), R"("\ud83d\ude00 \ud834\udd1e")"},
        {json("q\"b\\s/\b\f\n\t\r\x01\x1f\x7f~ "), R"("q\"b\\s/\b\f\n\t\r\u0001\u001f\u007f~ ")"},
        {json{{"ключ", "значение"}}, R"({"\u043a\u043b\u044e\u0447": "\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u0435"})"},
        {json(-12), "-12"},
        {json(18446744073709551615u), "18446744073709551615"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(json_text::dump(value), text);
    for (const auto& [value, text] : cases)
        EXPECT_EQ(json::parse(json_text::dump(value)), value);  // and reads back the same
}

TEST(JsonText, InvalidUtf8Throws)
{
    EXPECT_THROW(json_text::dump(json("a\xff")), json::exception);
    EXPECT_THROW(json_text::dump(json{{"k\xc3", 1}}), json::exception);
}

// Our parser gives what nlohmann's gives, member order and repeated members included, and
// refuses what it refuses with the same kind of error.
TEST(JsonText, ParseMatchesTheLibrarysParser)
{
    const char* texts[] = {
        R"({"b": 1, "a": [1, 2.5, "x", null, true, false, {}], "c": {"z": {"y": []}}})",
        R"({"k": 1, "j": 2, "k": 3})",
        R"({"k": {"a": 1}, "k": [2]})",
        R"([{"a": 1, "a": {"b": 2, "b": 3}}, -7, 18446744073709551615, 1e300])",
        R"("\u041d\u0438\u043a \ud83d\ude00")",
        "  42  ",
        "null",
    };
    for (const char* text : texts) {
        const json ours = json_text::parse(text);
        const json theirs = json::parse(text);
        EXPECT_EQ(ours, theirs) << text;
        EXPECT_EQ(ours.dump(), theirs.dump()) << text;  // order too
    }
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "<html>", "{} x", "\"\\ud800\""}) {
        EXPECT_THROW(json::parse(bad), json::parse_error) << bad;
        EXPECT_THROW(json_text::parse(bad), json::parse_error) << bad;
    }
    EXPECT_THROW(json::parse("[1e400]"), json::out_of_range);
    EXPECT_THROW(json_text::parse("[1e400]"), json::out_of_range);
}

// Members are found by a hash index, not one by one: two hundred thousand members parse at once,
// with the first place kept for a member given twice.
TEST(JsonText, ManyMembersParseInLinearTime)
{
    std::string text = "{";
    for (int i = 0; i < 200000; ++i)
        text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"m0\": -1}";
    const json value = json_text::parse(text);
    ASSERT_EQ(value.size(), 200000u);
    EXPECT_EQ(value.begin().key(), "m0");
    EXPECT_EQ(value.at("m0"), -1);
    EXPECT_EQ(value.at("m199999"), 199999);
}
