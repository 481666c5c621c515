#include "program.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace launcher_test {

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string launcher_binary()
{
    const char* build = std::getenv("TARVIK_BUILD_DIR");
    if (!build)
        throw std::runtime_error("TARVIK_BUILD_DIR is not set");
    return std::string(build) + "/launcher/launcher";
}

Outcome run_launcher(const std::vector<std::string>& args, const std::string& cwd, const Env& env,
                     bool stderr_terminal, const std::string& input)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string item = *e;
        const auto eq = item.find('=');
        if (eq != std::string::npos)
            vars[item.substr(0, eq)] = item.substr(eq + 1);
    }
    vars["TARVIK_RETRY_PAUSE_MS"] = "0";
    vars["TARVIK_TIMEOUT_MS"] = "3000";
    for (const auto& [k, v] : env)
        vars[k] = v;
    std::vector<std::string> env_texts;
    for (const auto& [k, v] : vars)
        env_texts.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& t : env_texts)
        envp.push_back(t.data());
    envp.push_back(nullptr);

    const std::string binary = launcher_binary();
    std::vector<std::string> argv_texts = {binary};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : argv_texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    char out_name[] = "/tmp/launcher-out-XXXXXX";
    char err_name[] = "/tmp/launcher-err-XXXXXX";
    char in_name[] = "/tmp/launcher-in-XXXXXX";
    const int in_fd = ::mkstemp(in_name);
    if (in_fd < 0 || ::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error(std::string("cannot write the launcher's input: ") + std::strerror(errno));
    ::close(in_fd);
    const int out_fd = ::mkstemp(out_name);
    int err_fd = ::mkstemp(err_name);
    int master = -1;
    if (stderr_terminal) {
        ::close(err_fd);
        if (::openpty(&master, &err_fd, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_name, O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    ::close(err_fd);
    if (rc != 0)
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
    // The terminal is read while the child runs, so it never blocks on a full buffer.
    std::string terminal;
    std::thread reader;
    if (master >= 0)
        reader = std::thread([master, &terminal] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    break;  // EIO once the child, the last holder of the terminal, has ended
                terminal.append(buffer, static_cast<std::size_t>(n));
            }
        });
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the launcher: ") + std::strerror(errno));
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(out_name);
    outcome.err = slurp(err_name);
    if (master >= 0) {
        reader.join();
        ::close(master);
        outcome.err = terminal;
    }
    ::unlink(out_name);
    ::unlink(err_name);
    ::unlink(in_name);
    return outcome;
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
