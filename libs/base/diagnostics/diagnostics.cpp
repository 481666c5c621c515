#include "diagnostics.h"

#include <iostream>
#include <mutex>

namespace diagnostics {

namespace {

std::mutex listener_mutex;
Listener current;

}  // namespace

void line(std::string_view text)
{
    std::cout << text << std::endl;
    try {
        const std::lock_guard<std::mutex> lock(listener_mutex);
        if (current)
            current(std::string(text));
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
