// Runs the real launcher binary in a directory, with extra environment, and collects what
// it wrote on standard output and standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace launcher_test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// $TARVIK_BUILD_DIR/launcher/launcher
std::string launcher_binary();
// Runs it with args in cwd; env is added to (and overrides) the test's own environment,
// which always gets TARVIK_RETRY_PAUSE_MS=0 and a short TARVIK_TIMEOUT_MS.
// With stderr_terminal, standard error is a pseudo-terminal and err holds what reached it.
// Standard input reads input, then its end (nothing but the end without it).
Outcome run_launcher(const std::vector<std::string>& args, const std::string& cwd, const Env& env = {},
                     bool stderr_terminal = false, const std::string& input = {});

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace launcher_test
