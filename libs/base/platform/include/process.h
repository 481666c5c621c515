// Starting a program without a shell. Throws std::runtime_error when it cannot be started.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace process {

struct Child {
    long long id = -1;  // pid on POSIX, process handle on Windows
    long long group = 0;  // a child in a group of its own: its job object's handle on Windows
};

// Starts argv[0] (looked up on PATH when it has no directory part) with the other texts
// as its arguments; inherits the standard streams, the working directory unless cwd is given,
// and the environment less every variable whose name begins with hidden_prefix (when one is
// given: a program of other people's code gets none of our own settings).
Child spawn(const std::vector<std::string>& argv, const std::string& cwd = {}, std::string_view hidden_prefix = {});
// Starts the program file at `program` itself (a path, never looked up on PATH) with argv
// as its argument vector, argv[0] included; otherwise as spawn.
Child spawn_file(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd = {},
                 std::string_view hidden_prefix = {});
// A child whose standard output and standard error both go into one pipe that the caller
// reads (in the order written); standard input is inherited.
struct PipedChild {
    Child child;
    long long output = -1;  // the pipe's read end: a descriptor on POSIX, a handle on Windows
};
// spawn_file with the child's two output streams into a new pipe. The caller must read the
// pipe until its end (read_output answers 0) or the child may block on a full pipe, and
// close it with close_output.
// own_group: the child and every process it starts form a group that end_group ends whole (a
// new process group on POSIX, a job object on Windows); release_group after wait.
PipedChild spawn_file_piped(const std::string& program, const std::vector<std::string>& argv,
                            const std::string& cwd = {}, std::string_view hidden_prefix = {},
                            bool own_group = false);
// Ends the group of a child started with own_group: on POSIX SIGTERM to the process group, or
// SIGKILL when force is set; on Windows every process of the job is terminated at once.
// Harmless for a group that has already ended.
void end_group(const Child& child, bool force);
// What the group holds once the child has been waited for (the job's handle on Windows).
void release_group(Child& child);
// Reads what is there, up to size bytes, waiting for some; answers 0 once every writer has
// closed the pipe (the child and whatever it started with the same streams).
std::size_t read_output(long long output, char* buffer, std::size_t size);
void close_output(long long output);

// The machine's physical memory in bytes; 0 when it cannot be told.
unsigned long long physical_memory();

// Waits for the child; answers its exit status (128 + signal when it was killed).
int wait(Child child);
// spawn, then wait.
int run(const std::vector<std::string>& argv, const std::string& cwd = {});

// Sets the permission bits of a file (POSIX; does nothing on Windows).
void set_permissions(const std::string& path, unsigned mode);

// The program's arguments as UTF-8, argv[0] included. On Windows they are read from the wide
// command line (CommandLineToArgvW), since argv holds them in the ANSI code page, which
// loses every character outside it; elsewhere argv as it is.
std::vector<std::string> arguments(int argc, char** argv);

// Makes the console show what the programs write: UTF-8 output and escape sequences
// (virtual-terminal mode) on Windows; nothing elsewhere. Harmless without a console.
void prepare_console();

// Windows: hides the console window when the console was made for this program alone (a
// console program started from the desktop or by a program without a console), so that a
// window program shows its window only; a console shared with a command prompt stays. Its
// children still share the hidden console. Nothing elsewhere.
void hide_own_console();

// The folder that holds the running program's file, as UTF-8; empty when it cannot be told.
std::string program_directory();

// True when the stream is a terminal (a console on Windows).
bool is_terminal(std::FILE* stream);

}  // namespace process
