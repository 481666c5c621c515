#include "background.h"

#include <QMetaObject>
#include <QObject>

namespace launcher {

Background::~Background()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}

void Background::start(QObject* context, Job job)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Threads whose job has ended are only collected here, so the list stays short.
    if (running_ == 0) {
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }
    ++running_;
    threads_.emplace_back([this, context, job = std::move(job)] {
        Completion completion = job();
        if (completion)
            QMetaObject::invokeMethod(context, std::move(completion), Qt::QueuedConnection);
        --running_;
    });
}

}  // namespace launcher
