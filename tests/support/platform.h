// What the tests need from the operating system, written once for POSIX and Windows:
// environment variables, temporary names below the system's temporary folder, the
// superuser test, and the few socket calls that differ (Winsock on Windows).
#pragma once

#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// Marks a test of POSIX behaviour (mode bits, symbolic links, signals) as skipped on Windows.
#ifdef _WIN32
#define TARVIK_POSIX_ONLY(what) GTEST_SKIP() << "POSIX only: " << what
#else
#define TARVIK_POSIX_ONLY(what) static_cast<void>(0)
#endif

#ifdef _WIN32
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // Winsock raises no SIGPIPE
#endif
#ifndef SHUT_RDWR
#define SHUT_RDWR SD_BOTH
#define SHUT_WR SD_SEND
#endif
#endif

namespace test_support {

void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// True for the superuser, who passes every permission check (never on Windows).
bool running_as_root();

// A new empty directory, or an empty file, below the system's temporary folder, its name
// prefix followed by a random part; answers its path with "/" separators.
std::string make_temp_dir(const std::string& prefix);
std::string make_temp_file(const std::string& prefix);

// A program of the build tree as the child processes of the tests can start it: under Wine
// a path from the Unix root lies on drive Z:.
std::string program_path(const std::string& build_path);

// Sockets: int descriptors on both platforms (a Winsock SOCKET fits), Winsock started once.
int open_tcp_socket();
int accept_socket(int listen_fd);
void close_socket(int fd);
// Waits up to timeout_ms for fd to be readable (or writable); > 0 when it is.
int poll_readable(int fd, int timeout_ms);
int poll_writable(int fd, int timeout_ms);
// Makes a socket's sends and receives return at once rather than wait.
void set_nonblocking(int fd);
// Whether the last failed send or receive only had to wait.
bool would_block();

}  // namespace test_support
