// The cancel token of a long operation, which also pauses it and limits its speed. Only
// throw_if_cancelled throws (Cancelled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace network {

// Cancellation of a long operation. A token is shared by copy: the operation's thread makes it
// its own with a CancelScope, and any other thread may cancel it. From then on every transfer
// of that thread ends (its progress check aborts it), its retry pauses end, and the next
// download or document it starts throws Cancelled instead. What is in flight elsewhere on its
// behalf (the fetch-ahead's transfers) is cancelled through CancelLink.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

// The same token pauses the operation and limits its speed:
// - pause(): every transfer of the operation stops (a download keeps what arrived, as a cut
//   one does, for a request of the rest) and none starts until resume(); a paused transfer
//   is no failed attempt: no label, no retry pause, the same attempt again after resume().
// - set_speed_limit(): all the operation's transfers together receive at most that many bytes
//   a second (0: no limit).
class CancelToken {
public:
    CancelToken();
    // Idempotent; safe from any thread (not from a signal handler); runs the linked
    // cancellations on the calling thread before it answers.
    void cancel() const;
    bool cancelled() const;
    // Both idempotent, from any thread.
    void pause() const;
    void resume() const;
    bool paused() const;
    void set_speed_limit(std::uint64_t bytes_per_second) const;
    // How many downloads the operation's loops fetch side by side (1 to 64; 0: as many as
    // the transfer layer takes). With 1, one file after another.
    void set_parallel_downloads(std::size_t count) const;
    // The body bytes the operation's transfers have received so far, every attempt and the
    // fetch-ahead's transfers included: what its speed is measured by.
    std::uint64_t received_bytes() const;

    struct State;  // cancel_detail.h, inside the transfer layer
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// Makes token the calling thread's while the scope lives (the previous one comes back after).
class CancelScope {
public:
    explicit CancelScope(const CancelToken& token);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::shared_ptr<CancelToken::State> own_;
    CancelToken::State* previous_;  // kept alive by the scope that set it
};

// While it lives, cancelling the calling thread's token (if any) calls on_cancel, at once
// when it is cancelled already. The destructor waits for a call under way.
class CancelLink {
public:
    explicit CancelLink(std::function<void()> on_cancel);
    ~CancelLink();
    CancelLink(const CancelLink&) = delete;
    CancelLink& operator=(const CancelLink&) = delete;

private:
    std::shared_ptr<CancelToken::State> state_;
    std::size_t id_ = 0;
};

// Throws Cancelled when the calling thread's token has been cancelled.
void throw_if_cancelled();
// Whether the calling thread's token has been cancelled (false without one).
bool cancel_requested();

}  // namespace network
