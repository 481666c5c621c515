// Runs a program of the tests as a child process: its arguments, environment and working
// directory given, its standard output and error captured while it runs, its end waited for
// with a bound, and the child killed (with whatever it started) once the bound passes.
// POSIX and Windows. Functions throw std::runtime_error when a child cannot be started.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct ChildOptions {
    std::vector<std::string> argv;  // argv[0]: the program's file, never looked up on PATH
    std::string cwd;                // empty: the test's own working directory
    // "NAME=value" entries added to the test's environment, each replacing a variable of
    // that name (of two entries of one name, the later).
    std::vector<std::string> env;
    // Inherited variables whose names begin with this are left out (those of env stay), so
    // the child sees only the settings the test gives it. Empty: all are inherited.
    std::string drop_prefix;
    // Standard input: a pipe the test holds open until the Child goes (or the test process
    // ends, however it ends); otherwise the null device.
    bool stdin_pipe = false;
    // Without stdin_pipe: standard input reads these bytes, then its end.
    std::string input;
    // POSIX: standard error is a pseudo-terminal; err() is what reached it.
    bool stderr_terminal = false;
    // Standard error goes on to the test's own (for a server's complaints); err() stays empty.
    bool pass_stderr = false;
};

struct ChildResult {
    bool exited = false;  // false: still running when the bound passed or the marker came (killed)
    int status = -1;      // the exit status (128 + signal when a signal ended it); -1 unless exited
    std::string out, err;
};

// One running child. Its standard streams are read on a thread of their own, so it never
// blocks on a full pipe; the waits below wake on what they wait for, not on a timer.
class Child {
public:
    explicit Child(ChildOptions options);
    // Kills what still runs (the child and what it started) and waits for it.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Until the child has ended, at most `limit`; true when it has.
    bool wait_exit(std::chrono::milliseconds limit);
    // Until its standard output (error) holds `text`, at most `limit`; false also when the
    // streams close without it.
    bool wait_out(std::string_view text, std::chrono::milliseconds limit);
    bool wait_err(std::string_view text, std::chrono::milliseconds limit);
    // Until every holder of its standard streams has closed them (the child and whatever it
    // started that inherited them), at most `limit`; true when they are closed. After this,
    // out() and err() are complete and anything the child started has ended.
    bool wait_streams_closed(std::chrono::milliseconds limit);

    // Kills the child and what it started (its process group; its job object on Windows)
    // and waits for the child's end.
    void kill();
#ifndef _WIN32
    // Sends a signal to the child alone.
    void signal(int number);
#endif
    // Closes the test's end of the standard-input pipe.
    void close_stdin();

    bool running() const;
    bool exited() const;  // ended by itself or by a signal the test sent; false after kill()
    int status() const;   // the exit status (128 + signal); -1 while it runs or after kill()
    std::string out() const;
    std::string err() const;

    struct State;

private:
    friend ChildResult run_child(const ChildOptions&, std::chrono::milliseconds, std::string_view);
    std::shared_ptr<State> state_;
};

// Runs a child to its end: waits at most `limit` for it and for every process that still
// holds its standard streams, then kills whatever still runs. With until_err, the child is
// also killed as soon as its standard error holds that text (a run meant to stay open).
ChildResult run_child(const ChildOptions& options, std::chrono::milliseconds limit = std::chrono::seconds(120),
                      std::string_view until_err = {});

}  // namespace test_support
