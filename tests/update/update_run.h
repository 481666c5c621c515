// Runs the real `update` program in an installation directory and collects what it wrote.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/platform.h"
#include "support/update_site.h"

namespace update_test {

// The platform the updater runs on, the launcher program it starts there (a Cyrillic name on
// Windows, through the wide start), and another platform's, which it must leave alone.
#ifdef _WIN32
inline constexpr const char* own_os = "windows";
inline constexpr const char* other_os = "linux";
inline const std::string own_launcher = "Лаунчер.exe";
inline const std::string own_command = "Лаунчер.exe";
inline const std::string other_launcher = "launcher";
#else
inline constexpr const char* own_os = "linux";
inline constexpr const char* other_os = "windows";
inline const std::string own_launcher = "launcher";
inline const std::string own_command = "./launcher";
inline const std::string other_launcher = "Лаунчер.exe";
#endif

// A path below dir from a UTF-8 name (a narrow literal is the ANSI code page's on Windows).
inline fs::path in(const fs::path& dir, const std::string& name)
{
    return files::u8path(files::to_utf8(dir) + "/" + name);
}

// Until the file holds content (a stand-in's line once the updater has started it), at most a
// minute; true when it does.
inline bool wait_for_content(const fs::path& path, const std::string& content)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(path) != content && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(path) == content;
}

// exited false: still running when the time was up or the marker came (then killed).
using UpdateRun = test_support::ChildResult;

inline std::string updater_binary()
{
    const char* dir = std::getenv("TARVIK_BUILD_DIR");
#ifdef _WIN32
    return test_support::program_path(std::string(dir ? dir : ".") + "/update/update.exe");
#else
    return std::string(dir ? dir : ".") + "/update/update";
#endif
}

// Runs the updater in `dir` with none of the test's own TARVIK_ settings; waits up to `limit`
// for it and for the launcher it starts (which holds its output streams until it ends), then
// kills what still runs. until_stderr: a run meant to stay open is killed as soon as its
// standard error holds this.
inline UpdateRun run_update(const fs::path& dir, std::chrono::milliseconds limit = std::chrono::seconds(60),
                            const std::string& until_stderr = {})
{
    test_support::ChildOptions options;
    options.argv = {updater_binary()};
    options.cwd = dir.string();
    options.drop_prefix = "TARVIK_";
    const char* build = std::getenv("TARVIK_BUILD_DIR");
    options.env = {"TARVIK_BUILD_DIR=" + std::string(build ? build : ""), "TARVIK_RETRY_PAUSE_MS=0",
                   "TARVIK_TIMEOUT_MS=3000", "QT_QPA_PLATFORM=offscreen"};
#ifdef _WIN32
    // Its streams are in text mode there: each "\n" it writes arrives as "\r\n".
    const auto lf = [](std::string text) {
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
            text.erase(at, 1);
        return text;
    };
    std::string marker = until_stderr;
    for (std::size_t at = 0; (at = marker.find('\n', at)) != std::string::npos; at += 2)
        marker.insert(at, 1, '\r');
    UpdateRun run = test_support::run_child(options, limit, marker);
    run.out = lf(run.out);
    run.err = lf(run.err);
    return run;
#else
    return test_support::run_child(options, limit, until_stderr);
#endif
}

}  // namespace update_test
