// Bodies for test files: bytes that look random, so that no encoding shrinks them, and the
// same for the same size and seed in every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

std::string noise(std::size_t size, std::uint32_t seed = 2463534242u);
// Seeded by a name: each file of a test site its own bytes ("/f1", "/f2").
std::string noise(std::size_t size, std::string_view name);

}  // namespace test_support
