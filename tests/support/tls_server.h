// An HTTPS server on 127.0.0.1 for tests, with a self-signed certificate made when it starts
// (valid for 127.0.0.1 and localhost). It answers with the status, headers and body of the
// handler's Reply (the raw-socket tricks of TestServer — cut, stall, false lengths — are not
// offered here) and records every request; headers are recorded sorted by name.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.h"

namespace httplib {
class SSLServer;
}

namespace test_support {

class TlsServer {
public:
    explicit TlsServer(TestServer::Handler handler = {});
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    std::string origin() const;  // "https://127.0.0.1:PORT"
    // A PEM file holding the server's certificate, to be trusted as a ca_bundle.
    const std::string& certificate_path() const { return cert_path_; }

    std::vector<Request> requests() const;
    void stop();

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::string dir_;
    std::string cert_path_;
    mutable std::mutex mutex_;
    TestServer::Handler handler_;
    std::vector<Request> requests_;
};

}  // namespace test_support
