// The socket side shared by the raw test servers: a listener on 127.0.0.1 at a free port
// whose accepted connections each run on a thread of their own, and stop() that ends them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class SocketServer {
public:
    using Serve = std::function<void(int fd)>;

    // Binds and listens at once, so port() is known before start().
    explicit SocketServer(int backlog);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Accepts connections (made non-blocking: receive() and send() wait in slices) and hands
    // each one to serve on a new thread; serve ends it with close_connection().
    void start(Serve serve);
    // Stops accepting, shuts every open connection and waits for their threads. Idempotent.
    void stop();

    int port() const { return port_; }
    bool running() const { return running_; }
    // recv() that stop() ends: waits for data in bounded slices while the server runs, since
    // shutting a socket down wakes a blocked recv() on Linux but not on Windows. The bytes
    // read; 0 at the end of the stream, on an error or once stopped.
    std::size_t receive(int fd, char* buffer, std::size_t size);
    // Sends every byte (no SIGPIPE) in bounded waits that stop() ends, as receive() does:
    // under Wine a connection's thread blocked in send() or recv() was seen to outlive stop()
    // (resume_test hung about once in thirty runs). False once the peer is gone or stopped.
    bool send(int fd, const char* data, std::size_t size);
    // Closes our side for writing, drains briefly so the client sees an orderly close rather
    // than a reset, and closes the socket.
    void close_connection(int fd);

private:
    void accept_loop();

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    Serve serve_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
};

}  // namespace test_support
