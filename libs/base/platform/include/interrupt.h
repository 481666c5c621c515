// Ctrl+C as a request instead of the end of the program. Beside process.h, not in it: MinGW's
// pthread.h includes the system's <process.h>, which ours shadows, so ours stays light.
// The platform code lives with the process unit's (process.cpp).
#pragma once

#include <functional>
#include <memory>

namespace process {

// While it lives, the first interrupt from the terminal (Ctrl+C: SIGINT on POSIX, the
// console's Ctrl+C or Ctrl+Break on Windows) calls on_interrupt on a thread of its own instead
// of ending the program; a further one ends it as it would have. One at a time per process.
// Throws std::runtime_error when the interrupt cannot be caught.
class InterruptHandler {
public:
    explicit InterruptHandler(std::function<void()> on_interrupt);
    ~InterruptHandler();  // waits for a call under way
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace process
