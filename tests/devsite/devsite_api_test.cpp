// The JSON service through the service client, and the account store on disk.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <regex>

#include "files.h"
#include "support/devsite_fixture.h"
#include "support/test_server.h"
#include "tarvikapi/tarvikapi.h"

using namespace test_support;
using tarvikapi::json;

namespace {

// A site with a few posts, and the client set up against it in a fresh working directory.
class DevSiteApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        site.add_post("1", "Лаунчер", "launcher");
        site.add_post("101", "Сборка Demo", "dev", {{"author", "tarvik"}});
        site.add_post("102", "Вторая Сборка", "dev");
        site.add_post("103", "Сборка в релизе", "release");
        site.add_post("104", "Карта", "dev");
        site.write_client_settings();
        tarvikapi::init();
    }

    std::string register_user(const std::string& name, const std::string& password)
    {
        const json answer = tarvikapi::reg_user(name, password);
        EXPECT_EQ(answer.value("code", -1), 1) << answer.dump();
        return answer.value("token", "");
    }

    json raw_post(const std::string& body)
    {
        httplib::Client client("127.0.0.1", site.port());
        auto res = client.Post("/api", body, "application/json");
        EXPECT_TRUE(res);
        last_status = res ? res->status : 0;
        return res ? json::parse(res->body) : json();
    }

    TempWorkDir dir;
    DevSite site;
    int last_status = 0;
};

void expect_refusal(const json& answer)
{
    EXPECT_EQ(answer.value("code", -1), 0) << answer.dump();
    ASSERT_TRUE(answer.contains("message") && answer["message"].is_string()) << answer.dump();
    // A Russian text: Cyrillic letters, shown as the service sent them.
    EXPECT_TRUE(std::regex_search(answer["message"].get<std::string>(), std::regex("\xD0|\xD1"))) << answer.dump();
}

std::string pbkdf2_hex(const std::string& password, const std::string& salt_hex, int iterations)
{
    std::string salt;
    for (std::size_t i = 0; i + 1 < salt_hex.size(); i += 2)
        salt += static_cast<char>(std::stoi(salt_hex.substr(i, 2), nullptr, 16));
    unsigned char key[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof key, key);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : key) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

}  // namespace

TEST_F(DevSiteApi, GetLauncherAnswersTheLauncherPost)
{
    EXPECT_EQ(tarvikapi::get_launcher()["postid"], "1");
    site.set_launcher_post("77");
    EXPECT_EQ(tarvikapi::get_launcher()["postid"], "77");
}

TEST_F(DevSiteApi, RegistrationSignInAndTokens)
{
    const std::string token = register_user("player", "пароль 1");
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;

    expect_refusal(tarvikapi::reg_user("player", "other"));
    expect_refusal(tarvikapi::reg_user("PLAYER", "other"));
    expect_refusal(tarvikapi::reg_user("", "x"));
    expect_refusal(tarvikapi::reg_user("someone", ""));
    expect_refusal(tarvikapi::login_user("player", "пароль 2"));
    expect_refusal(tarvikapi::login_user("player", "пароль 1 "));
    expect_refusal(tarvikapi::login_user("nobody", "пароль 1"));
    expect_refusal(tarvikapi::login_user("", ""));

    const json login = tarvikapi::login_user("player", "пароль 1");
    ASSERT_EQ(login.value("code", -1), 1) << login.dump();
    const std::string second = login["token"];
    EXPECT_TRUE(std::regex_match(second, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(second, token);

    // Both tokens name the account.
    for (const std::string& t : {token, second}) {
        const json auth = tarvikapi::auth_user(t);
        EXPECT_EQ(auth.value("code", -1), 1);
        EXPECT_EQ(auth["data"]["username"], "player");
        EXPECT_FALSE(auth["data"].contains("minecraft")) << auth.dump();
    }
    expect_refusal(tarvikapi::auth_user(std::string(64, '0')));
    expect_refusal(tarvikapi::auth_user(""));
    expect_refusal(tarvikapi::auth_user(token + "\n"));
}

TEST_F(DevSiteApi, GameAccountIsStoredWithTheAccount)
{
    const std::string alice = register_user("alice", "a");
    const std::string bob = register_user("bob", "b");

    expect_refusal(tarvikapi::create_minecraft("unknown-token", "Steve"));
    expect_refusal(tarvikapi::create_minecraft(alice, ""));
    const json created = tarvikapi::create_minecraft(alice, "Steve");
    EXPECT_EQ(created.value("code", -1), 1) << created.dump();
    expect_refusal(tarvikapi::create_minecraft(bob, "Steve"));
    expect_refusal(tarvikapi::create_minecraft(bob, "steve"));
    expect_refusal(tarvikapi::create_minecraft(alice, "Alex"));  // one game account per user
    EXPECT_EQ(tarvikapi::create_minecraft(bob, "Alex").value("code", -1), 1);

    const json auth = tarvikapi::auth_user(alice);
    ASSERT_EQ(auth.value("code", -1), 1);
    EXPECT_EQ(auth["data"]["username"], "alice");
    EXPECT_EQ(auth["data"]["minecraft"]["nickname"], "Steve");
    EXPECT_EQ(tarvikapi::auth_user(bob)["data"]["minecraft"]["nickname"], "Alex");
}

TEST_F(DevSiteApi, SetSkinUsesTheTokenReadAtStart)
{
    const std::string token = register_user("skinner", "s");
    // No token.xt at initialisation: the call is refused by the site and still returns.
    EXPECT_NO_THROW(tarvikapi::set_skin("iVBORw0KGgo="));
    files::write_file_atomic("token.xt", token);
    tarvikapi::init();
    EXPECT_NO_THROW(tarvikapi::set_skin("iVBORw0KGgo="));
    const json store = json::parse(files::read_file(site.root() + "/accounts.json"));
    EXPECT_EQ(store["users"]["skinner"]["skin"], "iVBORw0KGgo=");
}

TEST_F(DevSiteApi, PostSearchAndLookup)
{
    const json found = tarvikapi::get_posts("Сборка", "dev");
    ASSERT_TRUE(found.is_object());
    std::vector<std::string> ids;
    for (const auto& [id, post] : found.items())
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"101", "102"}));
    EXPECT_EQ(found["101"]["title"], "Сборка Demo");
    EXPECT_EQ(found["101"]["author"], "tarvik");
    EXPECT_EQ(tarvikapi::get_posts("Сборка", "release").size(), 1u);
    EXPECT_EQ(tarvikapi::get_posts("нет такого", "dev"), json::object());
    EXPECT_EQ(tarvikapi::get_posts("", "dev").size(), 3u);

    const json post = tarvikapi::get_post("102");
    EXPECT_EQ(post["title"], "Вторая Сборка");
    EXPECT_EQ(tarvikapi::get_files("102"), post);
    expect_refusal(tarvikapi::get_post("999"));
}

TEST_F(DevSiteApi, EnvelopeIsChecked)
{
    const std::string key = site.api_key();
    expect_refusal(raw_post(R"({"mode": "get_launcher"})"));
    EXPECT_EQ(last_status, 403);
    expect_refusal(raw_post(R"({"api": "wrong", "mode": "get_launcher"})"));
    expect_refusal(raw_post(R"({"api": 5, "mode": "get_launcher"})"));
    expect_refusal(raw_post("not json"));
    EXPECT_EQ(last_status, 400);
    expect_refusal(raw_post("[1, 2]"));
    expect_refusal(raw_post(R"({"api": ")" + key + R"(", "mode": "no_such_mode"})"));
    expect_refusal(raw_post(R"({"api": ")" + key + R"("})"));
    expect_refusal(raw_post(R"({"api": ")" + key + R"(", "mode": "user_login", "username": "x"})"));
    expect_refusal(raw_post(R"({"api": ")" + key + R"(", "mode": "user_login", "username": 1, "password": []})"));
    EXPECT_EQ(raw_post(R"({"api": ")" + key + R"(", "mode": "get_launcher"})")["postid"], "1");

    tarvikapi::APIKEY = "wrongwrongwrongwrong00";
    expect_refusal(tarvikapi::get_launcher());
}

TEST_F(DevSiteApi, AccountsSurviveARestartAndTheStoreHoldsNoSecret)
{
    const std::string password = "очень секретный пароль";
    const std::string token = register_user("keeper", password);
    ASSERT_EQ(tarvikapi::create_minecraft(token, "Keeper").value("code", -1), 1);

    site.restart();
    site.write_client_settings();
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::auth_user(token)["data"]["minecraft"]["nickname"], "Keeper");
    EXPECT_EQ(tarvikapi::login_user("keeper", password).value("code", -1), 1);
    expect_refusal(tarvikapi::reg_user("keeper", "x"));

    const std::string store_path = site.root() + "/accounts.json";
    const std::string text = files::read_file(store_path);
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(text.find(json(password).dump()), std::string::npos);  // not even \u-escaped
    EXPECT_EQ(text.find(token), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(store_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The stored hash is PBKDF2-HMAC-SHA256 over the password with the stored salt.
    const json account = json::parse(text)["users"]["keeper"];
    const std::string salt = account["salt"];
    EXPECT_GE(salt.size(), 32u);
    EXPECT_GE(account["iterations"].get<int>(), 100000);
    EXPECT_EQ(account["password_hash"], pbkdf2_hex(password, salt, account["iterations"]));
}

TEST_F(DevSiteApi, ConcurrentRegistrationsAllLand)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] { tarvikapi::reg_user("user" + std::to_string(i), "p"); });
    for (auto& t : threads)
        t.join();
    const json store = json::parse(files::read_file(site.root() + "/accounts.json"));
    EXPECT_EQ(store["users"].size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(tarvikapi::login_user("user" + std::to_string(i), "p").value("code", -1), 1);
}

TEST_F(DevSiteApi, AnAccountThatCannotBeStoredIsNotKept)
{
    register_user("first", "p");
    // A directory in the store's place makes every write of it fail.
    const std::string store = site.root() + "/accounts.json";
    std::filesystem::remove(store);
    std::filesystem::create_directories(store + "/blocked");
    expect_refusal(tarvikapi::reg_user("second", "p"));
    std::filesystem::remove_all(store);
    register_user("second", "p");
    EXPECT_EQ(tarvikapi::login_user("first", "p").value("code", -1), 1);
}
