#include "support/platform.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include "files.h"

namespace fs = std::filesystem;

namespace test_support {

void set_env(const std::string& name, const std::string& value)
{
#ifdef _WIN32
    // _wputenv_s, so values outside the ANSI code page arrive whole.
    const fs::path wide_name = files::u8path(name), wide_value = files::u8path(value);
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name)
{
#ifdef _WIN32
    const fs::path wide_name = files::u8path(name);
    _wputenv_s(wide_name.c_str(), L"");
#else
    ::unsetenv(name.c_str());
#endif
}

bool running_as_root()
{
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

std::string program_path(const std::string& build_path)
{
#ifdef _WIN32
    if (!build_path.empty() && build_path.front() == '/')
        return "Z:" + build_path;
#endif
    return build_path;
}

namespace {

std::string random_part()
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string part(10, 'x');
    for (char& c : part)
        c = letters[rng() % (sizeof letters - 1)];
    return part;
}

}  // namespace

std::string make_temp_dir(const std::string& prefix)
{
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = base / files::u8path(prefix + random_part());
        std::error_code ec;
        if (fs::create_directory(dir, ec))
            return files::to_utf8(dir);
    }
    throw std::runtime_error("cannot create a temporary directory in " + files::to_utf8(base));
}

std::string make_temp_file(const std::string& prefix)
{
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = base / files::u8path(prefix + random_part());
        // Fails when the name is taken, so the file is ours alone.
#ifdef _WIN32
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return files::to_utf8(path);
        }
#else
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return files::to_utf8(path);
        }
#endif
    }
    throw std::runtime_error("cannot create a temporary file in " + files::to_utf8(base));
}

#ifdef _WIN32

namespace {

void start_winsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("cannot start Winsock");
}

}  // namespace

int open_tcp_socket()
{
    start_winsock();
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int accept_socket(int listen_fd)
{
    const SOCKET s = ::accept(static_cast<SOCKET>(listen_fd), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

void close_socket(int fd)
{
    ::closesocket(static_cast<SOCKET>(fd));
}

int poll_readable(int fd, int timeout_ms)
{
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms);
}

int poll_writable(int fd, int timeout_ms)
{
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLWRNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms);
}

void set_nonblocking(int fd)
{
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
}

bool would_block()
{
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

#else

int open_tcp_socket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int accept_socket(int listen_fd)
{
    return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void close_socket(int fd)
{
    ::close(fd);
}

int poll_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
}

int poll_writable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, timeout_ms);
}

void set_nonblocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool would_block()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

#endif

}  // namespace test_support
