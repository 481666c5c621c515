#include "json_text.h"

#include "files.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <stdexcept>

namespace json_text {

namespace {

void write(const nlohmann::ordered_json& value, std::string& out, std::size_t depth)
{
    if (value.is_structured() && ++depth > max_depth)
        throw std::runtime_error("the JSON value is nested deeper than " + std::to_string(max_depth) + " levels");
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
            write(member, out, depth);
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
            write(element, out, depth);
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
    write(value, out, 0);
    return out;
}

namespace {

// The byte at which the nesting first goes past max_depth, or 0 when it never does.
std::size_t depth_overrun(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                in_string = false;
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > max_depth)
                return i + 1;
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            --depth;
        }
    }
    return 0;
}

}  // namespace

// Builds an ordered_json the way nlohmann's own parser does, but finds an object's
// existing members through a hash index instead of ordered_map's linear search, so a
// document with n members parses in linear time, not quadratic (a hostile answer of a few
// million members would otherwise keep the parser busy for hours). A repeated member keeps
// its first place and takes the last value, as nlohmann's parser does.
class OrderedBuilder : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    using json = nlohmann::ordered_json;
    using members = std::vector<std::pair<const std::string, json>>;

    json result;

    // limit: the most values the document may hold; too_many: the refusal's text.
    OrderedBuilder(std::size_t limit, std::string too_many) : limit_(limit), too_many_(std::move(too_many)) {}
    std::size_t values() const { return values_; }

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool value) override { return put(json(value)); }
    bool number_integer(number_integer_t value) override { return put(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
    bool string(string_t& value) override { return put(json(std::move(value))); }
    bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }
    bool start_object(std::size_t) override
    {
        json* slot = place(json(json::value_t::object));
        stack_.push_back(Frame{slot, {}, nullptr});
        return true;
    }
    bool key(string_t& name) override
    {
        Frame& top = stack_.back();
        members& list = *top.value->get_ptr<json::object_t*>();
        const auto found = top.index.find(name);
        if (found != top.index.end()) {
            top.pending = &list[found->second].second;
        } else {
            top.index.emplace(name, list.size());
            list.emplace_back(std::move(name), nullptr);
            top.pending = &list.back().second;
        }
        return true;
    }
    bool end_object() override
    {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        json* slot = place(json(json::value_t::array));
        stack_.push_back(Frame{slot, {}, nullptr});
        return true;
    }
    bool end_array() override
    {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        // Rethrown with its own type, as nlohmann's parser would throw it.
        if (const auto* e = dynamic_cast<const json::parse_error*>(&error))
            throw *e;
        if (const auto* e = dynamic_cast<const json::out_of_range*>(&error))
            throw *e;
        throw json::parse_error::create(101, 0, error.what(), nullptr);
    }

private:
    struct Frame {
        json* value;
        std::unordered_map<std::string, std::size_t> index;  // objects only
        json* pending;  // the member whose value comes next
    };
    std::vector<Frame> stack_;
    std::size_t values_ = 0;
    std::size_t limit_;
    std::string too_many_;

    // Where the next value goes: the top level, the array's end, or the member just named.
    json* place(json value)
    {
        if (++values_ > limit_)
            throw json::parse_error::create(101, 0, too_many_, nullptr);
        if (stack_.empty()) {
            result = std::move(value);
            return &result;
        }
        Frame& top = stack_.back();
        if (top.value->is_array()) {
            top.value->get_ptr<json::array_t*>()->push_back(std::move(value));
            return &top.value->get_ptr<json::array_t*>()->back();
        }
        *top.pending = std::move(value);
        return top.pending;
    }
    bool put(json value)
    {
        place(std::move(value));
        return true;
    }
};

bool too_deep(std::string_view text)
{
    return depth_overrun(text) != 0;
}

nlohmann::ordered_json parse(std::string_view text, Budget& budget)
{
    // A document read after others that make one with it is told so: the limit it passed is
    // what those left of it.
    const bool shared = budget.bytes < max_bytes || budget.values < max_values;
    if (text.size() > budget.bytes)
        throw nlohmann::ordered_json::parse_error::create(
            101, budget.bytes + 1,
            shared ? "the document and those read with it are larger than " +
                         std::to_string(max_bytes / (1024 * 1024)) + " MiB together"
                   : "the document is larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MiB",
            nullptr);
    if (const std::size_t byte = depth_overrun(text))
        throw nlohmann::ordered_json::parse_error::create(
            101, byte, "the document is nested deeper than " + std::to_string(max_depth) + " levels", nullptr);
    // nlohmann's lexer takes a NUL byte for the end of the input even when it knows the
    // length, so "123" and a NUL would pass as 123 with whatever follows unread. JSON text
    // holds no NUL anywhere (inside a string it is a control character), so one refuses it.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw nlohmann::ordered_json::parse_error::create(101, nul + 1, "a NUL byte, which no JSON text holds",
                                                          nullptr);
    OrderedBuilder builder(budget.values,
                           shared ? "the document and those read with it hold more than " +
                                        std::to_string(max_values) + " values together"
                                  : "the document holds more than " + std::to_string(max_values) + " values");
    nlohmann::ordered_json::sax_parse(text, &builder);
    budget.bytes -= text.size();
    budget.values -= builder.values();
    return std::move(builder.result);
}

nlohmann::ordered_json parse(std::string_view text)
{
    Budget budget;
    return parse(text, budget);
}

nlohmann::ordered_json parse_file(const std::string& path, Budget& budget)
{
    // Read up to one document's limit, so that a file over what the budget has left is told
    // apart from a file too large by itself.
    return parse(files::read_file(path, max_bytes), budget);
}

nlohmann::ordered_json parse_file(const std::string& path)
{
    Budget budget;
    return parse_file(path, budget);
}

}  // namespace json_text
