// Failures checked for their kind and their message together: a test that expects a
// particular failure names it, so that another error on the way does not pass it.
//   EXPECT_THROW_MSG(json_text::parse(text), json::parse_error, "NUL byte") << text;
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

namespace test_support {

// The message of what action throws, "(no error)" when it throws nothing.
std::string error_of(const std::function<void()>& action);

// Success when action throws an E whose message holds text.
template <typename E>
::testing::AssertionResult throws_with(const std::function<void()>& action, const char* kind, std::string_view text)
{
    try {
        action();
    } catch (const std::exception& e) {
        if constexpr (!std::is_same_v<E, std::exception>)
            if (!dynamic_cast<const E*>(&e))
                return ::testing::AssertionFailure() << "threw another kind than " << kind << ": \"" << e.what() << "\"";
        const std::string what = e.what();
        if (what.find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threw " << kind << " saying \"" << what << "\", not \"" << text << "\"";
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something that is no std::exception";
    }
    return ::testing::AssertionFailure() << "threw nothing (" << kind << " saying \"" << text << "\" expected)";
}

}  // namespace test_support

#define EXPECT_THROW_MSG(statement, type, text) \
    EXPECT_TRUE(::test_support::throws_with<type>([&] { statement; }, #type, text)) << #statement
#define ASSERT_THROW_MSG(statement, type, text) \
    ASSERT_TRUE(::test_support::throws_with<type>([&] { statement; }, #type, text)) << #statement
