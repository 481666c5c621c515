#include "program.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/platform.h"

namespace launcher_test {

std::string launcher_binary()
{
    const char* build = std::getenv("TARVIK_BUILD_DIR");
    if (!build)
        throw std::runtime_error("TARVIK_BUILD_DIR is not set");
#ifdef _WIN32
    return test_support::program_path(std::string(build) + "/launcher/launcher.exe");
#else
    return std::string(build) + "/launcher/launcher";
#endif
}

Outcome run_launcher(const std::vector<std::string>& args, const std::string& cwd, const Env& env,
                     bool stderr_terminal, const std::string& input)
{
    test_support::ChildOptions options;
    options.argv = {launcher_binary()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = cwd;
    options.env = {"TARVIK_RETRY_PAUSE_MS=0", "TARVIK_TIMEOUT_MS=3000"};
    for (const auto& [name, value] : env)
        options.env.push_back(name + "=" + value);
    options.stderr_terminal = stderr_terminal;
    options.input = input;
    const test_support::ChildResult run = test_support::run_child(options, std::chrono::minutes(5));
    if (!run.exited)
        throw std::runtime_error("the launcher did not end within 5 minutes; it wrote: " + run.out + run.err);
    return {run.status, run.out, run.err};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace launcher_test
