#include "game_log.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "assemblies.h"
#include "files.h"
#include "launcher_messages.h"
#include "process.h"

namespace launcher {

std::string game_log_path(const std::string& id)
{
    return assembly_dir(id) + "/logs/" + GAME_LOG_NAME;
}

BoundedLog::BoundedLog(std::size_t head_bytes, std::size_t tail_bytes) : head_(head_bytes), tail_size_(tail_bytes) {}

BoundedLog::~BoundedLog()
{
    close();
}

void BoundedLog::open(const std::string& path)
{
    close();
    const std::filesystem::path file = files::u8path(path);
    files::make_directories(files::to_utf8(file.parent_path()));
    // A fresh file each run; removing first means a link there is replaced, not written through.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    file_ = files::open_file(path, "wb");
    if (!file_)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    written_ = 0;
    dropped_ = 0;
    tail_.clear();
    tail_at_ = 0;
}

void BoundedLog::write(std::string_view bytes)
{
    if (!file_)
        return;
    if (written_ < head_) {
        const std::size_t n = std::min(bytes.size(), head_ - written_);
        std::fwrite(bytes.data(), 1, n, file_);
        std::fflush(file_);  // the file is read while the game runs
        written_ += n;
        bytes.remove_prefix(n);
    }
    if (bytes.empty() || tail_size_ == 0) {
        dropped_ += bytes.size();
        return;
    }
    // Past the head: a ring of the last bytes, so the end of a long run, where it failed, is kept.
    for (const char ch : bytes) {
        if (tail_.size() < tail_size_) {
            tail_ += ch;
            continue;
        }
        tail_[tail_at_] = ch;
        tail_at_ = (tail_at_ + 1) % tail_size_;
        ++dropped_;
    }
}

void BoundedLog::close()
{
    if (!file_)
        return;
    if (!tail_.empty() || dropped_ > 0) {
        const std::string note = messages::log_gap(std::to_string(dropped_));
        std::fwrite(note.data(), 1, note.size(), file_);
        std::fwrite(tail_.data() + tail_at_, 1, tail_.size() - tail_at_, file_);
        std::fwrite(tail_.data(), 1, tail_at_, file_);
    }
    std::fclose(file_);
    file_ = nullptr;
}

void LineSplitter::feed(std::string_view bytes, const Sink& sink)
{
    for (const char ch : bytes) {
        if (ch == '\n') {
            if (!line_.empty() && line_.back() == '\r')
                line_.pop_back();
            if (sink)
                sink(line_);
            line_.clear();
            continue;
        }
        line_ += ch;
        if (line_.size() >= MAX_LINE) {
            if (sink)
                sink(line_);
            line_.clear();
        }
    }
}

void LineSplitter::finish(const Sink& sink)
{
    if (!line_.empty() && sink)
        sink(line_);
    line_.clear();
}

namespace {

// What the reading thread shares with the caller, which may return before the pipe ends
// (a program the game left behind can hold it open): from then on only the file is written.
struct Capture {
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    bool attached = true;
    LineSplitter::Sink output;
    BoundedLog log;
    LineSplitter lines;

    void tell(const std::string& line)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (attached && output)
            output(line);
    }
};

void drain(const std::shared_ptr<Capture>& capture, long long pipe)
{
    std::string buffer(64 * 1024, '\0');
    const LineSplitter::Sink tell = [&capture](const std::string& line) { capture->tell(line); };
    for (;;) {
        std::size_t got = 0;
        try {
            got = process::read_output(pipe, buffer.data(), buffer.size());
        } catch (const std::exception&) {
            got = 0;
        }
        if (got == 0)
            break;
        const std::string_view bytes(buffer.data(), got);
        capture->log.write(bytes);
        capture->lines.feed(bytes, tell);
    }
    capture->lines.finish(tell);
    capture->log.close();
    process::close_output(pipe);
    const std::lock_guard<std::mutex> lock(capture->mutex);
    capture->ended = true;
    capture->ended_cv.notify_all();
}

}  // namespace

void GameStopper::attach(const process::Child& child)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    child_ = child;
    running_ = true;
}

void GameStopper::ended()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
#ifdef _WIN32
    process::release_group(child_);
#endif
    ended_cv_.notify_all();
}

bool GameStopper::stopped() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void GameStopper::stop(std::chrono::milliseconds grace)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_)
        return;
    stopped_ = true;
#ifdef _WIN32
    process::end_group(child_, true);
    (void)grace;
#else
    process::end_group(child_, false);
    ended_cv_.wait_for(lock, grace, [this] { return !running_; });
    // Whatever of the group is left (the game itself, or what it started and left behind)
    // goes now. The group's id stays taken while any of its processes lives.
    process::end_group(child_, true);
#endif
}

int run_logged(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& hidden_prefix, const std::string& log_path, const std::function<void()>& started,
               const LineSplitter::Sink& output, GameStopper* stopper)
{
    auto capture = std::make_shared<Capture>();
    capture->output = output;
    try {
        capture->log.open(log_path);
    } catch (const std::exception& e) {
        capture->tell(messages::log_not_written(e.what()));
    }
    const process::PipedChild piped = process::spawn_file_piped(program, argv, cwd, hidden_prefix, stopper != nullptr);
    if (stopper)
        stopper->attach(piped.child);
    // Told before the reader starts, so no line of the game comes before it: what the game
    // writes meanwhile waits in the pipe.
    if (started)
        started();
    std::thread reader([capture, pipe = piped.output] { drain(capture, pipe); });
    int status = -1;
    try {
        status = process::wait(piped.child);
        if (stopper)
            stopper->ended();
    } catch (...) {
        if (stopper)
            stopper->ended();
        reader.detach();
        const std::lock_guard<std::mutex> lock(capture->mutex);
        capture->attached = false;
        throw;
    }
    // The game has ended; what it wrote last is still in the pipe. A program it left running
    // with the same streams keeps the pipe open: that one is not waited for.
    std::unique_lock<std::mutex> lock(capture->mutex);
    capture->ended_cv.wait_for(lock, std::chrono::seconds(2), [&] { return capture->ended; });
    capture->attached = false;
    const bool ended = capture->ended;
    lock.unlock();
    if (ended)
        reader.join();
    else
        reader.detach();
    return status;
}

}  // namespace launcher
