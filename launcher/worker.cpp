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
        busy_ = false;
        if (completion)
            QMetaObject::invokeMethod(context, std::move(completion), Qt::QueuedConnection);
    });
    return true;
}

}  // namespace launcher
