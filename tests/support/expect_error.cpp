#include "support/expect_error.h"

namespace test_support {

std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace test_support
