// Benchmark helper for bench/transfer_bench.sh:
//   transfer_bench hash FILE          prints compute_file_hash(FILE)
//   transfer_bench download URL OUT   download_file(URL, OUT), prints the bytes received
//   transfer_bench serve FILE PORTFILE
//       serves FILE (whatever the path) on 127.0.0.1 with sendfile, one connection at a time,
//       and writes its port to PORTFILE; runs until killed. The server must not be what limits
//       the clients it is measured with.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "files.h"
#include "digest.h"
#include "network.h"

namespace {

int serve(const std::string& path, const std::string& port_file)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    {
        std::ofstream out(port_file + ".part");
        out << ntohs(addr.sin_port) << "\n";
    }
    std::rename((port_file + ".part").c_str(), port_file.c_str());
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                     std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
            if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
                off_t offset = 0;
                while (offset < st.st_size)
                    if (::sendfile(client, fd, &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0)
                        break;
            }
        }
        if (fd >= 0)
            ::close(fd);
        ::shutdown(client, SHUT_WR);
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "hash" && argc == 3) {
            std::cout << digest::compute_file_hash(argv[2]) << "\n";
            return 0;
        }
        if (mode == "download" && argc == 4) {
            std::int64_t received = 0;
            network::download_file(argv[2], argv[3], [&](std::int64_t r, std::int64_t) { received = r; });
            std::cout << received << "\n";
            return 0;
        }
        if (mode == "serve" && argc == 4)
            return serve(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: transfer_bench hash FILE | download URL OUT | serve FILE PORTFILE\n";
    return 2;
}
