// Digests as the site's manifests and the tests compare them.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// SHA-256 of bytes, or of a file, as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view data);
std::string sha256_file(const std::string& path);

}  // namespace test_support
