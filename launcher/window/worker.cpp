#include "worker.h"

#include <QMetaObject>
#include <QObject>

namespace launcher {

Worker::~Worker()
{
    if (thread_.joinable())
        thread_.join();
}

bool Worker::start(QObject* context, Job job)
{
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true))
        return false;
    // The previous thread has finished its job already; only its end remains to be collected.
    if (thread_.joinable())
        thread_.join();
    thread_ = std::thread([this, context, job = std::move(job)] {
        Completion completion = job();
        // Busy until the completion runs: a window that asked in between would take the job
        // for done while its result is still on the way.
        QMetaObject::invokeMethod(
            context,
            [this, completion = std::move(completion)] {
                busy_ = false;
                if (completion)
                    completion();
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace launcher
