// Checked access to a parsed document: a value together with where it sits, so that every
// error names the document and the member ("version descriptor: missing \"mainClass\"",
// "the assembly manifest: \"files\" is not an object") instead of surfacing as a bare JSON
// type error. Every function throws std::runtime_error with such a text.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace json_node {

using json = nlohmann::ordered_json;

// A view: the document must outlive every Node taken from it.
class Node {
public:
    // doc: how errors name the document ("version descriptor", "site.json").
    Node(const json& value, std::string doc);

    const json& value() const { return *value_; }
    bool has(const std::string& key) const;  // throws when the value is no object
    Node at(const std::string& key) const;
    std::size_t size() const;  // throws when the value is no sequence
    Node at(std::size_t index) const;
    const std::string& text() const;
    const json& object() const;  // the value, when it is an object
    // A text as it stands, or a whole number written out in decimal.
    std::string text_or_number() const;
    [[noreturn]] void wrong(const char* kind) const;

    // The member key of an object whose value is value, as met walking object().items(),
    // without looking it up again.
    Node member(const std::string& key, const json& value) const;

private:
    Node(const json& value, std::string doc, std::string path);
    void require_object() const;

    const json* value_;
    std::string doc_;
    std::string path_;
};

}  // namespace json_node
