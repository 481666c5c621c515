// Signing a site's posts: an Ed25519 key pair kept in the site directory (the private key
// is never served: only DIR/posts is), and each post's signed index with its signature.
// Functions throw std::runtime_error naming the file or the reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsite {

constexpr const char* private_key_name = "signing.key";  // PEM, owner-only
constexpr const char* public_key_name = "signing.pub";   // base64 of the raw public key

// Writes DIR/signing.key and DIR/signing.pub (DIR created when missing) and answers the
// public key as signing_keys takes it. Refuses to replace an existing private key.
std::string generate_key(const std::filesystem::path& dir);

// The base64 public key of a PEM private key file.
std::string public_key_of(const std::filesystem::path& key_file);

// The detached Ed25519 signature of message, base64, with the PEM private key file.
std::string sign_bytes(const std::filesystem::path& key_file, std::string_view message);

struct SignOptions {
    std::filesystem::path root;             // the site directory
    std::vector<std::string> posts;         // empty: every post below DIR/posts
    std::filesystem::path key_file;         // empty: DIR/signing.key
    std::optional<std::string> expires;     // YYYY-MM-DDTHH:MM:SSZ; none: 30 days from now
};

// Writes each post's .launcher/signed.json (every file of the post with its SHA-256 and size
// as {"sha256": ..., "size": ...}, the version one above the index there before, or 1) and .launcher/signed.json.sig. Answers
// the posts signed, in order.
std::vector<std::string> sign_posts(const SignOptions& options);

}  // namespace devsite
