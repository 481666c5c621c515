#include "support/tls_server.h"

#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "files.h"
#include "support/platform.h"

namespace test_support {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};

std::unique_ptr<EVP_PKEY, KeyFree> make_key()
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("cannot generate a test key");
    return key;
}

void add_extension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::unique_ptr<X509, CertFree> make_certificate(EVP_PKEY* key)
{
    std::unique_ptr<X509, CertFree> cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::random_device{}() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tarvik test"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign the test certificate");
    return cert;
}

Request to_request(const httplib::Request& in)
{
    Request r;
    r.method = in.method;
    r.target = in.target;
    const std::size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
    for (const auto& [k, v] : in.headers)
        r.headers.emplace_back(k, v);
    r.body = in.body;
    return r;
}

}  // namespace

TlsServer::TlsServer(TestServer::Handler handler) : handler_(std::move(handler))
{
    auto key = make_key();
    auto cert = make_certificate(key.get());

    dir_ = make_temp_dir("tarvik-tls-");
    cert_path_ = dir_ + "/server.pem";
    std::FILE* f = files::open_file(cert_path_, "wb");
    if (!f || PEM_write_X509(f, cert.get()) != 1)
        throw std::runtime_error("cannot write the test certificate");
    std::fclose(f);

    server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    if (!server_->is_valid())
        throw std::runtime_error("cannot set up the TLS test server");
    auto serve = [this](const httplib::Request& in, httplib::Response& out) {
        const Request req = to_request(in);
        TestServer::Handler current;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
            current = handler_;
        }
        const Reply reply = current ? current(req) : Reply::text(404, "no handler");
        out.status = reply.status;
        std::string type = "application/octet-stream";
        for (const auto& [k, v] : reply.headers) {
            if (strcasecmp(k.c_str(), "Content-Type") == 0)
                type = v;
            else
                out.set_header(k, v);
        }
        out.set_content(reply.body, type);
    };
    const std::string any = ".*";
    server_->Get(any, serve);
    server_->Post(any, serve);
    server_->Put(any, serve);
    server_->Delete(any, serve);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind the TLS test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // This cpp-httplib has no wait_until_ready() yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("the TLS test server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TlsServer::~TlsServer()
{
    stop();
    std::error_code ec;
    std::filesystem::remove_all(files::u8path(dir_), ec);
}

void TlsServer::stop()
{
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string TlsServer::origin() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<Request> TlsServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

}  // namespace test_support
