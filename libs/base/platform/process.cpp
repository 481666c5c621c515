#include "interrupt.h"
#include "process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string_view>

#include "files.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <io.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace process {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Quotes one argument the way the Microsoft C runtime splits a command line again.
void append_quoted(std::wstring& line, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += *it;
        }
    }
    line += L'"';
}

}  // namespace

// The environment block for CreateProcessW less the hidden variables, or empty to inherit all.
std::wstring environment_without(std::string_view hidden_prefix)
{
    std::wstring block;
    if (hidden_prefix.empty())
        return block;
    const std::wstring prefix = widen(std::string(hidden_prefix));
    wchar_t* strings = GetEnvironmentStringsW();
    if (!strings)
        throw std::runtime_error("cannot read the environment: error " + std::to_string(GetLastError()));
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Names compare without case on Windows; "=C:" entries hold the drives' directories.
        bool hidden = text.size() >= prefix.size();
        for (std::size_t i = 0; hidden && i < prefix.size(); ++i)
            hidden = std::towupper(text[i]) == std::towupper(prefix[i]);
        if (!hidden) {
            block += text;
            block += L'\0';
        }
    }
    FreeEnvironmentStringsW(strings);
    block += L'\0';
    return block;
}

namespace {

Child create_process(const std::wstring* program, const std::vector<std::string>& argv, const std::string& cwd,
                     std::string_view hidden_prefix, HANDLE output = nullptr, bool own_group = false)
{
    if (argv.empty())
        throw std::runtime_error("cannot start a program: the command is empty");
    std::wstring environment = environment_without(hidden_prefix);
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i)
            line += L' ';
        append_quoted(line, widen(argv[i]));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without a console window of ours, a console child gets a console of its own (see the
    // flags below), whose handles would replace the standard streams it inherits elsewhere:
    // ours go to it by name, when we have any (a window program's may be redirected).
    const bool own_console = GetConsoleWindow() != nullptr;
    if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = output;
        si.hStdError = output;
    } else if (!own_console) {
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
            if (h && h != INVALID_HANDLE_VALUE)
                si.dwFlags = STARTF_USESTDHANDLES;
    }
    PROCESS_INFORMATION pi{};
    const std::wstring wcwd = widen(cwd);
    // With an application name, CreateProcessW runs that file and searches nothing.
    HANDLE job = nullptr;
    if (own_group) {
        job = CreateJobObjectW(nullptr, nullptr);
        if (!job)
            throw std::runtime_error("cannot make a job object: error " + std::to_string(GetLastError()));
    }
    // Suspended until it is in its job, so nothing it starts escapes the job. A program without
    // a console (the updater's window) starts a console program without a console window:
    // otherwise Windows opens a new one beside the child's own window (the launcher's, the
    // game's), which the player would see and might close, ending the child with it.
    const DWORD flags = (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT) | (job ? CREATE_SUSPENDED : 0) |
                        (own_console ? 0 : CREATE_NO_WINDOW);
    if (!CreateProcessW(program ? program->c_str() : nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                        environment.empty() ? nullptr : environment.data(), cwd.empty() ? nullptr : wcwd.c_str(),
                        &si, &pi)) {
        const DWORD error = GetLastError();
        if (job)
            CloseHandle(job);
        throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(error));
    }
    if (job) {
        if (!AssignProcessToJobObject(job, pi.hProcess)) {
            const DWORD error = GetLastError();
            TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            CloseHandle(job);
            throw std::runtime_error("cannot start " + argv[0] + " in a job: error " + std::to_string(error));
        }
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    return Child{reinterpret_cast<long long>(pi.hProcess), reinterpret_cast<long long>(job)};
}

}  // namespace

Child spawn(const std::vector<std::string>& argv, const std::string& cwd, std::string_view hidden_prefix)
{
    return create_process(nullptr, argv, cwd, hidden_prefix);
}

Child spawn_file(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
                 std::string_view hidden_prefix)
{
    std::wstring wide = widen(program);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return create_process(&wide, argv, cwd, hidden_prefix);
}

PipedChild spawn_file_piped(const std::string& program, const std::vector<std::string>& argv,
                            const std::string& cwd, std::string_view hidden_prefix, bool own_group)
{
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        throw std::runtime_error("cannot make a pipe: error " + std::to_string(GetLastError()));
    // Only the write end goes to the child; ours stays ours.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring wide = widen(program);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    PipedChild piped;
    try {
        piped.child = create_process(&wide, argv, cwd, hidden_prefix, write_end, own_group);
    } catch (...) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        throw;
    }
    CloseHandle(write_end);
    piped.output = reinterpret_cast<long long>(read_end);
    return piped;
}

std::size_t read_output(long long output, char* buffer, std::size_t size)
{
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (!ReadFile(reinterpret_cast<HANDLE>(output), buffer, want, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE)
            return 0;
        throw std::runtime_error("cannot read a child's output: error " + std::to_string(error));
    }
    return got;
}

void close_output(long long output)
{
    CloseHandle(reinterpret_cast<HANDLE>(output));
}

unsigned long long physical_memory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

int wait(Child child)
{
    HANDLE handle = reinterpret_cast<HANDLE>(child.id);
    WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    return static_cast<int>(code);
}

void end_group(const Child& child, bool)
{
    if (child.group)
        TerminateJobObject(reinterpret_cast<HANDLE>(child.group), 1);
}

void release_group(Child& child)
{
    if (child.group)
        CloseHandle(reinterpret_cast<HANDLE>(child.group));
    child.group = 0;
}

void set_permissions(const std::string&, unsigned) {}

std::vector<std::string> arguments(int, char**)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        throw std::runtime_error("cannot read the command line: error " + std::to_string(GetLastError()));
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        const int wlen = static_cast<int>(wcslen(wide[i]));
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], wlen, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], wlen, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

void prepare_console()
{
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

void hide_own_console()
{
    // Only this process on its console: Windows made it for us (a start from the desktop).
    // One shared with a command prompt or a parent stays as it is.
    DWORD processes[2];
    HWND console = GetConsoleWindow();
    if (console && GetConsoleProcessList(processes, 2) == 1)
        ShowWindow(console, SW_HIDE);
}

std::string program_directory()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return {};
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    return files::to_utf8(std::filesystem::path(name).parent_path());
}

bool is_terminal(std::FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

#else

namespace {

// search: look a program name without a directory part up on PATH (posix_spawnp).
// output: a descriptor that becomes the child's standard output and error, or -1.
Child posix_start(const std::string& program, bool search, const std::vector<std::string>& argv,
                  const std::string& cwd, std::string_view hidden_prefix, int output = -1, bool own_group = false)
{
    if (argv.empty())
        throw std::runtime_error("cannot start a program: the command is empty");
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
        if (hidden_prefix.empty() || std::string_view(*entry).substr(0, hidden_prefix.size()) != hidden_prefix)
            env.push_back(*entry);
    env.push_back(nullptr);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (output >= 0) {
        // dup2 clears close-on-exec on the copies; the pipe's own descriptors close on exec.
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        // A process group of its own, led by the child: everything it starts can be ended with it.
        posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETPGROUP));
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    const int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), env.data())
                          : posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return Child{pid, own_group ? pid : 0};
}

}  // namespace

Child spawn(const std::vector<std::string>& argv, const std::string& cwd, std::string_view hidden_prefix)
{
    return posix_start(argv.empty() ? std::string() : argv[0], true, argv, cwd, hidden_prefix);
}

Child spawn_file(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
                 std::string_view hidden_prefix)
{
    return posix_start(program, false, argv, cwd, hidden_prefix);
}

PipedChild spawn_file_piped(const std::string& program, const std::vector<std::string>& argv,
                            const std::string& cwd, std::string_view hidden_prefix, bool own_group)
{
    int ends[2] = {-1, -1};
    // Close-on-exec from the start, so no other program started meanwhile keeps a copy.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    PipedChild piped;
    try {
        piped.child = posix_start(program, false, argv, cwd, hidden_prefix, ends[1], own_group);
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        throw;
    }
    ::close(ends[1]);
    piped.output = ends[0];
    return piped;
}

std::size_t read_output(long long output, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(output), buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw std::runtime_error(std::string("cannot read a child's output: ") + std::strerror(errno));
    }
}

void close_output(long long output)
{
    ::close(static_cast<int>(output));
}

unsigned long long physical_memory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return 0;
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

int wait(Child child)
{
    int status = 0;
    while (::waitpid(static_cast<pid_t>(child.id), &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for a child process: ") + std::strerror(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

void end_group(const Child& child, bool force)
{
    if (child.group > 0)
        ::killpg(static_cast<pid_t>(child.group), force ? SIGKILL : SIGTERM);
}

void release_group(Child& child)
{
    child.group = 0;
}

void set_permissions(const std::string& path, unsigned mode)
{
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("cannot set the permissions of " + path + ": " + std::strerror(errno));
}

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_console() {}

void hide_own_console() {}

std::string program_directory()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : files::to_utf8(self.parent_path());
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

#endif

int run(const std::vector<std::string>& argv, const std::string& cwd)
{
    return wait(spawn(argv, cwd));
}

#ifdef _WIN32

// The console runs its control handler on a thread of its own: the call is made there.
struct InterruptHandler::State {
    std::function<void()> on_interrupt;
    bool fired = false;
};

namespace {

std::mutex interrupt_mutex;
InterruptHandler::State* interrupt_state = nullptr;

BOOL WINAPI on_console_control(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    std::lock_guard<std::mutex> lock(interrupt_mutex);
    if (!interrupt_state || interrupt_state->fired)
        return FALSE;  // the next handler, in the end the default one, ends the program
    interrupt_state->fired = true;
    interrupt_state->on_interrupt();
    return TRUE;
}

}  // namespace

InterruptHandler::InterruptHandler(std::function<void()> on_interrupt) : state_(std::make_unique<State>())
{
    state_->on_interrupt = std::move(on_interrupt);
    {
        std::lock_guard<std::mutex> lock(interrupt_mutex);
        if (interrupt_state)
            throw std::runtime_error("the interrupt is caught already");
        interrupt_state = state_.get();
    }
    if (!SetConsoleCtrlHandler(on_console_control, TRUE)) {
        std::lock_guard<std::mutex> lock(interrupt_mutex);
        interrupt_state = nullptr;
        throw std::runtime_error("cannot catch the console's Ctrl+C");
    }
}

InterruptHandler::~InterruptHandler()
{
    SetConsoleCtrlHandler(on_console_control, FALSE);
    std::lock_guard<std::mutex> lock(interrupt_mutex);
    interrupt_state = nullptr;
}

#else

// The signal handler only writes a byte to a pipe (all it may do); a thread reads it and
// makes the call, which may then take locks and start work like any other code.
struct InterruptHandler::State {
    std::function<void()> on_interrupt;
    int pipe_fds[2] = {-1, -1};
    struct sigaction previous {};
    bool restored = false;
    std::thread reader;
};

namespace {

std::atomic<int> interrupt_fd{-1};

void on_sigint(int)
{
    const int saved = errno;
    const int fd = interrupt_fd.load();
    const char byte = 'i';
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // nothing to be done inside a signal handler
    }
    errno = saved;
}

}  // namespace

InterruptHandler::InterruptHandler(std::function<void()> on_interrupt) : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.on_interrupt = std::move(on_interrupt);
    if (::pipe2(s.pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot catch SIGINT: ") + std::strerror(errno));
    int expected = -1;
    if (!interrupt_fd.compare_exchange_strong(expected, s.pipe_fds[1])) {
        ::close(s.pipe_fds[0]);
        ::close(s.pipe_fds[1]);
        throw std::runtime_error("SIGINT is caught already");
    }
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the program's reads and writes go on undisturbed
    if (::sigaction(SIGINT, &action, &s.previous) != 0) {
        interrupt_fd = -1;
        ::close(s.pipe_fds[0]);
        ::close(s.pipe_fds[1]);
        throw std::runtime_error(std::string("cannot catch SIGINT: ") + std::strerror(errno));
    }
    s.reader = std::thread([&s] {
        for (;;) {
            char byte = 0;
            const ssize_t n = ::read(s.pipe_fds[0], &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || byte != 'i')
                return;  // the handler ends
            if (!s.restored) {
                // A second Ctrl+C ends the program as it would have without us.
                ::sigaction(SIGINT, &s.previous, nullptr);
                s.restored = true;
                s.on_interrupt();
            }
        }
    });
}

InterruptHandler::~InterruptHandler()
{
    State& s = *state_;
    const char end = 'q';
    while (::write(s.pipe_fds[1], &end, 1) < 0 && errno == EINTR) {
    }
    s.reader.join();
    if (!s.restored)
        ::sigaction(SIGINT, &s.previous, nullptr);
    interrupt_fd = -1;
    ::close(s.pipe_fds[0]);
    ::close(s.pipe_fds[1]);
}

#endif

}  // namespace process
