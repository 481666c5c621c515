#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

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

void SpeedMeter::add(std::int64_t count, Clock::time_point now)
{
    if (samples_.empty() ? count > 0 : count > samples_.back().second)
        last_change_ = now;
    samples_.emplace_back(now, count);
    // One sample at or before the window's start stays, as the measure's anchor.
    while (samples_.size() > 2 && samples_[1].first <= now - window)
        samples_.pop_front();
}

double SpeedMeter::bytes_per_second(Clock::time_point now) const
{
    if (samples_.size() < 2 || !last_change_ || now - *last_change_ >= still)
        return 0;
    auto anchor = samples_.begin();
    while (std::next(anchor) != samples_.end() && std::next(anchor)->first <= now - window)
        ++anchor;
    const double span = std::chrono::duration<double>(now - anchor->first).count();
    if (span <= 0)
        return 0;
    return static_cast<double>(samples_.back().second - anchor->second) / span;
}

ProgressView ProgressMeter::update(std::int64_t received, std::int64_t total, Clock::time_point now)
{
    if (started_ && received < last_)
        before_ += last_;  // the next download
    started_ = true;
    last_ = received;
    last_total_ = total;
    if (!operation_count_)
        speed_.add(before_ + received, now);
    return view_at(now);
}

void ProgressMeter::count_operation(std::int64_t bytes, Clock::time_point now)
{
    operation_count_ = true;
    if (bytes >= speed_.count())
        speed_.add(bytes, now);
}

ProgressView ProgressMeter::view_at(Clock::time_point now) const
{
    ProgressView view;
    view.received = last_;
    // The announced length may be the encoded one while the count is of decoded bytes: once
    // the count passes it, it says nothing about the download any more.
    view.total = last_ > last_total_ ? 0 : last_total_;
    if (view.total > 0)
        view.percent = static_cast<int>(std::clamp<std::int64_t>(last_ * 100 / view.total, 0, 100));
    view.bytes_per_second = speed_.bytes_per_second(now);
    return view;
}

void OverallMeter::step(const Step& step)
{
    if (step.n == 0 || (step.k == step_.k && step.n == step_.n))
        return;
    step_ = step;
    done_ = known_ = 0;
    current_ = false;
}

void OverallMeter::report(std::int64_t received, std::int64_t total)
{
    if (step_.n == 0 || received < 0)
        return;
    // A count past the announced length (an encoded one) tells nothing of its length.
    const std::int64_t length = total > 0 && received <= total ? total : 0;
    if (!current_ || received < received_ || length != total_) {
        // The last report of the one before may have been held back: it ended, whole.
        if (current_)
            done_ += total_;
        known_ += length;
        current_ = true;
    }
    received_ = received;
    total_ = length;
}

int OverallMeter::percent() const
{
    if (step_.n == 0)
        return -1;
    const std::int64_t here = done_ + (total_ > 0 ? received_ : 0);
    const double fraction = known_ > 0 ? std::min(1.0, static_cast<double>(here) / static_cast<double>(known_)) : 0.0;
    const int value = static_cast<int>((step_.k - 1 + fraction) * 100.0 / step_.n);
    return std::clamp(value, 0, 99);
}

std::string OverallMeter::text(std::int64_t operation_bytes) const
{
    std::string out = step_.n > 0 ? messages::step_of(std::to_string(step_.k), std::to_string(step_.n)) : "";
    if (operation_bytes > 0)
        out += (out.empty() ? "" : " · ") + format_bytes(operation_bytes);
    return out;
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
