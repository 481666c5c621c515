#include "signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

#include "digest.h"
#include "files.h"
#include "json_text.h"
#include "paths.h"
#include "signing.h"
#include "site.h"

namespace fs = std::filesystem;

namespace devsite {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

std::string raw_public_key(EVP_PKEY* key)
{
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != sizeof raw)
        throw std::runtime_error("cannot read the public key");
    return signing::encode_base64(std::string_view(reinterpret_cast<const char*>(raw), size));
}

Pkey read_private_key(const fs::path& key_file)
{
    const std::string pem = files::read_file(files::to_utf8(key_file));
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error(files::to_utf8(key_file) + " holds no Ed25519 private key");
    return key;
}

struct Listed {
    std::string digest;
    std::uintmax_t size = 0;
};

// Every regular file of the post by its path below the post, "/"-separated, the index and
// its signature left out.
std::map<std::string, Listed> post_files(const fs::path& post)
{
    std::map<std::string, Listed> out;
    for (auto it = fs::recursive_directory_iterator(post); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        const std::string path = files::to_utf8(it->path().lexically_relative(post));
        if (path == signing::INDEX_PATH || path == signing::SIGNATURE_PATH)
            continue;
        const std::uintmax_t size = fs::file_size(it->path());
        std::string digest = digest::compute_file_hash(files::to_utf8(it->path()));
        if (fs::file_size(it->path()) != size)
            throw std::runtime_error(files::to_utf8(it->path()) + " changed while it was signed");
        out[path] = Listed{std::move(digest), size};
    }
    return out;
}

std::int64_t previous_version(const fs::path& index_file)
{
    std::error_code ec;
    if (!fs::is_regular_file(index_file, ec))
        return 0;
    try {
        const auto doc = json_text::parse_file(files::to_utf8(index_file));
        if (doc.is_object() && doc.contains("version") && doc.at("version").is_number_integer())
            return doc.at("version").get<std::int64_t>();
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace

std::string generate_key(const fs::path& dir)
{
    const fs::path key_file = dir / private_key_name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(key_file, ec)))
        throw std::runtime_error(files::to_utf8(key_file) + " exists already; a new key would make every signed post unreadable to clients that trust the old one");
    fs::create_directories(dir);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        throw std::runtime_error("cannot generate an Ed25519 key");
    Pkey key(made);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the private key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    files::write_file_atomic(files::to_utf8(key_file), std::string_view(data, static_cast<std::size_t>(size)), true);
    const std::string public_key = raw_public_key(key.get());
    files::write_file_atomic(files::to_utf8(dir / public_key_name), public_key + "\n");
    return public_key;
}

std::string public_key_of(const fs::path& key_file)
{
    return raw_public_key(read_private_key(key_file).get());
}

std::string sign_bytes(const fs::path& key_file, std::string_view message)
{
    Pkey key = read_private_key(key_file);
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw std::runtime_error("cannot sign with " + files::to_utf8(key_file));
    return signing::encode_base64(std::string_view(reinterpret_cast<const char*>(signature), size));
}

std::vector<std::string> sign_posts(const SignOptions& options)
{
    const fs::path key_file = options.key_file.empty() ? options.root / private_key_name : options.key_file;
    read_private_key(key_file);  // a missing or foreign key fails before anything is written
    std::string expires;
    if (options.expires) {
        if (!signing::parse_time(*options.expires))
            throw std::runtime_error("--expires " + *options.expires + " is not of the form YYYY-MM-DDTHH:MM:SSZ");
        expires = *options.expires;
    } else {
        expires = signing::format_time(std::chrono::system_clock::now() + std::chrono::hours(24 * 30));
    }
    const fs::path posts_dir = options.root / "posts";
    std::vector<std::string> posts = options.posts;
    if (posts.empty()) {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(posts_dir, ec))
            if (entry.is_directory())
                posts.push_back(files::to_utf8(entry.path().filename()));
        std::sort(posts.begin(), posts.end());
    }
    for (const std::string& id : posts) {
        std::error_code ec;
        if (!paths::relative(id, paths::Form::name) || !fs::is_directory(posts_dir / files::u8path(id), ec))
            throw std::runtime_error("no post " + id + " in " + files::to_utf8(posts_dir));
    }
    for (const std::string& id : posts) {
        const fs::path post = posts_dir / files::u8path(id);
        const fs::path index_file = post / signing::INDEX_PATH;
        nlohmann::ordered_json index = nlohmann::ordered_json::object();
        index["post"] = id;
        index["version"] = previous_version(index_file) + 1;
        index["expires"] = expires;
        index["files"] = nlohmann::ordered_json::object();
        // Digest and size: a client stops a transfer that passes the size.
        for (const auto& [path, listed] : post_files(post))
            index["files"][path] = {{"sha256", listed.digest}, {"size", listed.size}};
        const std::string text = json_text::dump(index) + "\n";
        fs::create_directories(index_file.parent_path());
        const std::string signature = sign_bytes(key_file, text);
        files::write_file_atomic(files::to_utf8(index_file), text);
        files::write_file_atomic(files::to_utf8(post / signing::SIGNATURE_PATH), signature + "\n");
    }
    return posts;
}

}  // namespace devsite
