// Download progress as the launcher shows it: bytes, percent and speed of the current
// download, in the window's bar and in the terminal's bar. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace launcher {

// "512 Б", "1,5 КБ", "12,3 МБ", "1,2 ГБ" (binary multiples, one decimal).
std::string format_bytes(std::int64_t bytes);

// What one progress report means to the user.
struct ProgressView {
    std::int64_t received = 0;
    std::int64_t total = 0;     // 0: no length announced, or the count passed it (gzip)
    int percent = -1;           // 0..100, or -1 when the total is unknown
    double bytes_per_second = 0;
    // "12,3 МБ из 45,6 МБ · 27% · 3,2 МБ/с", or "12,3 МБ · 3,2 МБ/с" without a total.
    std::string text() const;
};

// The current bar once its download ended well: the file's real size and 100%.
std::string finished_text(std::int64_t size);

// The step of an operation that a label text names at its end ("... [3/7]..."): {k, n}, or
// {0, 0} when it names none.
struct Step {
    int k = 0;
    int n = 0;
};
Step step_of(const std::string& label);

// Follows the progress callback's reports across downloads. A report whose count is below
// the previous one starts a new download (the library reports each download from zero).
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    ProgressView update(std::int64_t received, std::int64_t total, Clock::time_point now = Clock::now());

private:
    bool started_ = false;
    std::int64_t last_ = 0;
    Clock::time_point start_time_{};
    // The speed is measured over the last second or so, not since the start.
    Clock::time_point mark_time_{};
    std::int64_t mark_bytes_ = 0;
    double speed_ = 0;
};

// Whether a progress report should be passed on now: at most one every interval, but always
// the first one of a download and the one that completes it, so the display never lags behind.
class Throttle {
public:
    explicit Throttle(std::chrono::milliseconds interval) : interval_(interval) {}
    bool ready(std::int64_t received, std::int64_t total,
               ProgressMeter::Clock::time_point now = ProgressMeter::Clock::now());

private:
    std::chrono::milliseconds interval_;
    ProgressMeter::Clock::time_point last_{};
    std::int64_t last_received_ = -1;
};

// Whether a report may reach a display now: at most one every interval, whatever download it
// belongs to. The caller shows the latest report itself when the operation ends.
class Pacer {
public:
    explicit Pacer(std::chrono::milliseconds interval) : interval_(interval) {}
    bool ready(ProgressMeter::Clock::time_point now = ProgressMeter::Clock::now());

private:
    std::chrono::milliseconds interval_;
    std::optional<ProgressMeter::Clock::time_point> last_;
};

}  // namespace launcher
