#include "support/socket_server.h"

#include "support/platform.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace test_support {

SocketServer::SocketServer(int backlog)
{
    listen_fd_ = open_tcp_socket();
    if (listen_fd_ < 0)
        throw std::runtime_error("socket failed");
    int one = 1;
#ifndef _WIN32
    // (On Windows the same option would let another socket take the port.)
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    (void)one;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, backlog) != 0) {
        close_socket(listen_fd_);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

SocketServer::~SocketServer()
{
    stop();
}

void SocketServer::start(Serve serve)
{
    serve_ = std::move(serve);
    acceptor_ = std::thread([this] { accept_loop(); });
}

void SocketServer::stop()
{
    if (!running_.exchange(false))
        return;
    // The acceptor sees the flag within one poll; only then is the socket closed, so no
    // thread waits on a handle that the system may already give to a new socket.
    if (acceptor_.joinable())
        acceptor_.join();
    close_socket(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        w.join();
}

void SocketServer::accept_loop()
{
    while (running_) {
        if (poll_readable(listen_fd_, 100) <= 0)
            continue;
        const int fd = accept_socket(listen_fd_);
        if (fd < 0)
            continue;
        set_nonblocking(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve_(fd); });
    }
}

std::size_t SocketServer::receive(int fd, char* buffer, std::size_t size)
{
    while (running_) {
        const int ready = poll_readable(fd, 100);
        if (ready < 0) {
#ifndef _WIN32
            if (errno == EINTR)
                continue;
#endif
            return 0;
        }
        if (ready == 0)
            continue;
        const auto n = ::recv(fd, buffer, static_cast<int>(size), 0);
        if (n < 0 && would_block())
            continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return 0;
}

bool SocketServer::send(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        if (!running_)
            return false;
        const auto n = ::send(fd, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && would_block()) {
            poll_writable(fd, 100);
        } else {
            return false;
        }
    }
    return true;
}

void SocketServer::close_connection(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    while (running_ && poll_readable(fd, 200) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    close_socket(fd);
}

}  // namespace test_support
