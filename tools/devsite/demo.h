// The demo site: a launcher post and assembly posts with every document and archive the
// updater and the game library fetch, digests computed from the files written.
// Throws std::runtime_error naming the file that could not be written.
#pragma once

#include <filesystem>
#include <string>

namespace devsite {

struct DemoOptions {
    std::filesystem::path root;              // the site directory, created when missing
    std::filesystem::path launcher_program;  // copied into the launcher post
    std::string api_key;
};

void make_demo(const DemoOptions& options);

}  // namespace devsite
