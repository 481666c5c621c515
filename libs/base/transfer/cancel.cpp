#include "cancel_detail.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace network {

using Clock = std::chrono::steady_clock;

namespace {

// A plain pointer, so the thread's storage needs no destructor (MinGW runs thread_local
// destructors after the storage is freed); the CancelScope that set it keeps it alive.
thread_local CancelToken::State* current_cancel = nullptr;

std::shared_ptr<CancelToken::State> current_state()
{
    return current_cancel ? current_cancel->shared_from_this() : nullptr;
}

std::atomic<void (*)()> pause_listener{nullptr};

void tell_pause_listener()
{
    if (void (*listener)() = pause_listener.load())
        listener();
}

}  // namespace

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->flag.exchange(true))
            return;
        state_->wake_waiters();  // a pause or a speed limit holds no cancelled transfer
        for (const auto& [id, link] : state_->links) {
            try {
                link();
            } catch (...) {
                // one link failing must not keep the others from hearing of it
            }
        }
    }
    state_->changed.notify_all();
}

bool CancelToken::cancelled() const
{
    return state_->flag.load();
}

void CancelToken::pause() const
{
    if (state_->paused.exchange(true))
        return;
    state_->wake_waiters();
    tell_pause_listener();
}

void CancelToken::resume() const
{
    if (!state_->paused.exchange(false))
        return;
    state_->wake_waiters();
    tell_pause_listener();
}

bool CancelToken::paused() const
{
    return state_->paused.load();
}

void CancelToken::set_speed_limit(std::uint64_t bytes_per_second) const
{
    state_->speed_limit = bytes_per_second;
    state_->wake_waiters();
}

void CancelToken::set_parallel_downloads(std::size_t count) const
{
    state_->parallel = count;
}

std::uint64_t CancelToken::received_bytes() const
{
    return state_->received.load();
}

namespace detail {

std::shared_ptr<CancelToken::State> current_control()
{
    return current_state();
}

ControlScope::ControlScope(CancelToken::State* control) : previous_(current_cancel)
{
    current_cancel = control;
}

ControlScope::~ControlScope()
{
    current_cancel = previous_;
}

bool is_paused(const CancelToken::State* control)
{
    return control && control->paused.load();
}

bool is_cancelled(const CancelToken::State* control)
{
    return control && control->flag.load();
}

std::size_t parallel_downloads(const CancelToken::State* control)
{
    return control ? control->parallel.load() : 0;
}

void wait_while_paused()
{
    CancelToken::State* s = current_cancel;
    if (!s)
        return;
    {
        std::unique_lock<std::mutex> lock(s->wait_mutex);
        s->wait_changed.wait(lock, [&] { return !s->paused.load() || s->flag.load(); });
    }
    throw_if_cancelled();
}

void set_pause_listener(void (*listener)())
{
    pause_listener = listener;
}

bool throttle(CancelToken::State* s, std::size_t bytes)
{
    if (!s)
        return true;
    s->received += bytes;
    const std::uint64_t limit = s->speed_limit.load();
    if (limit == 0)
        return true;
    std::unique_lock<std::mutex> lock(s->wait_mutex);
    const Clock::time_point now = Clock::now();
    // A quarter of a second of credit at most, so an idle spell does not allow a burst.
    const auto credit = std::chrono::milliseconds(250);
    if (s->next_free < now - credit)
        s->next_free = now - credit;
    s->next_free += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limit)));
    const Clock::time_point due = s->next_free;
    if (due <= now)
        return true;
    s->last_throttle = now.time_since_epoch().count();
    s->wait_changed.wait_until(lock, due, [&] { return s->flag.load() || s->paused.load(); });
    s->last_throttle = Clock::now().time_since_epoch().count();
    return !s->flag.load() && !s->paused.load();
}

}  // namespace detail

CancelScope::CancelScope(const CancelToken& token) : own_(token.state()), previous_(current_cancel)
{
    current_cancel = own_.get();
}

CancelScope::~CancelScope()
{
    current_cancel = previous_;
}

CancelLink::CancelLink(std::function<void()> on_cancel) : state_(current_state())
{
    if (!state_ || !on_cancel)
        return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->flag.load()) {
            id_ = state_->next_link++;
            state_->links.emplace(id_, std::move(on_cancel));
            return;
        }
    }
    on_cancel();
}

CancelLink::~CancelLink()
{
    if (!state_ || id_ == 0)
        return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->links.erase(id_);
}

void throw_if_cancelled()
{
    if (detail::is_cancelled(current_cancel))
        throw Cancelled();
}

bool cancel_requested()
{
    return detail::is_cancelled(current_cancel);
}

}  // namespace network
