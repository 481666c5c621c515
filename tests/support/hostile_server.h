// Hostile answers for tests: the faults a broken or malicious site can send. Most are plain
// TestServer replies (a huge header, a redirect loop, a redirect to file:// or ftp://, a false
// Content-Length, a cut, a stall, documents nested 100,000 levels deep); the gzip bomb needs
// a server of its own, which streams a small body that decodes to gigabytes without ever
// holding them in memory. A site points any path at the bomb with a redirect.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "support/socket_server.h"
#include "support/test_server.h"

namespace test_support::hostile {

// A header line of about `bytes` bytes ("X-Filler: xxx...") before an ordinary body.
Reply huge_header(std::size_t bytes = 10u * 1024u * 1024u, std::string body = "{}");
// Redirects to the very address asked for, for ever.
Reply redirect_loop(const Request& request);
// Announces more bytes than it sends, then closes.
Reply length_over(std::string body);
// Announces fewer bytes than the body holds.
Reply length_under(std::string body);
// Sends the whole announced length's head, then only the first `bytes` bytes of the body.
Reply cut(std::string body, std::size_t bytes);
// Sends the head, then nothing for `how_long` (longer than any test's time limit).
Reply stall(std::string body, std::chrono::milliseconds how_long = std::chrono::milliseconds(8000));

// "[[[...]]]" and {"a": {"a": ... 1 ...}} nested `levels` deep.
std::string deep_array(std::size_t levels);
std::string deep_object(std::size_t levels);
// {"deep": [[[...]]], "name": "x"}: a deep member with a sibling after it, the form that
// makes ordered_json copy the deep member while parsing.
std::string deep_member(std::size_t levels);

// Answers every request with 200, Content-Encoding gzip and no Content-Length, streaming a
// gzip member that decodes to exactly `decoded_bytes` copies of `fill`; the server stops
// sending when the client goes away.
class GzipBomb {
public:
    explicit GzipBomb(std::uint64_t decoded_bytes, char fill = ' ');
    ~GzipBomb();
    GzipBomb(const GzipBomb&) = delete;
    GzipBomb& operator=(const GzipBomb&) = delete;

    std::string origin() const;  // "http://127.0.0.1:PORT"
    std::size_t request_count() const { return requests_; }
    // The compressed size of the whole member, for comparing with what was sent.
    std::uint64_t compressed_size() const;
    // Compressed bytes handed to the sockets so far, summed over all connections.
    std::uint64_t bytes_sent() const { return sent_; }

private:
    void serve(int fd);

    std::uint64_t decoded_;
    std::string head_block_;    // gzip header and the first flushed block
    std::string repeat_block_;  // one more flushed block, repeatable byte for byte
    std::size_t block_input_ = 0;
    std::uint32_t block_crc_ = 0;
    char fill_;
    std::atomic<std::size_t> requests_{0};
    std::atomic<std::uint64_t> sent_{0};
    SocketServer sockets_{16};
};

}  // namespace test_support::hostile
