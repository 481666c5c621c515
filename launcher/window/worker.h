// One background thread at a time for the library's long operations, so the operations
// that write the game tree never overlap and the GUI thread never waits for them.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class QObject;

namespace launcher {

class Worker {
public:
    // What a job hands back: the completion, run afterwards on the context's thread.
    using Completion = std::function<void()>;
    using Job = std::function<Completion()>;

    Worker() = default;
    ~Worker();  // waits for a running job
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs job on a new background thread and then posts its completion to context as a
    // queued call; answers false, starting nothing, while a job runs. The job must not
    // throw. busy() stays true until the completion begins, then is false, so the
    // completion may start the next job.
    bool start(QObject* context, Job job);
    bool busy() const { return busy_; }

private:
    std::thread thread_;
    std::atomic<bool> busy_{false};
};

}  // namespace launcher
