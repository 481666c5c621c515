// Side jobs of the launcher window that must not hold up its operations or its list: sizes on
// disk, pending updates, the account's nickname. Any number run at once, each on its own
// thread; they only read the game tree and ask the site.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class QObject;

namespace launcher {

class Background {
public:
    // What a job hands back: run afterwards on the context's thread, when given.
    using Completion = std::function<void()>;
    using Job = std::function<Completion()>;

    Background() = default;
    ~Background();  // waits for every job still running
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Runs job on a new thread and posts its completion to context as a queued call. The
    // job must not throw. A job may also post its own partial results to context.
    void start(QObject* context, Job job);
    // Whether a job still runs.
    bool busy() const { return running_ > 0; }

private:
    std::mutex mutex_;
    std::list<std::thread> threads_;
    std::atomic<int> running_{0};
};

}  // namespace launcher
