#include "support/digest.h"

#include <openssl/evp.h>

#include "files.h"

namespace test_support {

std::string sha256_hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (unsigned i = 0; i < size; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    return text;
}

std::string sha256_file(const std::string& path)
{
    return sha256_hex(files::read_file(path));
}

}  // namespace test_support
