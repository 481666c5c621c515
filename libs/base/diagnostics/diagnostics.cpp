#include "diagnostics.h"

#include <iostream>
#include <mutex>

namespace diagnostics {

namespace {

std::mutex listener_mutex;
Listener current;

}  // namespace

namespace {

// The length of the valid UTF-8 sequence at text[i] (1 to 4) and its code point; 0 when the
// bytes there are no such sequence (overlong forms and surrogates included).
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& code)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string inert(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8_sequence(text, i, code);
        if (length == 0) {
            out += '?';  // a stray byte: a raw C1 control to an 8-bit terminal
            ++i;
            continue;
        }
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F))
            out += '?';
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string one_line(std::string_view text)
{
    std::string flat(text);
    for (char& ch : flat)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    return inert(flat);
}

void line(std::string_view raw)
{
    const std::string text = inert(raw);
    std::cout << text << std::endl;
    try {
        const std::lock_guard<std::mutex> lock(listener_mutex);
        if (current)
            current(text);
    } catch (const std::exception&) {
        // a failing listener must not break the operation that reports
    }
}

Listener set_listener(Listener listener)
{
    const std::lock_guard<std::mutex> lock(listener_mutex);
    std::swap(current, listener);
    return listener;
}

}  // namespace diagnostics
