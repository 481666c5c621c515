// Inside the transfer layer only: a token's shared state, for the transfers and waits that
// its cancel, pause and speed limit hold or end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "cancel.h"

namespace network {

struct CancelToken::State : std::enable_shared_from_this<CancelToken::State> {
    using Clock = std::chrono::steady_clock;

    std::atomic<bool> flag{false};
    std::mutex mutex;  // held while the links run, so a link's end waits for its call
    std::condition_variable changed;
    std::map<std::size_t, std::function<void()>> links;
    std::size_t next_link = 1;
    // Pause and speed limit. Their waits have a lock of their own: a cancel holds `mutex`
    // while its links wait for the transfer thread, which may be in such a wait.
    std::atomic<bool> paused{false};
    std::atomic<std::uint64_t> speed_limit{0};  // bytes a second, 0 for none
    std::atomic<std::size_t> parallel{0};
    std::atomic<std::uint64_t> received{0};  // body bytes of every transfer so far
    std::mutex wait_mutex;
    std::condition_variable wait_changed;
    Clock::time_point next_free{};                 // under wait_mutex: when the bucket is empty again
    std::atomic<Clock::rep> last_throttle{0};      // when a transfer last waited for the limit

    void wake_waiters()
    {
        { std::lock_guard<std::mutex> lock(wait_mutex); }
        wait_changed.notify_all();
    }
};

namespace detail {

// The calling thread's operation (its CancelScope's token), or nothing.
std::shared_ptr<CancelToken::State> current_control();
// Makes `control` the calling thread's operation while it lives, for transfers that a
// thread of the transfer layer runs on the operation's behalf.
class ControlScope {
public:
    explicit ControlScope(CancelToken::State* control);
    ~ControlScope();
    ControlScope(const ControlScope&) = delete;
    ControlScope& operator=(const ControlScope&) = delete;

private:
    CancelToken::State* previous_;
};
bool is_paused(const CancelToken::State* control);
bool is_cancelled(const CancelToken::State* control);
// 0 for no choice of the player's.
std::size_t parallel_downloads(const CancelToken::State* control);
// Blocks while the calling thread's operation is paused; throws Cancelled when it is cancelled.
void wait_while_paused();
// Called (on the pausing thread) whenever an operation is paused or resumed.
void set_pause_listener(void (*listener)());
// Waits until `bytes` more fit the operation's speed limit. False when the operation was
// cancelled or paused meanwhile.
bool throttle(CancelToken::State* s, std::size_t bytes);

}  // namespace detail

}  // namespace network
