// Writes ZIP archives byte by byte, for the ones no honest tool makes: a central directory
// whose sizes lie about the data, and many entries that share one stream of compressed data
// (the overlapping bomb). Deflate through zlib, streamed, so a stream that inflates to
// hundreds of megabytes never sits in memory.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// One compressed stream: `inflated` bytes of `fill`, deflated.
struct DeflatedStream {
    std::string data;
    std::uint64_t inflated = 0;
    std::uint32_t crc = 0;
};

inline DeflatedStream deflate_fill(std::uint64_t inflated, char fill = '\0')
{
    DeflatedStream out;
    out.inflated = inflated;
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::string chunk(1u << 20, fill);
    std::vector<unsigned char> buffer(1u << 16);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t left = inflated;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(n)));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = static_cast<uInt>(n);
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.data.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    out.crc = crc;
    return out;
}

// A central directory entry as written, true or not.
struct RawEntry {
    std::string name;
    std::uint32_t local_offset = 0;  // which local header (and so which data) it points at
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t declared = 0;  // the uncompressed size it claims
    std::uint16_t method = 8;
    std::uint32_t unix_mode = 0100644;
};

class RawZip {
public:
    // Adds one local header and its data; answers its offset for central entries to use.
    std::uint32_t add_local(const std::string& name, const DeflatedStream& stream)
    {
        const auto offset = static_cast<std::uint32_t>(bytes_.size());
        put32(0x04034b50);
        put16(20);
        put16(0);
        put16(8);
        put32(0);
        put32(stream.crc);
        put32(static_cast<std::uint32_t>(stream.data.size()));
        put32(static_cast<std::uint32_t>(stream.inflated));
        put16(static_cast<std::uint16_t>(name.size()));
        put16(0);
        bytes_ += name;
        bytes_ += stream.data;
        return offset;
    }

    void add_central(const RawEntry& e) { central_.push_back(e); }

    void write(const std::string& path)
    {
        std::string out = bytes_;
        const auto cd_offset = static_cast<std::uint32_t>(out.size());
        std::string cd;
        for (const RawEntry& e : central_) {
            std::string h;
            auto p16 = [&](std::uint16_t v) { h += static_cast<char>(v & 0xff); h += static_cast<char>(v >> 8); };
            auto p32 = [&](std::uint32_t v) { p16(static_cast<std::uint16_t>(v & 0xffff)); p16(static_cast<std::uint16_t>(v >> 16)); };
            p32(0x02014b50);
            p16(static_cast<std::uint16_t>((3 << 8) | 20));  // made on unix
            p16(20);
            p16(0);
            p16(e.method);
            p32(0);
            p32(e.crc);
            p32(e.compressed);
            p32(e.declared);
            p16(static_cast<std::uint16_t>(e.name.size()));
            p16(0);
            p16(0);
            p16(0);
            p16(0);
            p32(e.unix_mode << 16);
            p32(e.local_offset);
            h += e.name;
            cd += h;
        }
        out += cd;
        std::string end;
        auto p16 = [&](std::uint16_t v) { end += static_cast<char>(v & 0xff); end += static_cast<char>(v >> 8); };
        auto p32 = [&](std::uint32_t v) { p16(static_cast<std::uint16_t>(v & 0xffff)); p16(static_cast<std::uint16_t>(v >> 16)); };
        p32(0x06054b50);
        p16(0);
        p16(0);
        p16(static_cast<std::uint16_t>(central_.size()));
        p16(static_cast<std::uint16_t>(central_.size()));
        p32(static_cast<std::uint32_t>(cd.size()));
        p32(cd_offset);
        p16(0);
        out += end;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file)
            throw std::runtime_error("cannot write " + path);
    }

private:
    void put16(std::uint16_t v)
    {
        bytes_ += static_cast<char>(v & 0xff);
        bytes_ += static_cast<char>(v >> 8);
    }
    void put32(std::uint32_t v)
    {
        put16(static_cast<std::uint16_t>(v & 0xffff));
        put16(static_cast<std::uint16_t>(v >> 16));
    }

    std::string bytes_;
    std::vector<RawEntry> central_;
};

// An entry of the central directory that tells the truth about its stream.
inline RawEntry honest_entry(const std::string& name, std::uint32_t local_offset, const DeflatedStream& stream)
{
    RawEntry e;
    e.name = name;
    e.local_offset = local_offset;
    e.crc = stream.crc;
    e.compressed = static_cast<std::uint32_t>(stream.data.size());
    e.declared = static_cast<std::uint32_t>(stream.inflated);
    return e;
}

}  // namespace test_support
