#include "paths.h"
#include "messages.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "diagnostics.h"

namespace fs = std::filesystem;

namespace paths {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Splits on both separators, dropping empty and "." parts.
std::vector<std::string_view> split_parts(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            std::string_view part = path.substr(start, i - start);
            if (!part.empty() && part != ".")
                parts.push_back(part);
            start = i + 1;
        }
    }
    return parts;
}

// One code point of UTF-8 text at i, and its length; a byte that starts no valid sequence
// stands for itself.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length <= 1 || i + length > text.size())
        return {c, 1};
    char32_t value = c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0) != 0x80)
            return {c, 1};
        value = (value << 6) | (byte(k) & 0x3f);
    }
    return {value, length};
}

// Code points that a file system comparing without case leaves out of a name
// (Default_Ignorable_Code_Point): "tok\u200ben.xt" names token.xt there.
bool is_ignorable(char32_t c)
{
    return c == 0xad || c == 0x34f || c == 0x61c || (c >= 0x115f && c <= 0x1160) || (c >= 0x17b4 && c <= 0x17b5) ||
           (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff ||
           c == 0xffa0 || (c >= 0xfff0 && c <= 0xfff8) || (c >= 0x1bca0 && c <= 0x1bca3) ||
           (c >= 0x1d173 && c <= 0x1d17a) || (c >= 0xe0000 && c <= 0xe0fff);
}

// The ASCII letters that a letter outside ASCII folds to, by Unicode's case folding (with its
// canonical decomposition first) or by the capitals Windows compares with; null for others.
const char* ascii_folding(char32_t c)
{
    switch (c) {
    case 0x131: return "i";  // dotless i, whose capital is I
    case 0x17f: return "s";  // long s
    case 0x212a: return "k"; // Kelvin sign
    case 0xdf: return "ss";
    case 0x1e9e: return "ss";
    case 0xfb00: return "ff";
    case 0xfb01: return "fi";
    case 0xfb02: return "fl";
    case 0xfb03: return "ffi";
    case 0xfb04: return "ffl";
    case 0xfb05: return "st";
    case 0xfb06: return "st";
    default: return nullptr;
    }
}

// A name as file systems that compare without case see it: ASCII lowercase, the letters
// that fold to ASCII ones folded, ignorable code points left out. "sıte.json", "ſite.json",
// "conﬁg.json" and "to\u212aen.xt" are site.json, config.json and token.xt there.
std::string case_folded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = code_point(text, i);
        if (length == 1)
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : text[i]);
        else if (const char* folded = ascii_folding(c))
            out += folded;
        else if (!is_ignorable(c))
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// C0 controls, DEL, and the C1 controls as UTF-8 writes them (C2 80 to C2 9F).
bool has_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

// Device names are reserved whatever the extension: "nul.txt" opens the device too.
bool is_reserved_device(std::string_view part)
{
    std::string stem = case_folded(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    static const char* const devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : devices)
        if (stem == device)
            return true;
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return true;
    // COM¹ COM² COM³ (and LPT) are devices as well; the superscripts are two bytes in UTF-8.
    if (stem.size() == 5 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
        static_cast<unsigned char>(stem[3]) == 0xc2 &&
        (static_cast<unsigned char>(stem[4]) == 0xb9 || static_cast<unsigned char>(stem[4]) == 0xb2 ||
         static_cast<unsigned char>(stem[4]) == 0xb3))
        return true;
    return false;
}

// A name that some file system in use would not hold as written, or would take for another:
// Windows strips a trailing dot or space ("token.xt." is token.xt) and answers to short
// aliases ("LAUNCH~1.JSO").
bool is_unportable_name(std::string_view part)
{
    if (part.find_first_of(":<>\"|?*") != std::string_view::npos)
        return true;
    if (part.back() == '.' || part.back() == ' ')
        return true;
    for (std::size_t i = part.find('~'); i != std::string_view::npos; i = part.find('~', i + 1))
        if (i + 1 < part.size() && part[i + 1] >= '0' && part[i + 1] <= '9')
            return true;
    return is_reserved_device(part);
}

}  // namespace

std::optional<std::string> relative(std::string_view remote, Form form)
{
    if (remote.empty() || is_separator(remote.front()) || has_control_character(remote))
        return std::nullopt;
    if (form == Form::name && remote.find_first_of("/\\") != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> kept;
    for (std::string_view part : split_parts(remote)) {
        if (part == "..") {
            if (kept.empty())
                return std::nullopt;
            kept.pop_back();
            continue;
        }
        if (is_unportable_name(part))
            return std::nullopt;
        kept.push_back(part);
    }
    if (kept.empty())
        return std::nullopt;
    std::string out;
    for (std::string_view part : kept) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

const std::vector<std::string>& state_files()
{
    static const std::vector<std::string> names = {
        "token.xt",           "ver.xt",           "site.json",     "config.json",
        "minecraft/versions.json", "start_command.json", "launcher-settings.json",
        "launcher-state.json", "trust.xt",         "minecraft/trust.json",
        // The tree records (records.h), the lock of the game tree and the updater's lock.
        "minecraft/records", "minecraft.lock",       "update.lock",
    };
    return names;
}

bool is_state_file(std::string_view path)
{
    const std::string text = case_folded(path);
    for (const std::string& name : state_files())
        if (text.compare(0, name.size(), name) == 0 &&
            (text.size() == name.size() || text[name.size()] == '/' || text.substr(name.size()) == ".lock"))
            return true;
    return false;
}

std::optional<std::string> local_path(std::string_view base, std::string_view remote, Form form)
{
    if (!base.empty() && form == Form::path && !remote.empty() && is_separator(remote.front()))
        remote.remove_prefix(1);
    std::optional<std::string> rest = relative(remote, form);
    if (!rest)
        return std::nullopt;
    std::string out(base);
    if (!out.empty())
        out += '/';
    out += *rest;
    if (is_state_file(out))
        return std::nullopt;
    return out;
}

std::string require(std::string_view base, std::string_view remote, Form form)
{
    std::optional<std::string> path = local_path(base, remote, form);
    if (!path)
        throw std::runtime_error(messages::refused_path(remote));
    return std::move(*path);
}

std::string start_program(std::string_view text)
{
    const std::string local = require("", text);
    const std::u8string utf8(reinterpret_cast<const char8_t*>(local.data()), local.size());
    // The file itself, links followed: it must lie inside the working directory too, so that
    // what is made executable and started is the file that was checked.
    std::error_code ec;
    const fs::path here = fs::canonical(fs::current_path(), ec);
    const fs::path program = ec ? fs::path() : fs::canonical(here / fs::path(utf8), ec);
    if (ec || !fs::is_regular_file(program, ec))
        throw std::runtime_error("the launcher program " + local + " is not a file in the installation directory");
    const fs::path inside = program.lexically_relative(here);
    if (inside.empty() || *inside.begin() == "..")
        throw std::runtime_error(messages::refused_path(text));
    const std::u8string absolute = program.u8string();
    return std::string(reinterpret_cast<const char*>(absolute.data()), absolute.size());
}

namespace {

// A part of an archive entry's name as every file system in use holds it, naming no other
// file, by the rules relative() refuses names by: what Windows cannot hold in a name (control
// characters, ':' '<' '>' '"' '|' '?' '*') becomes '_', as do a '~' before a digit (the form
// of a short alias) and each trailing dot or space (Windows drops them); a device name gets a
// '_' in front. The same archive so gives the same tree on every platform.
std::string portable_part(std::string_view part)
{
    std::string out;
    out.reserve(part.size() + 1);
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        const bool c1 = c == 0xc2 && i + 1 < part.size() && static_cast<unsigned char>(part[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(part[i + 1]) <= 0x9f;
        const bool alias = c == '~' && i + 1 < part.size() && part[i + 1] >= '0' && part[i + 1] <= '9';
        if (c < 0x20 || c == 0x7f || c1 || alias || std::string_view(":<>\"|?*").find(part[i]) != std::string_view::npos)
            out += '_';
        else
            out += part[i];
        if (c1)
            ++i;
    }
    for (std::size_t end = out.size(); end > 0 && (out[end - 1] == '.' || out[end - 1] == ' '); --end)
        out[end - 1] = '_';
    if (is_reserved_device(out))
        out.insert(0, 1, '_');
    return out;
}

}  // namespace

std::string archive_entry(std::string_view name)
{
    std::string out;
    for (std::string_view part : split_parts(name)) {
        // A drive prefix goes from every part, not only the first: on Windows, appending "C:"
        // or "C:x" to a path replaces the whole path, so "a/C:/evil" would land on drive C.
        while (part.size() >= 2 && part[1] == ':' &&
               ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
            part.remove_prefix(2);  // "C:C:x" too
        if (part.empty() || part == "." || part == "..")
            continue;
        if (!out.empty())
            out += '/';
        out += portable_part(part);
    }
    return out;
}

void report_refused(std::string_view path)
{
    diagnostics::line(messages::refused_path(path));
}

}  // namespace paths
