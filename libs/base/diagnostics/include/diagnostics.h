// The library's diagnostic lines (failed document fetches, refused paths): bare lines on
// standard output, and to the program's listener too when it set one (the launcher's log
// window shows them beside the operation's steps). Never throws.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace diagnostics {

using Listener = std::function<void(const std::string&)>;

// Writes text and a line end to standard output, then hands text to the listener, on the
// calling thread.
void line(std::string_view text);
// Sets the listener (an empty one: none) and answers the one it replaces. It may be called
// from any thread that runs library code, and must not call line itself.
Listener set_listener(Listener listener);

}  // namespace diagnostics
