#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "launcher_messages.h"

namespace launcher {

std::string format_bytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes < 0 ? 0 : bytes) + messages::BYTES;
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    std::string text = buffer;
    // Russian writes a decimal comma.
    std::replace(text.begin(), text.end(), '.', ',');
    return text + " " + messages::SIZE_UNITS[unit];
}

std::string ProgressView::text() const
{
    std::string out = format_bytes(received);
    if (total > 0)
        out += messages::OF_TOTAL + format_bytes(total) + " · " + std::to_string(percent) + "%";
    // Nothing moving reads as such, not as a speed of zero frozen on the bar.
    out += " · " + (bytes_per_second > 0 ? format_bytes(static_cast<std::int64_t>(bytes_per_second)) + messages::PER_SECOND
                                         : std::string(messages::NO_SPEED));
    return out;
}

std::string finished_text(std::int64_t size)
{
    return format_bytes(size) + " · 100%";
}

Step step_of(const std::string& label)
{
    // The last "[k/n]" of the text: a path earlier in it may hold brackets of its own.
    for (std::size_t close = label.rfind(']'); close != std::string::npos && close > 0;
         close = label.rfind(']', close - 1)) {
        const std::size_t open = label.rfind('[', close);
        if (open == std::string::npos)
            break;
        const std::string inside = label.substr(open + 1, close - open - 1);
        const std::size_t slash = inside.find('/');
        const auto digits = [](const std::string& t) {
            return !t.empty() && t.size() <= 6 && t.find_first_not_of("0123456789") == std::string::npos;
        };
        if (slash != std::string::npos && digits(inside.substr(0, slash)) && digits(inside.substr(slash + 1))) {
            Step step{std::stoi(inside.substr(0, slash)), std::stoi(inside.substr(slash + 1))};
            if (step.n > 0 && step.k >= 1 && step.k <= step.n)
                return step;
        }
        if (close == 0)
            break;
    }
    return {};
}

ProgressView ProgressMeter::update(std::int64_t received, std::int64_t total, Clock::time_point now)
{
    if (!started_ || received < last_) {
        started_ = true;
        start_time_ = mark_time_ = now;
        mark_bytes_ = 0;
        speed_ = 0;
    }
    last_ = received;
    const double since_mark = std::chrono::duration<double>(now - mark_time_).count();
    const double since_start = std::chrono::duration<double>(now - start_time_).count();
    if (since_mark >= 1.0) {
        speed_ = static_cast<double>(received - mark_bytes_) / since_mark;
        mark_time_ = now;
        mark_bytes_ = received;
    } else if (mark_time_ == start_time_ && since_start > 0) {
        speed_ = static_cast<double>(received) / since_start;  // the first second: the average so far
    }

    ProgressView view;
    view.received = received;
    // The announced length may be the encoded one while the count is of decoded bytes: once
    // the count passes it, it says nothing about the download any more.
    view.total = received > total ? 0 : total;
    if (view.total > 0)
        view.percent = static_cast<int>(std::clamp<std::int64_t>(received * 100 / view.total, 0, 100));
    view.bytes_per_second = speed_;
    return view;
}

bool Throttle::ready(std::int64_t received, std::int64_t total, ProgressMeter::Clock::time_point now)
{
    const bool new_download = received < last_received_ || last_received_ < 0;
    const bool complete = total > 0 && received >= total;
    last_received_ = received;
    if (new_download || complete || now - last_ >= interval_) {
        last_ = now;
        return true;
    }
    return false;
}

bool Pacer::ready(ProgressMeter::Clock::time_point now)
{
    if (last_ && now - *last_ < interval_)
        return false;
    last_ = now;
    return true;
}

}  // namespace launcher
