// Shared by the hostile tests: a working directory with a sentinel directory beside it, to
// show that nothing is written (or read) outside the working directory, and a child runner.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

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
    int status = -1;  // exit status, or 128 + signal; -1 when it had to be killed
    std::string output;
};

// Runs a program with extra environment entries, capturing its standard output; its
// standard error goes on to the test's.
inline ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
{
    test_support::ChildOptions options;
    options.argv = argv;
    options.env = env;
    const test_support::ChildResult run = test_support::run_child(options, std::chrono::minutes(5));
    std::cerr << run.err;
    EXPECT_TRUE(run.exited) << argv[0] << " did not end";
    return {run.status, run.out};
}

using ProgramRun = test_support::ChildResult;

// Runs a program with extra environment entries; ends it (with what it started) once
// `marker` appears on its standard error or `limit` passes.
inline ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& marker, std::chrono::milliseconds limit)
{
    test_support::ChildOptions options;
    options.argv = argv;
    options.env = env;
    return test_support::run_child(options, limit, marker);
}

}  // namespace hostile_test
