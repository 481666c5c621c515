// Download progress as the launcher shows it: bytes, percent and speed of the current
// download, in the window's bar and in the terminal's bar. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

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

// The speed of an operation from its count of bytes so far, across all its downloads: the
// average over the last `window`, and 0 (nothing moves) once nothing has come for `still`.
class SpeedMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds window{5000};
    static constexpr std::chrono::milliseconds still{2000};

    // count: the operation's bytes so far (it only grows).
    void add(std::int64_t count, Clock::time_point now = Clock::now());
    double bytes_per_second(Clock::time_point now = Clock::now()) const;
    std::int64_t count() const { return samples_.empty() ? 0 : samples_.back().second; }

private:
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
    std::optional<Clock::time_point> last_change_;
};

// Follows the progress callback's reports across downloads. A report whose count is below
// the previous one starts a new download (the library reports each download from zero).
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    ProgressView update(std::int64_t received, std::int64_t total, Clock::time_point now = Clock::now());
    // The last report again, its speed as of now: nothing new for a while reads as nothing
    // moving.
    ProgressView view_at(Clock::time_point now = Clock::now()) const;
    // From now on the speed is that of the operation's own count (every transfer of it, those
    // fetched ahead too), which the caller feeds; the reports' counts no longer count.
    void count_operation(std::int64_t bytes, Clock::time_point now = Clock::now());

private:
    bool started_ = false;
    std::int64_t last_ = 0;
    std::int64_t last_total_ = 0;
    std::int64_t before_ = 0;  // the bytes of the downloads before this one
    bool operation_count_ = false;
    SpeedMeter speed_;
};

// The bar of a whole operation: by its steps ("[k/n]" in its labels), the current step filled
// by its downloads' bytes against the lengths their answers announced so far (so a large file
// that comes late in a step takes the bar back to where the step truly stands); never 100
// before the operation has ended well (the caller says so).
class OverallMeter {
public:
    void step(const Step& step);
    // A progress report; a count below the last one, or another announced length, is the
    // step's next download.
    void report(std::int64_t received, std::int64_t total);
    // 0..99, or -1 while no step is known.
    int percent() const;
    // "Шаг 3 из 7", then the operation's bytes so far when there are any: "Шаг 3 из 7 · 1,2 МБ".
    std::string text(std::int64_t operation_bytes) const;

private:
    Step step_;
    std::int64_t done_ = 0;   // the step's earlier downloads with a length: their lengths
    std::int64_t known_ = 0;  // the lengths the step's answers announced, this one's included
    bool current_ = false;
    std::int64_t received_ = 0;
    std::int64_t total_ = 0;  // this download's length, 0 when it is not known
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
