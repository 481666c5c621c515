// The download address as it goes on the wire: only URL characters leave encode_url; every
// byte of the input is either kept (URL characters, "&", "#", "+" and "%" among them) or
// becomes one %XX escape of itself, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "network.h"

namespace {

bool url_char(unsigned char ch)
{
    static const char allowed[] = "-._~:/?#[]@!$&'()*+,;=%";
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           (ch != 0 && std::strchr(allowed, ch) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string out = network::encode_url(input);
    static const char hex[] = "0123456789ABCDEF";
    std::size_t pos = 0;
    for (unsigned char ch : input) {
        if (url_char(ch)) {
            if (pos >= out.size() || static_cast<unsigned char>(out[pos]) != ch)
                std::abort();
            pos += 1;
        } else {
            if (pos + 3 > out.size() || out[pos] != '%' || out[pos + 1] != hex[ch >> 4] || out[pos + 2] != hex[ch & 15])
                std::abort();
            pos += 3;
        }
    }
    if (pos != out.size())
        std::abort();
    for (unsigned char ch : out)
        if (!url_char(ch))
            std::abort();
    return 0;
}
