#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "network.h"
#include "signing.h"
#include "support/expect_error.h"
#include "support/platform.h"
#include "support/test_server.h"
#include "support/tls_server.h"
#include "tarvikapi/tarvikapi.h"

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarvikapi::json;

namespace {

const char* const setting_variables[] = {"TARVIK_PRIMARY_ORIGIN", "TARVIK_MIRROR_ORIGIN", "TARVIK_API_KEY",
                                         "TARVIK_CA_BUNDLE", "TARVIK_SIGNING_KEYS"};

void put(const std::string& path, const std::string& content)
{
    files::write_file_atomic(path, content);
}

void write_site(const std::string& primary, const std::string& mirror, const std::string& key)
{
    put("site.json", json({{"primary_origin", primary}, {"mirror_origin", mirror}, {"api_key", key}}).dump());
}

std::string init_error()
{
    try {
        tarvikapi::init();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class Tarvikapi : public ::testing::Test {
protected:
    Tarvikapi()
    {
        for (const char* name : setting_variables)
            test_support::unset_env(name);
    }
    ~Tarvikapi() override
    {
        for (const char* name : setting_variables)
            test_support::unset_env(name);
        network::set_ca_bundle("");
        signing::set_keys({});
    }

    // Points the service at server with the API key k.
    void init_against(const std::string& origin, const std::string& key = "k")
    {
        write_site(origin, "http://127.0.0.1:5000", key);
        tarvikapi::init();
    }

    TempWorkDir dir;
    FastRetries fast{1500ms};
};

}  // namespace

// --- settings ---------------------------------------------------------------------------------

TEST_F(Tarvikapi, SettingsComeFromSiteJsonWithTrailingSlashesDropped)
{
    write_site("https://site.example//", "http://site.example:5000/", "abcdefghij0123456789kl");
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::PRIMARY_ORIGIN, "https://site.example");
    EXPECT_EQ(tarvikapi::MIRROR_ORIGIN, "http://site.example:5000");
    EXPECT_EQ(tarvikapi::APIWEB, "https://site.example/api");
    EXPECT_EQ(tarvikapi::APIKEY, "abcdefghij0123456789kl");
    EXPECT_EQ(tarvikapi::download_url(tarvikapi::MIRROR_ORIGIN, "17", "a b/c&d.txt"),
              "http://site.example:5000/download/17?file=a%20b/c%26d.txt");
}

TEST_F(Tarvikapi, EnvironmentOverridesEachSettingAndMakesTheFileUnneeded)
{
    write_site("https://file.example", "http://file.example:5000", "filekey");
    test_support::set_env("TARVIK_PRIMARY_ORIGIN", "http://env.example/");
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::PRIMARY_ORIGIN, "http://env.example");
    EXPECT_EQ(tarvikapi::APIWEB, "http://env.example/api");
    EXPECT_EQ(tarvikapi::MIRROR_ORIGIN, "http://file.example:5000");
    EXPECT_EQ(tarvikapi::APIKEY, "filekey");

    test_support::set_env("TARVIK_MIRROR_ORIGIN", "http://env.example:5000");
    test_support::set_env("TARVIK_API_KEY", "envkey");
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::MIRROR_ORIGIN, "http://env.example:5000");
    EXPECT_EQ(tarvikapi::APIKEY, "envkey");

    fs::remove("site.json");
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::APIKEY, "envkey");
}

// An installed program (bin/ beside share/tarvik/) started where there is no site.json.
TEST_F(Tarvikapi, InstalledProgramWithPackagedSettingsWorksInThePlayersDataFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows installation folder is the working one";
#else
    const fs::path root = fs::current_path();
    struct Saved {
        std::string name, value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? v : "", v != nullptr});
    }
    const auto restore = [&] {
        fs::current_path(root);
        for (const Saved& s : saved)
            s.set ? test_support::set_env(s.name, s.value) : test_support::unset_env(s.name);
    };
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/share/tarvik");
    fs::create_directories(root / "start");
    fs::create_directories(root / "home");
    const std::string program_dir = (root / "usr/bin").string();
    const std::string packaged = R"({"primary_origin": "http://a", "mirror_origin": "http://b", "api_key": "k"})";
    struct Case {
        std::string name, xdg;  // xdg: XDG_DATA_HOME, "-" unset
        std::string expected;   // the folder entered, relative to root ("" stays)
    } cases[] = {
        {"XDG_DATA_HOME set", (root / "data").string(), "data/tarvik"},
        {"XDG_DATA_HOME unset", "-", "home/.local/share/tarvik"},
        {"XDG_DATA_HOME relative: ignored", "rel", "home/.local/share/tarvik"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "data");
        fs::remove_all(root / "home/.local");
        fs::current_path(root / "start");
        test_support::set_env("HOME", (root / "home").string());
        c.xdg == "-" ? test_support::unset_env("XDG_DATA_HOME") : test_support::set_env("XDG_DATA_HOME", c.xdg);
        // No packaged file: the program stays.
        fs::remove(root / "usr/share/tarvik/site.json");
        EXPECT_EQ(tarvikapi::enter_player_folder(program_dir), "");
        EXPECT_EQ(fs::current_path(), root / "start");
        put((root / "usr/share/tarvik/site.json").string(), packaged);
        // First start: the folder made, the settings copied, the program there.
        const fs::path folder = root / c.expected;
        EXPECT_EQ(tarvikapi::enter_player_folder(program_dir), folder.string());
        EXPECT_EQ(fs::current_path(), folder);
        EXPECT_EQ(files::read_file("site.json"), packaged);
        EXPECT_EQ(init_error(), "");
        EXPECT_EQ(tarvikapi::PRIMARY_ORIGIN, "http://a");
        // The player's edit stays on the next start; started in the folder, it stays.
        put((folder / "site.json").string(), R"({"primary_origin": "http://edited", "mirror_origin": "http://b", "api_key": "k"})");
        fs::current_path(root / "start");
        EXPECT_EQ(tarvikapi::enter_player_folder(program_dir), folder.string());
        EXPECT_EQ(init_error(), "");
        EXPECT_EQ(tarvikapi::PRIMARY_ORIGIN, "http://edited");
        EXPECT_EQ(tarvikapi::enter_player_folder(program_dir), "");
        EXPECT_EQ(fs::current_path(), folder);
    }
    // A site.json where the program starts wins over the packaged one.
    fs::current_path(root / "start");
    write_site("http://here", "http://b", "k");
    EXPECT_EQ(tarvikapi::enter_player_folder(program_dir), "");
    EXPECT_EQ(fs::current_path(), root / "start");
    // A data folder that cannot be made is told, and the program stays.
    fs::remove("site.json");
    put((root / "blocked").string(), "a file");
    test_support::set_env("XDG_DATA_HOME", (root / "blocked").string());
    try {
        tarvikapi::enter_player_folder(program_dir);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Не удалось подготовить папку " + (root / "blocked/tarvik").string() + ": ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(fs::current_path(), root / "start");
    restore();
#endif
}

TEST_F(Tarvikapi, MissingSettingIsNamedWithTheFileInRussian)
{
    struct Case {
        json file;  // null: no site.json at all
        std::string missing, variable;
    } cases[] = {
        {nullptr, "primary_origin", "TARVIK_PRIMARY_ORIGIN"},
        {json::object(), "primary_origin", "TARVIK_PRIMARY_ORIGIN"},
        {{{"primary_origin", "https://a.example"}}, "mirror_origin", "TARVIK_MIRROR_ORIGIN"},
        {{{"primary_origin", "https://a.example"}, {"mirror_origin", "http://a.example:5000"}}, "api_key", "TARVIK_API_KEY"},
        {{{"primary_origin", "https://a.example"}, {"mirror_origin", "http://a.example:5000"}, {"api_key", ""}},
         "api_key", "TARVIK_API_KEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.dump());
        fs::remove("site.json");
        if (!c.file.is_null())
            put("site.json", c.file.dump());
        EXPECT_EQ(init_error(), "Не задана настройка \"" + c.missing + "\": укажите её в site.json или в " + c.variable);
    }
}

TEST_F(Tarvikapi, BadSettingsFailClearly)
{
    struct Case {
        std::string site;
        std::string says;
    } cases[] = {
        {R"({"primary_origin": "https://a", "mirror_origin": "http://b", "api_key": "secretkey0123456789abc)",
         "not valid JSON"},
        {R"(["https://a"])", "JSON object"},
        {R"({"primary_origin": 5, "mirror_origin": "http://b", "api_key": "k"})", "\"primary_origin\""},
        {R"({"primary_origin": "file:///etc", "mirror_origin": "http://b", "api_key": "k"})", "\"primary_origin\""},
        {R"({"primary_origin": "https://a", "mirror_origin": "b.example:5000", "api_key": "k"})", "\"mirror_origin\""},
        {R"({"primary_origin": "https://a", "mirror_origin": "http://b", "api_key": "k", "ca_bundle": "none.pem"})",
         "none.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        put("site.json", c.site);
        const std::string error = init_error();
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("secretkey"), std::string::npos) << error;
    }
}

TEST_F(Tarvikapi, SigningKeysComeFromSiteJsonOrTheEnvironment)
{
    const std::string a = signing::encode_base64(std::string(32, 'a'));
    const std::string b = signing::encode_base64(std::string(32, 'b'));
    auto site_with = [](const json& keys) {
        json site = {{"primary_origin", "https://a"}, {"mirror_origin", "http://b"}, {"api_key", "secretkey0123456789abc"}};
        if (!keys.is_null())
            site["signing_keys"] = keys;
        put("site.json", site.dump());
    };
    site_with(nullptr);
    tarvikapi::init();
    EXPECT_FALSE(signing::enabled());
    site_with(json::array({a, b}));
    tarvikapi::init();
    EXPECT_EQ(signing::keys(), (std::vector<signing::Key>{signing::parse_key(a), signing::parse_key(b)}));
    test_support::set_env("TARVIK_SIGNING_KEYS", (b + ", ").c_str());
    tarvikapi::init();
    EXPECT_EQ(signing::keys(), std::vector<signing::Key>{signing::parse_key(b)});
    test_support::unset_env("TARVIK_SIGNING_KEYS");
    site_with(json::array());
    tarvikapi::init();
    EXPECT_FALSE(signing::enabled());

    const std::pair<json, std::string> bad[] = {
        {a, "\"signing_keys\" in site.json is not a list of texts"},
        {json::array({a, 5}), "\"signing_keys\" in site.json is not a list of texts"},
        {json::array({"c2hvcnQ="}), "\"c2hvcnQ=\" is no Ed25519 public key"},
    };
    for (const auto& [keys, says] : bad) {
        site_with(keys);
        const std::string error = init_error();
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
    site_with(nullptr);
    test_support::set_env("TARVIK_SIGNING_KEYS", "nonsense");
    EXPECT_NE(init_error().find("TARVIK_SIGNING_KEYS"), std::string::npos);
}

// --- the user token ---------------------------------------------------------------------------

TEST_F(Tarvikapi, TokenIsReadWholeWithoutTrimming)
{
    write_site("https://a.example", "http://a.example:5000", "k");
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::TOKEN, "");
    for (const std::string& token : {std::string("abc"), std::string("abc\n"), std::string("  abc \r\n\n"),
                                    std::string("токен"), std::string(""), std::string("a\0b", 3)}) {
        put("token.xt", token);
        tarvikapi::init();
        EXPECT_EQ(tarvikapi::TOKEN, token);
    }
    fs::remove("token.xt");
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::TOKEN, "");
}

TEST_F(Tarvikapi, TokenThatCannotBeReadFailsInitialisation)
{
    write_site("https://a.example", "http://a.example:5000", "k");
    fs::create_directory("token.xt");
    std::string error = init_error();
    EXPECT_NE(error.find("token.xt"), std::string::npos) << error;
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
    fs::remove("token.xt");

#ifndef _WIN32  // links and mode bits: POSIX
    fs::create_symlink("nowhere", "token.xt");
    error = init_error();
    EXPECT_NE(error.find("token.xt"), std::string::npos) << error;
    fs::remove("token.xt");

    if (!test_support::running_as_root()) {  // root reads whatever the mode bits say
        put("token.xt", "t");
        fs::permissions("token.xt", fs::perms::none);
        error = init_error();
        EXPECT_NE(error.find("token.xt"), std::string::npos) << error;
    }
#endif
}

// --- request bodies byte for byte ----------------------------------------------------------------

TEST_F(Tarvikapi, EveryOperationPostsItsExactEnvelope)
{
    TestServer server([](const Request&) { return Reply::json(200, R"({"code": 1})"); });
    put("token.xt", "file-token");
    init_against(server.origin());

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string body;
    } cases[] = {
        {"create_minecraft", [] { tarvikapi::create_minecraft("tok", "Ник"); },
         R"({"api": "k", "mode": "create_minecraft", "username": "\u041d\u0438\u043a", "token": "tok"})"},
        {"get_launcher", [] { tarvikapi::get_launcher(); }, R"({"api": "k", "mode": "get_launcher"})"},
        {"login_user", [] { tarvikapi::login_user(" user ", "p\"a\\ss"); },
         R"({"api": "k", "mode": "user_login", "username": " user ", "password": "p\"a\\ss"})"},
        {"reg_user", [] { tarvikapi::reg_user("", "😀"); },
         R"({"api": "k", "mode": "user_register", "username": "", "password": "\ud83d\ude00"})"},
        {"auth_user", [] { tarvikapi::auth_user("t\n"); }, R"({"api": "k", "mode": "auth_user", "token": "t\n"})"},
        {"set_skin", [] { tarvikapi::set_skin("data:image/png;base64,AAA="); },
         R"({"api": "k", "mode": "set_skin", "token": "file-token", "image": "data:image/png;base64,AAA="})"},
        {"set_skin object", [] { tarvikapi::set_skin(json{{"b", 1}, {"a", "é"}}); },
         R"({"api": "k", "mode": "set_skin", "token": "file-token", "image": {"b": 1, "a": "\u00e9"}})"},
        {"get_posts", [] { tarvikapi::get_posts("Сборка", "dev"); },
         R"({"api": "k", "mode": "search_posts", "prompt": "\u0421\u0431\u043e\u0440\u043a\u0430", "post_mode": "dev"})"},
        {"get_post", [] { tarvikapi::get_post("12"); }, R"({"api": "k", "mode": "get_post", "post_id": "12"})"},
        {"get_files", [] { tarvikapi::get_files("12"); }, R"({"api": "k", "mode": "get_post", "post_id": "12"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        c.call();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[0].body, c.body);
    }
}

TEST_F(Tarvikapi, GetPostAndGetFilesSendIdenticalRequests)
{
    TestServer server([](const Request&) { return Reply::json(200, R"({"files": ["a", "b"]})"); });
    init_against(server.origin());
    const json post = tarvikapi::get_post("пост 7");
    const json files_answer = tarvikapi::get_files("пост 7");
    EXPECT_EQ(post, files_answer);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw_head, requests[1].raw_head);
    EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST_F(Tarvikapi, SetSkinKeepsSendingTheTokenReadAtInitialisation)
{
    TestServer server([](const Request&) { return Reply::json(200, R"({"code": true})"); });
    put("token.xt", "first");
    init_against(server.origin());
    put("token.xt", "second");  // what a sign-in in this run would write
    tarvikapi::set_skin("img");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, R"({"api": "k", "mode": "set_skin", "token": "first", "image": "img"})");
}

// --- answers --------------------------------------------------------------------------------------

TEST_F(Tarvikapi, AnswersAreHandedBackWhateverTheStatus)
{
    TestServer server([](const Request&) {
        Reply r = Reply::json(500, R"({"error": "down", "z": 1, "a": 2})");
        r.gzip = true;
        return r;
    });
    init_against(server.origin());
    const json answer = tarvikapi::get_launcher();
    EXPECT_EQ(answer.dump(), R"({"error":"down","z":1,"a":2})");  // member order kept
    EXPECT_FALSE(answer.contains("postid"));
    EXPECT_THROW_MSG((void)answer.at("postid"), json::out_of_range, "key 'postid' not found");
}

TEST_F(Tarvikapi, AnswerThatIsNotJsonFailsSayingSo)
{
    TestServer server([](const Request&) { return Reply::text(200, "<html><body>Bad gateway</body></html>", "text/html"); });
    init_against(server.origin());
    const std::vector<std::function<void()>> calls = {
        [] { tarvikapi::get_launcher(); },        [] { tarvikapi::login_user("u", "p"); },
        [] { tarvikapi::reg_user("u", "p"); },    [] { tarvikapi::auth_user("t"); },
        [] { tarvikapi::create_minecraft("t", "n"); }, [] { tarvikapi::get_posts("p", "dev"); },
        [] { tarvikapi::get_post("1"); },         [] { tarvikapi::get_files("1"); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "an HTML answer was taken as JSON";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("not JSON"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(server.request_count(), calls.size());  // one attempt each, no retry
}

TEST_F(Tarvikapi, SetSkinIgnoresWhateverComesBack)
{
    const Reply replies[] = {Reply::text(500, "<html>"), Reply::text(200, ""), Reply::text(404, "{\"code\": 0}")};
    for (const Reply& reply : replies) {
        TestServer server([&](const Request&) { return reply; });
        init_against(server.origin());
        EXPECT_NO_THROW(tarvikapi::set_skin("img"));
        EXPECT_EQ(server.request_count(), 1u);
    }
}

TEST_F(Tarvikapi, FailedExchangeEscapes)
{
    int closed_port;
    {
        TestServer gone;
        closed_port = gone.port();
    }
    init_against("http://127.0.0.1:" + std::to_string(closed_port));
    EXPECT_THROW_MSG(tarvikapi::get_launcher(), std::runtime_error, "Couldn't connect to server");
    EXPECT_THROW_MSG(tarvikapi::set_skin("img"), std::runtime_error, "Couldn't connect to server");
}

TEST_F(Tarvikapi, HttpsServiceNeedsItsCertificateTrusted)
{
    TlsServer server([](const Request&) { return Reply::json(200, R"({"postid": "9"})"); });
    init_against(server.origin());
    try {
        tarvikapi::get_launcher();
        ADD_FAILURE() << "an unverified certificate was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }

    put("site.json", json({{"primary_origin", server.origin()},
                           {"mirror_origin", "http://127.0.0.1:5000"},
                           {"api_key", "k"},
                           {"ca_bundle", server.certificate_path()}})
                         .dump());
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::get_launcher()["postid"], "9");

    // The same through the environment.
    write_site(server.origin(), "http://127.0.0.1:5000", "k");
    tarvikapi::init();
    EXPECT_THROW_MSG(tarvikapi::get_launcher(), std::runtime_error, "SSL certificate problem: self-signed certificate");
    test_support::set_env("TARVIK_CA_BUNDLE", server.certificate_path().c_str());
    tarvikapi::init();
    EXPECT_EQ(tarvikapi::get_launcher()["postid"], "9");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"api": "k", "mode": "get_launcher"})");
}

// --- secrets stay off the standard streams ---------------------------------------------------

TEST_F(Tarvikapi, NoSecretOnStandardOutputOrError)
{
    const std::string key = "zq7secretkey0123456789";
    const std::string token = "tok-SECRET-4471";
    const std::string password = "pw-SECRET-9902";
    TestServer good([](const Request&) { return Reply::json(200, R"({"code": 1, "token": "issued"})"); });
    TestServer bad([](const Request&) { return Reply::text(502, "<html>proxy error</html>"); });
    TlsServer untrusted([](const Request&) { return Reply::json(200, "{}"); });
    int closed_port;
    {
        TestServer gone;
        closed_port = gone.port();
    }
    const std::string origins[] = {good.origin(), bad.origin(), untrusted.origin(),
                                   "http://127.0.0.1:" + std::to_string(closed_port)};

    CaptureStdout out(1);
    CaptureStdout err(2);
    std::vector<std::string> errors;
    put("token.xt", token);
    for (const std::string& origin : origins) {
        write_site(origin, origin, key);
        tarvikapi::init();
        const std::vector<std::function<void()>> calls = {
            [&] { tarvikapi::login_user("user", password); }, [&] { tarvikapi::reg_user("user", password); },
            [&] { tarvikapi::auth_user(token); },            [&] { tarvikapi::create_minecraft(token, "nick"); },
            [&] { tarvikapi::set_skin("img"); },             [&] { tarvikapi::get_launcher(); },
        };
        for (const auto& call : calls) {
            try {
                call();
            } catch (const std::exception& e) {
                errors.push_back(e.what());
            }
        }
        network::get_json(tarvikapi::download_url(origin, "1", "x.json"));
        network::try_download(tarvikapi::download_url(origin, "1", "x.bin"), "x.bin");
    }
    // Broken settings must not quote the key back either.
    put("site.json", R"({"primary_origin": "http://a", "mirror_origin": "http://b", "api_key": ")" + key);
    errors.push_back(init_error());
    fs::remove("token.xt");
    fs::create_directory("token.xt");
    write_site(good.origin(), good.origin(), key);
    errors.push_back(init_error());

    const std::string streams = out.finish() + err.finish();
    EXPECT_GE(errors.size(), 12u);
    EXPECT_EQ(good.request_count(), 8u);  // six service calls, the JSON fetch and the download
    for (const std::string& secret : {key, token, password}) {
        EXPECT_EQ(streams.find(secret), std::string::npos) << secret;
        for (const std::string& e : errors)
            EXPECT_EQ(e.find(secret), std::string::npos) << e;
    }
}

// --- the success rule --------------------------------------------------------------------------

TEST(TarvikapiSuccess, CodeCountsByItsValue)
{
    const std::pair<const char*, bool> cases[] = {
        {R"({"code": true})", true},     {R"({"code": 1})", true},        {R"({"code": -2})", true},
        {R"({"code": 0.5})", true},      {R"({"code": "ok"})", true},     {R"({"code": "0"})", true},
        {R"({"code": [0]})", true},      {R"({"code": {"a": 0}})", true}, {R"({"code": false})", false},
        {R"({"code": 0})", false},       {R"({"code": 0.0})", false},     {R"({"code": null})", false},
        {R"({"code": ""})", false},      {R"({"code": []})", false},      {R"({"code": {}})", false},
        {R"({"message": "no code"})", false}, {R"([1])", false},
    };
    for (const auto& [text, success] : cases)
        EXPECT_EQ(tarvikapi::is_success(json::parse(text)), success) << text;
}
