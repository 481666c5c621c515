#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "files.h"
#include "json_text.h"
#include "support/expect_error.h"
#include "support/test_server.h"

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
    EXPECT_THROW_MSG(json_text::dump(json("a\xff")), json::type_error, "invalid UTF-8 byte at index 1: 0xFF");
    EXPECT_THROW_MSG(json_text::dump(json{{"k\xc3", 1}}), json::type_error, "incomplete UTF-8 string; last byte: 0xC3");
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
    // Each refused where it is wrong, in the library's words.
    const std::pair<const char*, const char*> refused[] = {
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"},
        {"{", "parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input"},
        {"[1,]", "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'"},
        {"{\"a\" 1}", "parse error at line 1, column 6: syntax error while parsing object separator - unexpected number literal"},
        {"<html>", "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
        {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input"},
        {"\"\\ud800\"", "parse error at line 1, column 8: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF "
                     "must be followed by U+DC00..U+DFFF"},
    };
    for (const auto& [bad, message] : refused) {
        EXPECT_THROW_MSG({ const json parsed = json::parse(bad); }, json::parse_error, message) << bad;
        EXPECT_THROW_MSG({ const json parsed = json_text::parse(bad); }, json::parse_error, message) << bad;
    }
    EXPECT_THROW_MSG({ const json parsed = json::parse("[1e400]"); }, json::out_of_range, "number overflow parsing '1e400'");
    EXPECT_THROW_MSG({ const json parsed = json_text::parse("[1e400]"); }, json::out_of_range, "number overflow parsing '1e400'");
}

// A NUL byte ends nothing: the whole text is JSON or it is refused. The fixture is the
// test-suite case "123" then a NUL, which a parser that stops at the NUL takes for 123.
TEST(JsonText, ANulByteAnywhereIsRefused)
{
    const char* source_dir = std::getenv("TARVIK_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr);
    const std::string fixture_path = std::string(source_dir) + "/tests/json_text/data/n_multidigit_number_then_00.json";
    const std::string fixture = files::read_file(fixture_path);
    ASSERT_EQ(fixture, std::string("123\0", 4));
    EXPECT_THROW_MSG(json_text::parse(fixture), json::parse_error, "parse error at byte 4: a NUL byte");
    using namespace std::string_view_literals;
    for (const std::string_view text : {"[1]\0"sv, "{\"a\": 1}\0{\"a\": 2}"sv, "\0"sv, "\"a\0b\""sv, " \0 7"sv})
        EXPECT_THROW_MSG(json_text::parse(text), json::parse_error, "a NUL byte") << json(std::string(text)).dump();
    EXPECT_THROW_MSG(json_text::parse_file(fixture_path), json::parse_error, "a NUL byte");
    EXPECT_EQ(json_text::parse("123"), json(123));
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

// Every document is bounded twice: by its text's size and by the values it holds, so that no
// text the cap lets through costs the parser more than a few hundred MiB. One past either
// limit is a parse error that says which; a text at the size cap is read in the next test.
TEST(JsonText, DocumentsAreBoundedInBytesAndInValues)
{
    const std::size_t cap = json_text::max_bytes;
    auto zeros = [](std::size_t count) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i)
            text += i ? ",0" : "0";
        return text + "]";
    };
    struct Case {
        const char* name;
        std::string text;
        const char* refusal;  // nullptr: parsed
    };
    const Case cases[] = {
        {"one byte more", "\"" + std::string(cap - 1, 'a') + "\"", "the document is larger than 16 MiB"},
        {"white space past the cap", "1" + std::string(cap, ' '), "the document is larger than 16 MiB"},
        {"as many values as allowed", zeros(json_text::max_values - 1), nullptr},  // the array is one too
        {"one value more", zeros(json_text::max_values), "the document holds more than 2000000 values"},
    };
    for (const Case& c : cases) {
        try {
            const json value = json_text::parse(c.text);
            EXPECT_EQ(c.refusal, nullptr) << c.name << " was parsed";
        } catch (const json::parse_error& e) {
            ASSERT_NE(c.refusal, nullptr) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A file is read no further than the cap: one endless file (/dev/zero) is refused like one
// byte too many, and the error names the file. A file as large as the cap is parsed.
TEST(JsonText, ParseFileReadsNoMoreThanTheCap)
{
    test_support::TempWorkDir dir;
    std::ofstream("at-cap.json", std::ios::binary) << std::string(json_text::max_bytes - 1, ' ') << "1";
    std::ofstream("over.json", std::ios::binary) << "\"" << std::string(json_text::max_bytes - 1, 'a') << "\"";
    std::ofstream("bad.json", std::ios::binary) << "{\"a\": ";
    EXPECT_EQ(json_text::parse_file("at-cap.json"), 1);
    const std::pair<std::string, std::string> refused[] = {
        {"over.json", "cannot read over.json: it is larger than 16777216 bytes"},
        {"/dev/zero", "cannot read /dev/zero: it is larger than 16777216 bytes"},
        {"missing.json", "cannot read missing.json: No such file or directory"},
    };
    for (const auto& [path, message] : refused) {
        try {
            json_text::parse_file(path);
            ADD_FAILURE() << path << " was parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_THROW_MSG(json_text::parse_file("bad.json"), json::parse_error,
                     "parse error at line 1, column 7: syntax error while parsing value - unexpected end of input");
}
