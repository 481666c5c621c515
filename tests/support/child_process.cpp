#include "support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <cwctype>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// A kill is sure to end a process soon; these bounds only keep a broken system from
// hanging the test run.
constexpr auto reap_limit = std::chrono::seconds(60);

bool same_name(std::string_view entry, std::string_view other)
{
    const std::size_t eq = entry.find('=');
    const std::size_t other_eq = other.find('=');
    if (eq == std::string_view::npos || other_eq == std::string_view::npos || eq != other_eq)
        return false;
#ifdef _WIN32
    // Windows compares variable names without case.
    for (std::size_t i = 0; i < eq; ++i)
        if (std::toupper(static_cast<unsigned char>(entry[i])) != std::toupper(static_cast<unsigned char>(other[i])))
            return false;
    return true;
#else
    return entry.substr(0, eq) == other.substr(0, eq);
#endif
}

bool has_prefix(std::string_view entry, std::string_view prefix)
{
    if (prefix.empty() || entry.size() < prefix.size())
        return false;
#ifdef _WIN32
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(entry[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
#else
    return entry.substr(0, prefix.size()) == prefix;
#endif
}

// The inherited environment less the dropped and replaced variables, then the given ones.
std::vector<std::string> child_environment(const std::vector<std::string>& inherited, const ChildOptions& options)
{
    std::vector<std::string> out;
    for (const std::string& entry : inherited) {
        if (entry.empty() || entry[0] == '=' || has_prefix(entry, options.drop_prefix))
            continue;
        if (std::any_of(options.env.begin(), options.env.end(),
                        [&](const std::string& given) { return same_name(entry, given); }))
            continue;
        out.push_back(entry);
    }
    // Of two given entries of one name, the later wins.
    for (std::size_t i = 0; i < options.env.size(); ++i)
        if (std::none_of(options.env.begin() + static_cast<std::ptrdiff_t>(i) + 1, options.env.end(),
                         [&](const std::string& later) { return same_name(options.env[i], later); }))
            out.push_back(options.env[i]);
    return out;
}

}  // namespace

struct Child::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;   // the child has ended (and is reaped)
    bool killed = false;  // ended by our kill
    int status = -1;
    std::string out, err;
    int open_streams = 0;  // of the two captured streams, those not yet at their end
    std::vector<std::thread> threads;
#ifdef _WIN32
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE in = INVALID_HANDLE_VALUE;
#else
    pid_t pid = -1;
    int in = -1;
#endif

    // Waits until pred holds (under the lock) or the deadline passes; answers pred.
    template <class Pred>
    bool wait_until(Clock::time_point deadline, Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return pred(); });
    }
    void append(bool to_err, const char* data, std::size_t size)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            (to_err ? err : out).append(data, size);
        }
        changed.notify_all();
    }
    void stream_ended()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            --open_streams;
        }
        changed.notify_all();
    }
    void kill_all();
};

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

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Quoted as the Microsoft C runtime splits a command line again.
void append_quoted(std::wstring& line, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

}  // namespace

Child::Child(ChildOptions options) : state_(std::make_shared<State>())
{
    if (options.argv.empty())
        throw std::runtime_error("cannot start a child: no program");
    std::vector<std::string> inherited;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* e = strings; *e; e += std::wcslen(e) + 1)
            inherited.push_back(narrow(e));
        FreeEnvironmentStringsW(strings);
    }
    std::wstring block;
    for (const std::string& entry : child_environment(inherited, options)) {
        block += widen(entry);
        block += L'\0';
    }
    block += L'\0';
    std::wstring line;
    for (std::size_t i = 0; i < options.argv.size(); ++i) {
        if (i)
            line += L' ';
        append_quoted(line, widen(options.argv[i]));
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_r, out_w, err_r = nullptr, err_w, in_r;
    if (!CreatePipe(&out_r, &out_w, &inheritable, 0))
        throw failure("cannot make a pipe");
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    if (options.pass_stderr) {
        if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &err_w, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
            throw failure("cannot pass standard error on");
    } else {
        if (!CreatePipe(&err_r, &err_w, &inheritable, 0))
            throw failure("cannot make a pipe");
        SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    }
    const bool feed = !options.stdin_pipe && !options.input.empty();
    if (options.stdin_pipe || feed) {
        if (!CreatePipe(&in_r, &state_->in, &inheritable, 0))
            throw failure("cannot make a pipe");
        SetHandleInformation(state_->in, HANDLE_FLAG_INHERIT, 0);
    } else {
        in_r = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                           nullptr);
    }
    // Only these three handles pass to the child, whatever other threads start meanwhile.
    HANDLE handles[] = {in_r, out_w, err_w};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list_bytes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_r;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    const std::wstring program = widen(options.argv[0]);
    const std::wstring cwd = widen(options.cwd);
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                                        block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    CloseHandle(in_r);
    CloseHandle(out_w);
    CloseHandle(err_w);
    if (!started) {
        CloseHandle(out_r);
        if (err_r)
            CloseHandle(err_r);
        if (state_->in != INVALID_HANDLE_VALUE)
            CloseHandle(state_->in);
        throw std::runtime_error("cannot start " + options.argv[0] + ": error " + std::to_string(error));
    }
    // The job holds what the child starts, so that a kill reaches them too.
    state_->job = CreateJobObjectW(nullptr, nullptr);
    if (state_->job && !AssignProcessToJobObject(state_->job, pi.hProcess)) {
        CloseHandle(state_->job);
        state_->job = nullptr;
    }
    state_->process = pi.hProcess;
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    State* s = state_.get();
    s->open_streams = err_r ? 2 : 1;
    if (feed) {
        s->threads.emplace_back([h = s->in, input = options.input] {
            std::size_t done = 0;
            DWORD n = 0;
            while (done < input.size() &&
                   WriteFile(h, input.data() + done, static_cast<DWORD>(input.size() - done), &n, nullptr) && n > 0)
                done += n;
            CloseHandle(h);
        });
        s->in = INVALID_HANDLE_VALUE;
    }
    for (const auto& [handle, to_err] : {std::pair{out_r, false}, std::pair{err_r, true}})
        if (handle)
            s->threads.emplace_back([s, h = handle, e = to_err] {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
                s->append(e, buffer, n);
            CloseHandle(h);
            s->stream_ended();
        });
    s->threads.emplace_back([s] {
        WaitForSingleObject(s->process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(s->process, &code);
        {
            const std::lock_guard<std::mutex> lock(s->mutex);
            s->ended = true;
            s->status = static_cast<int>(code);
        }
        s->changed.notify_all();
    });
}

void Child::State::kill_all()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!ended)
        killed = true;
    if (job)
        TerminateJobObject(job, 1);
    if (!ended)
        TerminateProcess(process, 1);
}

void Child::close_stdin()
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->in != INVALID_HANDLE_VALUE)
        CloseHandle(state_->in);
    state_->in = INVALID_HANDLE_VALUE;
}

#else

namespace {

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void close_on_exec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

Child::Child(ChildOptions options) : state_(std::make_shared<State>())
{
    if (options.argv.empty())
        throw std::runtime_error("cannot start a child: no program");
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e)
        inherited.emplace_back(*e);
    std::vector<std::string> env_texts = child_environment(inherited, options);
    std::vector<char*> envp;
    for (std::string& t : env_texts)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : options.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Every descriptor is closed on exec, so a child started meanwhile by another thread
    // holds none of this child's streams.
    int out[2], err[2] = {-1, -1}, in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw failure("pipe failed");
    if (options.pass_stderr) {
    } else if (options.stderr_terminal) {
        if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0)
            throw failure("openpty failed");
        close_on_exec(err[0]);
        close_on_exec(err[1]);
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
        throw failure("pipe failed");
    }
    const bool feed = !options.stdin_pipe && !options.input.empty();
    if ((options.stdin_pipe || feed) && ::pipe2(in, O_CLOEXEC) != 0)
        throw failure("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (err[1] >= 0)
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (in[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // A group of its own: a kill reaches what the child starts too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (err[1] >= 0)
        ::close(err[1]);
    if (in[0] >= 0)
        ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        if (err[0] >= 0)
            ::close(err[0]);
        if (in[1] >= 0)
            ::close(in[1]);
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(rc));
    }
    State* s = state_.get();
    s->pid = pid;
    s->in = in[1];
    s->open_streams = err[0] >= 0 ? 2 : 1;
    if (feed) {
        // Written on a thread of its own, so a child that reads late never blocks the test.
        s->in = -1;
        s->threads.emplace_back([fd = in[1], input = options.input] {
            // A child that ends unread makes the write fail with EPIPE; the signal stays
            // blocked on this thread and goes with it.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t done = 0;
            while (done < input.size()) {
                const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;  // the child closed its end
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    s->threads.emplace_back([s, out_fd = out[0], err_fd = err[0]] {
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        char buffer[4096];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {  // the end; EIO from a terminal once its last holder has gone
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    s->stream_ended();
                } else {
                    s->append(i == 1, buffer, static_cast<std::size_t>(n));
                }
            }
        }
        for (pollfd& p : fds)
            if (p.fd >= 0) {
                ::close(p.fd);
                s->stream_ended();
            }
    });
    s->threads.emplace_back([s] {
        // Waits without reaping, so that a kill under the lock never reaches a reused pid.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        {
            const std::lock_guard<std::mutex> lock(s->mutex);
            int status = 0;
            while (::waitpid(s->pid, &status, 0) < 0 && errno == EINTR) {
            }
            s->ended = true;
            s->status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        s->changed.notify_all();
    });
}

void Child::State::kill_all()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!ended) {
        killed = true;
        ::kill(-pid, SIGKILL);
    } else if (open_streams > 0) {
        ::kill(-pid, SIGKILL);  // what it started still holds its streams
    }
}

void Child::signal(int number)
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->ended)
        ::kill(state_->pid, number);
}

void Child::close_stdin()
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->in >= 0)
        ::close(state_->in);
    state_->in = -1;
}

#endif

Child::~Child()
{
    kill();
    close_stdin();
    for (std::thread& t : state_->threads)
        t.join();
#ifdef _WIN32
    CloseHandle(state_->process);
    if (state_->job)
        CloseHandle(state_->job);
#endif
}

void Child::kill()
{
    State& s = *state_;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (s.ended && s.open_streams == 0)
            return;
    }
    s.kill_all();
    const auto deadline = Clock::now() + reap_limit;
    s.wait_until(deadline, [&] { return s.ended; });
    s.wait_until(deadline, [&] { return s.open_streams == 0; });
}

bool Child::wait_exit(std::chrono::milliseconds limit)
{
    return state_->wait_until(Clock::now() + limit, [this] { return state_->ended; });
}

bool Child::wait_out(std::string_view text, std::chrono::milliseconds limit)
{
    State& s = *state_;
    s.wait_until(Clock::now() + limit,
                 [&] { return s.out.find(text) != std::string::npos || s.open_streams == 0; });
    return out().find(text) != std::string::npos;
}

bool Child::wait_err(std::string_view text, std::chrono::milliseconds limit)
{
    State& s = *state_;
    s.wait_until(Clock::now() + limit,
                 [&] { return s.err.find(text) != std::string::npos || s.open_streams == 0; });
    return err().find(text) != std::string::npos;
}

bool Child::wait_streams_closed(std::chrono::milliseconds limit)
{
    return state_->wait_until(Clock::now() + limit, [this] { return state_->open_streams == 0; });
}

bool Child::running() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->ended;
}

bool Child::exited() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ended && !state_->killed;
}

int Child::status() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ended && !state_->killed ? state_->status : -1;
}

std::string Child::out() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->out;
}

std::string Child::err() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->err;
}

ChildResult run_child(const ChildOptions& options, std::chrono::milliseconds limit, std::string_view until_err)
{
    Child child(options);
    const auto deadline = Clock::now() + limit;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(deadline - Clock::now(), Clock::duration{}));
    };
    using State = Child::State;
    // Until it ends or (with until_err) says the text, whichever comes first.
    State& s = *child.state_;
    s.wait_until(deadline, [&] { return s.ended || (!until_err.empty() && s.err.find(until_err) != std::string::npos); });
    if (!child.running())
        child.wait_streams_closed(left());
    child.kill();
    ChildResult result;
    result.exited = child.exited();
    result.status = child.status();
    result.out = child.out();
    result.err = child.err();
    return result;
}

}  // namespace test_support
