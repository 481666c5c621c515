// Writes ZIP archives with libzip, each entry with its unix permission bits.
// Throws std::runtime_error naming the archive when it cannot be written.
#pragma once

#include <string>
#include <vector>

namespace devsite {

struct ZipEntry {
    std::string name;  // "/"-separated; a name ending in "/" is a directory
    std::string content;
    unsigned mode = 0644;  // permission bits; directories get 0755 unless given
};

void write_zip(const std::string& archive, const std::vector<ZipEntry>& entries);

}  // namespace devsite
