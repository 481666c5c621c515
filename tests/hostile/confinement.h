// Shared by the hostile tests: a working directory with a sentinel directory beside it, to
// show that nothing is written (or read) outside the working directory, and a child runner.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hostile_test {

namespace fs = std::filesystem;

inline std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// PARENT/work becomes the working directory; PARENT/sentinel/keep.txt must stay the only
// other thing below PARENT, unchanged.
class Confinement {
public:
    static constexpr const char* sentinel_text = "sentinel: must stay as it is";

    Confinement()
    {
        char name[] = "/tmp/tarvik-hostile-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        parent_ = name;
        fs::create_directories(parent_ / "work");
        fs::create_directories(parent_ / "sentinel");
        std::ofstream(parent_ / "sentinel" / "keep.txt", std::ios::binary) << sentinel_text;
        previous_ = fs::current_path();
        fs::current_path(parent_ / "work");
    }
    ~Confinement()
    {
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(parent_, ec);
    }
    Confinement(const Confinement&) = delete;
    Confinement& operator=(const Confinement&) = delete;

    fs::path sentinel() const { return parent_ / "sentinel" / "keep.txt"; }

    // Nothing appeared beside the working directory and the sentinel is untouched.
    void check(const std::string& what) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(parent_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"sentinel", "work"})) << what;
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(parent_ / "sentinel"))
            inside.push_back(entry.path().filename().string());
        EXPECT_EQ(inside, std::vector<std::string>{"keep.txt"}) << what;
        EXPECT_EQ(read_all(sentinel()), sentinel_text) << what;
    }

private:
    fs::path parent_;
    fs::path previous_;
};

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
};

// In a forked child: adds env to the environment and becomes argv[0]; never returns.
[[noreturn]] inline void exec_child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    for (const std::string& e : env)
        ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Runs a program with extra environment entries, capturing its standard output.
inline ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        exec_child(argv, env);
    }
    ::close(out[1]);
    ChildResult result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

struct ProgramRun {
    bool exited = false;  // false: killed once the marker showed or the time was up
    int status = -1;
    std::string out, err;
};

// Runs a program with its standard output and error in files beside the working directory's
// parent; ends it (SIGKILL) once `marker` appears on its standard error or `limit` passes.
inline ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& marker, std::chrono::milliseconds limit)
{
    char name[] = "/tmp/tarvik-run-XXXXXX";
    if (!::mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    const fs::path logs = name;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        exec_child(argv, env);
    }
    ProgramRun run;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exited = true;
            break;
        }
        if (std::chrono::steady_clock::now() > end ||
            (!marker.empty() && read_all(logs / "err").find(marker) != std::string::npos)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(20000);
    }
    if (run.exited)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_all(logs / "out");
    run.err = read_all(logs / "err");
    std::error_code ec;
    fs::remove_all(logs, ec);
    return run;
}

}  // namespace hostile_test
