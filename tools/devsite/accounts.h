// The site's accounts, kept in DIR/accounts.json. Passwords are kept only as salted
// PBKDF2-HMAC-SHA256 hashes and tokens only as SHA-256 digests, so the file holds no secret
// that would let anyone sign in. Thread-safe; every change is written at once (atomically).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devsite {

using json = nlohmann::ordered_json;

class AccountStore {
public:
    // Reads the store when it exists; throws std::runtime_error when it cannot be read.
    explicit AccountStore(std::filesystem::path file);

    // Each answers the service's answer: {"code": 1, ...} or {"code": 0, "message": ...}.
    json register_user(const std::string& username, const std::string& password);
    json login(const std::string& username, const std::string& password);
    json auth(const std::string& token);
    json create_minecraft(const std::string& token, const std::string& nickname);
    json set_skin(const std::string& token, const json& image);

private:
    // The account whose token this is, or nothing. Needs mutex_.
    json* account_of_token(const std::string& token);
    std::string issue_token(json& account);  // needs mutex_; the caller saves
    void save(const json& before);           // needs mutex_; restores before when it fails

    std::filesystem::path file_;
    std::mutex mutex_;
    json data_;  // {"users": {login: account}}
};

// n random bytes from OpenSSL's generator, as hex; throws when the generator fails.
std::string random_hex(std::size_t n);
std::string pbkdf2_sha256_hex(const std::string& password, const std::string& salt_hex, int iterations);

}  // namespace devsite
