#include "support/held_body.h"

#include <chrono>
#include <string>

namespace test_support {

Reply HeldBodies::reply()
{
    Reply r = Reply::text(200, std::string(256 * 1024, 'x'), "application/octet-stream");
    r.part_size = 4096;
    r.after_part = [state = state_](std::size_t sent) {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (sent == 4096) {
            ++state->started;
            state->changed.notify_all();
        }
        wait(*state, lock);
    };
    return r;
}

Reply HeldBodies::hold(Reply answer)
{
    answer.before_body = [state = state_] {
        std::unique_lock<std::mutex> lock(state->mutex);
        ++state->started;
        state->changed.notify_all();
        wait(*state, lock);
    };
    return answer;
}

void HeldBodies::wait(State& state, std::unique_lock<std::mutex>& lock)
{
    if (state.waited_out)
        return;  // one minute for the whole test, not for every part
    if (!state.changed.wait_for(lock, std::chrono::minutes(1), [&] { return state.released; }))
        state.waited_out = true;
}

bool HeldBodies::wait_for(int n)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state_->started >= n; });
}

bool HeldBodies::waited_out() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->waited_out;
}

void HeldBodies::release()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
}

}  // namespace test_support
