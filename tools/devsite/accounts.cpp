#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "digest.h"
#include "files.h"
#include "json_text.h"

namespace fs = std::filesystem;

namespace devsite {

namespace {

constexpr int pbkdf2_iterations = 100000;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t token_bytes = 32;
// Sign-ins from many places keep their tokens; the oldest go once there are this many.
constexpr std::size_t max_tokens = 32;

json refusal(const std::string& message)
{
    json answer = json::object();
    answer["code"] = 0;
    answer["message"] = message;
    return answer;
}

json success()
{
    json answer = json::object();
    answer["code"] = 1;
    return answer;
}

bool equal_constant_time(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<unsigned char> from_hex(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        throw std::runtime_error("bad hex text in the account store");
    std::vector<unsigned char> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

}  // namespace

std::string random_hex(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("the random generator failed");
    return digest::to_hex(bytes.data(), n);
}

std::string pbkdf2_sha256_hex(const std::string& password, const std::string& salt_hex, int iterations)
{
    const std::vector<unsigned char> salt = from_hex(salt_hex);
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof key, key) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return digest::to_hex(key, sizeof key);
}

AccountStore::AccountStore(fs::path file) : file_(std::move(file))
{
    data_ = json::object();
    std::error_code ec;
    if (fs::exists(file_, ec)) {
        try {
            data_ = json_text::parse_file(files::to_utf8(file_));
        } catch (const json::exception& e) {
            throw std::runtime_error(files::to_utf8(file_) + " is not valid JSON: " + e.what());
        }
        if (!data_.is_object())
            throw std::runtime_error(files::to_utf8(file_) + " does not hold a JSON object");
    }
    if (!data_.contains("users") || !data_["users"].is_object())
        data_["users"] = json::object();
}

void AccountStore::save(const json& before)
{
    try {
        files::write_file_atomic(files::to_utf8(file_), json_text::dump(data_), true);
    } catch (...) {
        // What the answer does not report as done must not be kept in memory either.
        data_ = before;
        throw;
    }
}

std::string AccountStore::issue_token(json& account)
{
    const std::string token = random_hex(token_bytes);
    json& tokens = account["tokens"];
    if (!tokens.is_array())
        tokens = json::array();
    tokens.push_back(digest::sha256_hex(token));
    while (tokens.size() > max_tokens)
        tokens.erase(tokens.begin());
    return token;
}

json* AccountStore::account_of_token(const std::string& token)
{
    if (token.empty())
        return nullptr;
    const std::string digest = digest::sha256_hex(token);
    for (auto& [name, account] : data_["users"].items()) {
        if (!account.contains("tokens"))
            continue;
        for (const auto& stored : account["tokens"])
            if (stored.is_string() && equal_constant_time(stored.get<std::string>(), digest))
                return &account;
    }
    return nullptr;
}

json AccountStore::register_user(const std::string& username, const std::string& password)
{
    if (username.empty() || password.empty())
        return refusal("Введите логин и пароль");
    // The slow hash is computed outside the lock, so sign-ins do not queue behind it.
    json account = json::object();
    account["salt"] = random_hex(salt_bytes);
    account["iterations"] = pbkdf2_iterations;
    account["password_hash"] = pbkdf2_sha256_hex(password, account["salt"].get<std::string>(), pbkdf2_iterations);
    account["tokens"] = json::array();
    std::lock_guard lock(mutex_);
    json& users = data_["users"];
    for (const auto& [name, other] : users.items())
        if (ascii_lower(name) == ascii_lower(username))
            return refusal("Этот логин уже занят");
    const json before = data_;
    const std::string token = issue_token(account);
    users[username] = std::move(account);
    save(before);
    json answer = success();
    answer["token"] = token;
    return answer;
}

json AccountStore::login(const std::string& username, const std::string& password)
{
    std::string salt, expected;
    int iterations = pbkdf2_iterations;
    {
        std::lock_guard lock(mutex_);
        const json& users = data_["users"];
        if (username.empty() || !users.contains(username))
            return refusal("Неверный логин или пароль");
        const json& account = users[username];
        salt = account.value("salt", std::string());
        expected = account.value("password_hash", std::string());
        iterations = account.value("iterations", pbkdf2_iterations);
    }
    if (!equal_constant_time(expected, pbkdf2_sha256_hex(password, salt, iterations)))
        return refusal("Неверный логин или пароль");
    std::lock_guard lock(mutex_);
    json& users = data_["users"];
    if (!users.contains(username))
        return refusal("Неверный логин или пароль");
    const json before = data_;
    const std::string token = issue_token(users[username]);
    save(before);
    json answer = success();
    answer["token"] = token;
    return answer;
}

json AccountStore::auth(const std::string& token)
{
    std::lock_guard lock(mutex_);
    json* account = account_of_token(token);
    if (!account)
        return refusal("Неверный токен, войдите заново");
    std::string username;
    for (const auto& [name, value] : data_["users"].items())
        if (&value == account)
            username = name;
    json data = json::object();
    data["username"] = username;
    if (account->contains("minecraft"))
        data["minecraft"] = (*account)["minecraft"];
    json answer = success();
    answer["data"] = std::move(data);
    return answer;
}

json AccountStore::create_minecraft(const std::string& token, const std::string& nickname)
{
    std::lock_guard lock(mutex_);
    json* account = account_of_token(token);
    if (!account)
        return refusal("Неверный токен, войдите заново");
    if (nickname.empty())
        return refusal("Введите ник");
    if (account->contains("minecraft"))
        return refusal("Игровой аккаунт уже создан");
    // Nicknames in the game are unique whatever their letter case.
    for (const auto& [name, other] : data_["users"].items())
        if (other.contains("minecraft") && ascii_lower(other["minecraft"].value("nickname", std::string())) == ascii_lower(nickname))
            return refusal("Этот ник уже занят");
    const json before = data_;
    json minecraft = json::object();
    minecraft["nickname"] = nickname;
    (*account)["minecraft"] = std::move(minecraft);
    save(before);
    return success();
}

json AccountStore::set_skin(const std::string& token, const json& image)
{
    std::lock_guard lock(mutex_);
    json* account = account_of_token(token);
    if (!account)
        return refusal("Неверный токен, войдите заново");
    const json before = data_;
    (*account)["skin"] = image;
    save(before);
    return success();
}

}  // namespace devsite
