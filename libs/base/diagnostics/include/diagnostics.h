// The library's diagnostic lines (failed document fetches, refused paths): bare lines on
// standard output, and to the program's listener too when it set one (the launcher's log
// window shows them beside the operation's steps); and the one way text from outside is made
// inert before a terminal shows it. Never throws.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace diagnostics {

using Listener = std::function<void(const std::string&)>;

// Text as it may reach a terminal: every C0 control character (tab and line ends too), DEL
// and every C1 control character (U+0080 to U+009F, and a lone byte 0x80 to 0x9F) becomes
// "?", as does any other byte that is no part of valid UTF-8; everything else stays. Every
// program prints text from a remote document or answer (ids, titles, paths, labels, errors,
// prompts) through this, a part at a time where it puts a separator of its own between.
std::string inert(std::string_view text);
// inert, on one line: each line end (CR or LF) becomes a space first, so a message that holds
// what a site sent stays the one line it is printed as.
std::string one_line(std::string_view text);

// Writes text, made inert, and a line end to standard output, then hands the same to the
// listener, on the calling thread.
void line(std::string_view text);
// Sets the listener (an empty one: none) and answers the one it replaces. It may be called
// from any thread that runs library code, and must not call line itself.
Listener set_listener(Listener listener);

}  // namespace diagnostics
