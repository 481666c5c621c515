#include "support/hostile_server.h"

#include "support/platform.h"
#include <zlib.h>

#include <stdexcept>

namespace test_support::hostile {

Reply huge_header(std::size_t bytes, std::string body)
{
    Reply r = Reply::json(200, std::move(body));
    r.headers.emplace_back("X-Filler", std::string(bytes, 'x'));
    return r;
}

Reply redirect_loop(const Request& request)
{
    return Reply::redirect(request.target);
}

Reply length_over(std::string body)
{
    Reply r = Reply::json(200, std::move(body));
    r.length = Reply::Length::custom;
    r.content_length = std::to_string(r.body.size() + 1000);
    return r;
}

Reply length_under(std::string body)
{
    Reply r = Reply::json(200, std::move(body));
    r.length = Reply::Length::custom;
    r.content_length = std::to_string(r.body.size() / 2);
    return r;
}

Reply cut(std::string body, std::size_t bytes)
{
    Reply r = Reply::json(200, std::move(body));
    r.cut_after = bytes;
    return r;
}

Reply stall(std::string body, std::chrono::milliseconds how_long)
{
    Reply r = Reply::json(200, std::move(body));
    r.stall_after_headers = how_long;
    return r;
}

std::string deep_array(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string deep_object(std::size_t levels)
{
    std::string text;
    text.reserve(levels * 7 + 1);
    for (std::size_t i = 0; i < levels; ++i)
        text += "{\"a\": ";
    text += '1';
    text.append(levels, '}');
    return text;
}

std::string deep_member(std::size_t levels)
{
    return "{\"deep\": " + deep_array(levels) + ", \"name\": \"x\"}";
}

namespace {

constexpr std::size_t bomb_block = 1u << 20;  // decoded bytes per repeated block

std::string deflate_step(z_stream& zs, const std::string& input, int flush)
{
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    std::string out;
    char buffer[65536];
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        deflate(&zs, flush);
        out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0 || zs.avail_in > 0);
    return out;
}

void put_le32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

GzipBomb::GzipBomb(std::uint64_t decoded_bytes, char fill) : decoded_(decoded_bytes), fill_(fill)
{
    // After a full flush the compressor forgets its history and is byte-aligned, so a second
    // block of the same input compresses to the same bytes and can be sent again and again.
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    const std::string input(bomb_block, fill_);
    head_block_ = deflate_step(zs, input, Z_FULL_FLUSH);
    repeat_block_ = deflate_step(zs, input, Z_FULL_FLUSH);
    deflateEnd(&zs);
    block_input_ = input.size();
    block_crc_ = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data()),
                                                  static_cast<uInt>(input.size())));

    sockets_.start([this](int fd) { serve(fd); });
}

GzipBomb::~GzipBomb()
{
    sockets_.stop();
}

std::string GzipBomb::origin() const
{
    return "http://127.0.0.1:" + std::to_string(sockets_.port());
}

std::uint64_t GzipBomb::compressed_size() const
{
    const std::uint64_t blocks = (decoded_ + block_input_ - 1) / block_input_;
    return head_block_.size() + (blocks > 0 ? blocks - 1 : 0) * repeat_block_.size() + 2 + 8;
}

void GzipBomb::serve(int fd)
{
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::size_t n = sockets_.receive(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        head.append(buffer, n);
    }
    ++requests_;
    const std::string reply_head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n";
    bool ok = sockets_.send(fd, reply_head.data(), reply_head.size());
    // Blocks of the member; the last one is cut to the decoded size by an exact tail block.
    std::uint64_t left = decoded_;
    std::uint32_t crc = 0;
    bool first = true;
    while (ok && sockets_.running() && left >= block_input_) {
        const std::string& block = first ? head_block_ : repeat_block_;
        ok = sockets_.send(fd, block.data(), block.size());
        if (ok)
            sent_ += block.size();
        crc = static_cast<std::uint32_t>(crc32_combine(crc, block_crc_, static_cast<z_off_t>(block_input_)));
        left -= block_input_;
        first = false;
    }
    if (ok && sockets_.running()) {
        // The remainder and the end of the member: compressed afresh, as it is small.
        z_stream zs{};
        deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, first ? 15 + 16 : -15, 9, Z_DEFAULT_STRATEGY);
        const std::string rest(static_cast<std::size_t>(left), fill_);
        std::string tail = deflate_step(zs, rest, Z_FINISH);
        deflateEnd(&zs);
        if (!first) {
            // A raw deflate tail after our own blocks, then the gzip trailer.
            crc = static_cast<std::uint32_t>(
                crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size())),
                              static_cast<z_off_t>(rest.size())));
            put_le32(tail, crc);
            put_le32(tail, static_cast<std::uint32_t>(decoded_ & 0xffffffffu));
        }
        ok = sockets_.send(fd, tail.data(), tail.size());
        if (ok)
            sent_ += tail.size();
    }
    sockets_.close_connection(fd);
}

}  // namespace test_support::hostile
