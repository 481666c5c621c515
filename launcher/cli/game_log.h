// The game's log: its standard output and standard error, read from one pipe as they come,
// written to minecraft/assemblies/<id>/logs/launcher-last.log (the last run only) and handed
// on line by line. The pipe is always drained, whatever the file or the reader of the lines
// does, so the game never stops on a full pipe. Qt-free, for the command line too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

namespace launcher {

inline constexpr const char* GAME_LOG_NAME = "launcher-last.log";

// minecraft/assemblies/<id>/logs/launcher-last.log; throws for an id that names no assembly
// directory.
std::string game_log_path(const std::string& id);

// A log file of bounded size: the first head_bytes as they come; past them only the last
// tail_bytes are kept, written when it closes after a line that says how many bytes were left
// out. Whatever the file cannot take is passed over: the log must never stop the game.
class BoundedLog {
public:
    static constexpr std::size_t HEAD_BYTES = 8 * 1024 * 1024;
    static constexpr std::size_t TAIL_BYTES = 2 * 1024 * 1024;

    BoundedLog(std::size_t head_bytes = HEAD_BYTES, std::size_t tail_bytes = TAIL_BYTES);
    ~BoundedLog();
    BoundedLog(const BoundedLog&) = delete;
    BoundedLog& operator=(const BoundedLog&) = delete;

    // Replaces the file at path with an empty one (its directory made when missing). Throws
    // std::runtime_error when it cannot.
    void open(const std::string& path);
    void write(std::string_view bytes);
    void close();

private:
    std::size_t head_;
    std::size_t tail_size_;
    std::FILE* file_ = nullptr;
    std::size_t written_ = 0;
    std::uint64_t dropped_ = 0;
    std::string tail_;        // a ring of the last tail_size_ bytes past the head
    std::size_t tail_at_ = 0;  // where the ring's next byte goes once it is full
};

// Cuts bytes into lines: "\n" ends one, a "\r" before it goes; a line longer than
// MAX_LINE is handed on in pieces of that size.
class LineSplitter {
public:
    static constexpr std::size_t MAX_LINE = 16 * 1024;
    using Sink = std::function<void(const std::string&)>;
    void feed(std::string_view bytes, const Sink& sink);
    // The last line when it had no "\n".
    void finish(const Sink& sink);

private:
    std::string line_;
};

// Ends a running game from another thread: the game and every process it started (its
// process group on POSIX, its job object on Windows). Shared by run_logged and the caller.
class GameStopper {
public:
    // Asks the game's whole group to end (SIGTERM), and when the game has not ended after
    // grace, or has left processes of its group behind, ends them by force (SIGKILL); on
    // Windows the job is terminated at once. Waits for the game's end up to grace. Does
    // nothing before the game started or after it was waited for.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    bool stopped() const;

    // For run_logged: the game started; the game was waited for (the group is released and
    // stop() does nothing from then on).
    void attach(const process::Child& child);
    void ended();

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_cv_;
    process::Child child_;
    bool running_ = false;
    bool stopped_ = false;
};

// Starts program with argv in cwd (less the variables beginning with hidden_prefix), its
// standard output and error into log_path and, line by line, to output (when given: on the
// reading thread, until this function returns). started runs once the game runs. Waits for
// the game and answers its exit status. When the log file cannot be made, a line saying so
// goes to output and the game runs anyway. Throws std::runtime_error when it cannot start.
// stopper, when given: the game starts in a group of its own, which stopper can end.
int run_logged(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& hidden_prefix, const std::string& log_path, const std::function<void()>& started,
               const std::function<void(const std::string&)>& output, GameStopper* stopper = nullptr);

}  // namespace launcher
