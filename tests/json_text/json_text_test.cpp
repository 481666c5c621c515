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
