// Runs the real `update` program in an installation directory and collects what it wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/update_site.h"

extern char** environ;

namespace update_test {

struct UpdateRun {
    bool exited = false;  // false: still running when the time was up (then killed)
    int status = -1;
    std::string out, err;
};

inline std::string updater_binary()
{
    const char* dir = std::getenv("TARVIK_BUILD_DIR");
    return std::string(dir ? dir : ".") + "/update/update";
}

// Runs the updater in `dir`; waits up to `limit`, then (for a run meant to stay open) kills it.
// until_stderr: a run meant to stay open is killed as soon as its standard error holds this.
inline UpdateRun run_update(const fs::path& dir, std::chrono::milliseconds limit = std::chrono::seconds(30),
                            const std::string& until_stderr = {})
{
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("TARVIK_", 0) != 0 || v.rfind("TARVIK_BUILD_DIR=", 0) == 0)
            env_text.push_back(v);
    }
    env_text.push_back("TARVIK_RETRY_PAUSE_MS=0");
    env_text.push_back("TARVIK_TIMEOUT_MS=3000");
    env_text.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& v : env_text)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    const std::string out = (dir / "../update-stdout.txt").lexically_normal().string();
    const std::string err = (dir / "../update-stderr.txt").lexically_normal().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string binary = updater_binary();
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    UpdateRun run;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << binary;
        return run;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exited = true;
            break;
        }
        if (!until_stderr.empty() && read_file(err).find(until_stderr) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!run.exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

// Until the file holds something: the shell's "> file" creates it empty before echo writes.
inline bool wait_for_file(const fs::path& path)
{
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::exists(path, ec) && fs::file_size(path, ec) > 0 && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace update_test
