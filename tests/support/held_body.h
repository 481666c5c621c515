// Answers that stand still halfway: each reply() sends its first part of the body, then waits
// until release(), so a test can act while the client's transfers are under way (cancel them,
// signal the program) and know that they are. A wait ends after a minute without a release,
// and waited_out() tells so: a client that waited for the answer instead of ending it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "support/test_server.h"

namespace test_support {

class HeldBodies {
public:
    ~HeldBodies() { release(); }

    // 256 KiB of 'x', of which the first 4 KiB go out before the wait.
    Reply reply();
    // answer, waiting between its head and its body.
    Reply hold(Reply answer);
    // Waits, up to 20 s, until n replies have sent their first part; answers whether they have.
    bool wait_for(int n);
    // Lets every held reply, and every later one, go on.
    void release();
    // Whether a wait ended by its minute rather than by release().
    bool waited_out() const;

private:
    // Shared with the replies, which may still wake after this object is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool released = false;
        bool waited_out = false;
    };
    static void wait(State& state, std::unique_lock<std::mutex>& lock);
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace test_support
