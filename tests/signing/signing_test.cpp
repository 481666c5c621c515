// The signed index of a post: keys, signatures, the index's checks, the trust state, and the
// checked fetches of the transfer layer that hold a file back until its digest is the listed one.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "digest.h"
#include "json_text.h"
#include "messages.h"
#include "network.h"
#include "signer.h"
#include "signing.h"
#include "support/expect_error.h"
#include "support/post_site.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using namespace test_support;
using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

namespace {

// A key pair made by the stand-in site's own signer.
struct TestKey {
    explicit TestKey(const std::string& dir) : dir_(dir)
    {
        public_key = devsite::generate_key(dir_);
        key = signing::parse_key(public_key);
    }
    std::string sign(const std::string& text) const { return devsite::sign_bytes(dir_ / "signing.key", text); }

    fs::path dir_;
    std::string public_key;
    signing::Key key;
};

std::string index_text(const std::string& post, const json& version, const std::string& expires,
                       const json& files = json::object())
{
    json index = json::object();
    index["post"] = post;
    index["version"] = version;
    index["expires"] = expires;
    index["files"] = files;
    return json_text::dump(index);
}

const std::string digest_a = std::string(64, 'a');
const Clock::time_point now = *signing::parse_time("2026-06-01T12:00:00Z");

class Signing : public ::testing::Test {
protected:
    TempWorkDir work;
    TestKey site{"keys/site"};
    TestKey other{"keys/other"};
};

// The reason of a refusal, or "" when the index is accepted.
std::string refusal_of(const std::function<void()>& action)
{
    try {
        action();
        return "";
    } catch (const signing::Refusal& e) {
        EXPECT_EQ(std::string(e.what()), messages::signature_refused(e.reason()));
        return e.reason();
    }
}

}  // namespace

TEST(Base64, DecodesOnlyCanonicalTextWithSpaceAround)
{
    EXPECT_EQ(signing::encode_base64("hello!?"), "aGVsbG8hPw==");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"aGVsbG8hPw==", "hello!?"},
        {"  aGVsbG8hPw==\r\n", "hello!?"},
        {"", ""},
        {"aGk=", "hi"},
        {"aGk", std::nullopt},        // no padding
        {"aG k=", std::nullopt},      // space inside
        {"aGl=", std::nullopt},       // bits under the padding
        {"a===", std::nullopt},
        {"=aGk", std::nullopt},
        {"aGk=aGk=", std::nullopt},   // padding only at the end
        {"aGk-", std::nullopt},       // URL alphabet
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(signing::decode_base64(text), bytes) << text;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(signing::decode_base64(signing::encode_base64(all)), all);
}

TEST_F(Signing, KeysParseFromTheirBase64FormOnly)
{
    EXPECT_EQ(signing::parse_key(site.public_key), site.key);
    EXPECT_EQ(signing::parse_key_list(" " + site.public_key + " ,," + other.public_key + ","),
              (std::vector<signing::Key>{site.key, other.key}));
    EXPECT_TRUE(signing::parse_key_list("").empty());
    for (const std::string& bad : {std::string("abc"), signing::encode_base64(std::string(31, 'k')),
                                  signing::encode_base64(std::string(33, 'k'))}) {
        const std::string refused = "\"" + bad + "\" is no Ed25519 public key (base64 of 32 bytes)";
        EXPECT_THROW_MSG(signing::parse_key(bad), std::runtime_error, refused);
        EXPECT_THROW_MSG(signing::parse_key_list(site.public_key + "," + bad), std::runtime_error, refused);
    }
}

TEST(Time, OnlyTheExactUtcFormParses)
{
    EXPECT_EQ(signing::parse_time("1970-01-01T00:00:00Z"), Clock::time_point());
    EXPECT_EQ(signing::parse_time("2024-02-29T23:59:59Z"), Clock::time_point(std::chrono::seconds(1709251199)));
    EXPECT_EQ(signing::format_time(Clock::time_point(std::chrono::seconds(1709251199))), "2024-02-29T23:59:59Z");
    for (const char* bad : {"2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z",
                            "2026-04-31T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:60:00Z",
                            "2026-01-01T00:00:60Z", "2026-01-01 00:00:00Z", "2026-01-01T00:00:00z",
                            "2026-01-01T00:00:00", "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00.5Z",
                            " 2026-01-01T00:00:00Z", "2026-1-01T00:00:00Z", "+026-01-01T00:00:00Z", ""})
        EXPECT_FALSE(signing::parse_time(bad)) << bad;
}

TEST_F(Signing, IndexChecksRefuseWithTheirReason)
{
    const std::string good = index_text("101", 7, "2026-06-01T12:30:00Z", {{".launcher/info.json", digest_a}});
    struct Case {
        const char* name;
        std::string text;
        std::string signature;  // empty: the site's signature of text
        std::string post = "101";
        std::optional<std::int64_t> highest;
        std::string reason;  // empty: accepted
    };
    const Case cases[] = {
        {"accepted", good, "", "101", std::nullopt, ""},
        {"same version again", good, "", "101", 7, ""},
        {"signature with white space", good, "\n  " + site.sign(good) + " \r\n", "101", 7, ""},
        {"expired within the tolerance", index_text("101", 7, "2026-06-01T11:55:01Z"), "", "101", std::nullopt, ""},
        {"another key", good, other.sign(good), "101", std::nullopt,
         messages::no_matching_key(signing::SIGNATURE_PATH)},
        {"index edited", good + " ", site.sign(good), "101", std::nullopt,
         messages::no_matching_key(signing::SIGNATURE_PATH)},
        {"signature not base64", good, "not a signature", "101", std::nullopt,
         messages::no_matching_key(signing::SIGNATURE_PATH)},
        {"another post", good, "", "102", std::nullopt, messages::signed_for_other_post("101", "102")},
        {"expired", index_text("101", 7, "2026-06-01T11:55:00Z"), "", "101", std::nullopt,
         messages::expired("2026-06-01T11:55:00Z")},
        {"older", good, "", "101", 8, messages::older_version(7, 8)},
        {"not JSON", "{nope}", "", "101", std::nullopt, messages::not_json(signing::INDEX_PATH)},
        {"no object", "[1]", "", "101", std::nullopt, messages::damaged(signing::INDEX_PATH, messages::NOT_AN_OBJECT)},
        {"post a number", R"({"post": 101, "version": 1, "expires": "2030-01-01T00:00:00Z", "files": {}})", "", "101",
         std::nullopt, messages::damaged(signing::INDEX_PATH, messages::no_text("post"))},
        {"expires with offset", index_text("101", 7, "2030-01-01T00:00:00+00:00"), "", "101", std::nullopt,
         messages::damaged(signing::INDEX_PATH, messages::EXPIRES_NOT_A_TIME)},
        {"version a fraction", index_text("101", 7.5, "2030-01-01T00:00:00Z"), "", "101", std::nullopt,
         messages::damaged(signing::INDEX_PATH, messages::NO_WHOLE_VERSION)},
        {"version a text", index_text("101", "7", "2030-01-01T00:00:00Z"), "", "101", std::nullopt,
         messages::damaged(signing::INDEX_PATH, messages::NO_WHOLE_VERSION)},
        {"version past 64 bits", index_text("101", 18446744073709551615u, "2030-01-01T00:00:00Z"), "", "101",
         std::nullopt, messages::damaged(signing::INDEX_PATH, messages::NO_WHOLE_VERSION)},
        {"uppercase digest", index_text("101", 1, "2030-01-01T00:00:00Z", {{"a", std::string(64, 'A')}}), "", "101",
         std::nullopt, messages::damaged(signing::INDEX_PATH, messages::no_digest("a"))},
        {"no files", R"({"post": "101", "version": 1, "expires": "2030-01-01T00:00:00Z"})", "", "101", std::nullopt,
         messages::damaged(signing::INDEX_PATH, messages::NO_FILES_OBJECT)},
        {"digest and size", index_text("101", 1, "2030-01-01T00:00:00Z", {{"a", {{"sha256", digest_a}, {"size", 0}}}}),
         "", "101", std::nullopt, ""},
        {"size negative", index_text("101", 1, "2030-01-01T00:00:00Z", {{"a", {{"sha256", digest_a}, {"size", -1}}}}),
         "", "101", std::nullopt, messages::damaged(signing::INDEX_PATH, messages::no_size("a"))},
        {"size a text", index_text("101", 1, "2030-01-01T00:00:00Z", {{"a", {{"sha256", digest_a}, {"size", "3"}}}}),
         "", "101", std::nullopt, messages::damaged(signing::INDEX_PATH, messages::no_size("a"))},
        {"size a fraction", index_text("101", 1, "2030-01-01T00:00:00Z", {{"a", {{"sha256", digest_a}, {"size", 1.5}}}}),
         "", "101", std::nullopt, messages::damaged(signing::INDEX_PATH, messages::no_size("a"))},
        {"object without size", index_text("101", 1, "2030-01-01T00:00:00Z", {{"a", {{"sha256", digest_a}}}}), "", "101",
         std::nullopt, messages::damaged(signing::INDEX_PATH, messages::no_size("a"))},
        {"object without digest", index_text("101", 1, "2030-01-01T00:00:00Z", {{"a", {{"size", 3}}}}), "", "101",
         std::nullopt, messages::damaged(signing::INDEX_PATH, messages::no_digest("a"))},
    };
    for (const Case& c : cases) {
        const std::string signature = c.signature.empty() ? site.sign(c.text) : c.signature;
        EXPECT_EQ(refusal_of([&] { signing::check_index(c.text, signature, c.post, {{site.key}, c.highest, now}); }),
                  c.reason)
            << c.name;
    }
    const signing::Index index = signing::check_index(good, site.sign(good), "101", {{site.key}, std::nullopt, now});
    EXPECT_EQ(index.version, 7);
    EXPECT_EQ(index.digest_of(".launcher/info.json"), digest_a);
    EXPECT_EQ(index.size_of(".launcher/info.json"), network::unknown_size);
    // Both forms side by side.
    const std::string mixed = index_text("101", 7, "2026-06-01T12:30:00Z",
                                         {{"a", digest_a}, {"b", {{"sha256", std::string(64, 'b')}, {"size", 12345}}}});
    const signing::Index both = signing::check_index(mixed, site.sign(mixed), "101", {{site.key}, std::nullopt, now});
    EXPECT_EQ(both.digest_of("b"), std::string(64, 'b'));
    EXPECT_EQ(both.size_of("b"), 12345u);
    EXPECT_EQ(both.size_of("a"), network::unknown_size);
    EXPECT_EQ(refusal_of([&] { index.digest_of(".launcher/other.json"); }),
              messages::not_listed(".launcher/other.json", signing::INDEX_PATH));
}

TEST_F(Signing, EveryListedKeyIsTrustedSoAKeyCanBeRotated)
{
    const std::string text = index_text("1", 1, "2030-01-01T00:00:00Z");
    for (const TestKey* signer : {&site, &other})
        EXPECT_NO_THROW(signing::check_index(text, signer->sign(text), "1", {{site.key, other.key}, std::nullopt, now}));
    EXPECT_EQ(refusal_of([&] { signing::check_index(text, other.sign(text), "1", {{site.key}, std::nullopt, now}); }),
              messages::no_matching_key(signing::SIGNATURE_PATH));
    EXPECT_EQ(refusal_of([&] { signing::check_index(text, site.sign(text), "1", {{}, std::nullopt, now}); }),
              messages::no_matching_key(signing::SIGNATURE_PATH));
}

TEST_F(Signing, TrustStateKeepsTheHighestVersionAndRefusesADamagedFile)
{
    const std::string path = "minecraft/trust.json";
    EXPECT_EQ(signing::read_trust_json(path, "101"), std::nullopt);
    signing::record_trust_json(path, "101", 3);  // creates minecraft/
    signing::record_trust_json(path, "102", 9);
    signing::record_trust_json(path, "101", 2);  // never lowered
    EXPECT_EQ(files::read_file(path), R"({"101": 3, "102": 9})");
    EXPECT_EQ(signing::read_trust_json(path, "101"), 3);
    EXPECT_EQ(signing::read_trust_json(path, "103"), std::nullopt);
    signing::record_trust_json(path, "101", 4);
    EXPECT_EQ(files::read_file(path), R"({"101": 4, "102": 9})");

    // The updater's file: the same form, and a decimal number as earlier versions wrote it
    // counts for the launcher post the run names, until the next record rewrites it.
    EXPECT_EQ(signing::read_trust_xt("trust.xt", "1"), std::nullopt);
    files::write_file_atomic("trust.xt", "12");
    EXPECT_EQ(signing::read_trust_xt("trust.xt", "1"), 12);
    EXPECT_EQ(signing::read_trust_xt("trust.xt", "7"), 12);
    signing::record_trust_xt("trust.xt", "1", 5);  // never lowered, but from now on the launcher post's
    EXPECT_EQ(files::read_file("trust.xt"), R"({"1": 12})");
    signing::record_trust_xt("trust.xt", "1", 13);
    EXPECT_EQ(files::read_file("trust.xt"), R"({"1": 13})");
    signing::record_trust_xt("trust.xt", "101", 5);
    EXPECT_EQ(files::read_file("trust.xt"), R"({"1": 13, "101": 5})");
    EXPECT_EQ(signing::read_trust_xt("trust.xt", "7"), std::nullopt);
    for (const auto& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        // No temporary left; the lock file stays, as every taker must meet the same one.
        EXPECT_TRUE(name == "trust.xt" || name == "trust.xt.lock" || name == "minecraft" || name == "keys") << name;
    }

    // Posts recorded side by side, each thread with its own opening of the lock as a process
    // has: none is lost.
    fs::remove(path);
    std::vector<std::thread> recorders;
    for (int t = 0; t < 3; ++t)
        recorders.emplace_back([&path, t] {
            for (int i = 0; i < 30; ++i)
                signing::record_trust_json(path, std::to_string(t * 100 + i), i + 1);
        });
    for (std::thread& r : recorders)
        r.join();
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(signing::read_trust_json(path, std::to_string(t * 100 + i)), i + 1) << t << " " << i;

    for (const char* damaged : {"{", "[]", R"({"101": "4"})", R"({"101": 1.5})"}) {
        files::write_file_atomic(path, damaged);
        EXPECT_EQ(refusal_of([&] { signing::read_trust_json(path, "101"); }), messages::damaged(path)) << damaged;
        EXPECT_EQ(refusal_of([&] { signing::record_trust_json(path, "101", 5); }), messages::damaged(path)) << damaged;
    }
    for (const char* damaged : {"", "x", "1 2", "99999999999999999999", "[]", R"({"1": "4"})"}) {
        files::write_file_atomic("trust.xt", damaged);
        EXPECT_EQ(refusal_of([&] { signing::read_trust_xt("trust.xt", "1"); }), messages::damaged("trust.xt"))
            << damaged;
        EXPECT_EQ(refusal_of([&] { signing::record_trust_xt("trust.xt", "1", 5); }), messages::damaged("trust.xt"))
            << damaged;
    }
    files::write_file_atomic("trust.xt", " -3\n");
    EXPECT_EQ(signing::read_trust_xt("trust.xt", "1"), -3);
}

// The index and its signature are fetched as documents are, then checked and recorded.
TEST_F(Signing, FetchIndexTriesEachOriginAndRecordsTheVersion)
{
    FastRetries fast;
    PostServer primary("primary"), mirror("mirror");
    const std::string text = index_text("1", 4, "2099-01-01T00:00:00Z", {{".data/info.json", digest_a}});
    mirror.put("1", signing::INDEX_PATH, text);
    mirror.put("1", signing::SIGNATURE_PATH, site.sign(text) + "\n");
    signing::set_keys({site.key});
    auto origin = [](const PostServer& s) {
        const std::string base = s.origin();
        return signing::UrlFn([base](const std::string& path) { return base + "/download/1?file=" + path; });
    };

    CaptureStdout out;
    const signing::Index index = signing::fetch_index({origin(primary), origin(mirror)}, "1", signing::trust_xt("1"));
    std::string lines;
    for (int n = 1; n <= 10; ++n)
        lines += messages::failed_document_attempt(n) + "\n";
    EXPECT_EQ(out.finish(), lines);  // the primary's ten failed attempts; the signature came from the mirror first
    EXPECT_EQ(index.version, 4);
    EXPECT_EQ(files::read_file("trust.xt"), R"({"1": 4})");
    EXPECT_EQ(primary.fetches(signing::SIGNATURE_PATH), 0);

    // Removed from every origin: refused, never a way back to unsigned files.
    mirror.remove("1", signing::INDEX_PATH);
    CaptureStdout quiet;
    EXPECT_EQ(refusal_of([&] { signing::fetch_index({origin(mirror)}, "1", signing::trust_xt("1")); }),
              messages::cannot_fetch(signing::INDEX_PATH));
    mirror.put("1", signing::INDEX_PATH, text);
    mirror.put("1", signing::SIGNATURE_PATH, "<html>not found</html>");
    EXPECT_EQ(refusal_of([&] { signing::fetch_index({origin(mirror)}, "1", signing::trust_xt("1")); }),
              messages::cannot_fetch(signing::SIGNATURE_PATH));
    EXPECT_EQ(mirror.fetches(signing::SIGNATURE_PATH), 11);
    quiet.finish();
    signing::set_keys({});
}

TEST_F(Signing, CheckedFetchesHoldBackWhatDoesNotMatch)
{
    FastRetries fast;
    PostServer server("site");
    server.put("1", "a.bin", "real bytes");
    server.put("1", "doc.json", R"({"k": 1})");
    const std::string base = server.origin() + "/download/1?file=";
    signing::Index index;
    index.post = "1";
    index.files = {{"a.bin", digest::sha256_hex("real bytes")}, {"doc.json", digest::sha256_hex(R"({"k": 1})")},
                   {"gone.bin", digest_a}};
    auto leftovers = [] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator("out"))
            n += entry.path().filename() != "a.bin";
        return n;
    };

    ASSERT_TRUE(signing::try_download(index, "a.bin", {base + "a.bin", "out/a.bin"}));
    EXPECT_EQ(files::read_file("out/a.bin"), "real bytes");
    EXPECT_EQ(signing::get_json(index, "doc.json", base + "doc.json"), json({{"k", 1}}));

    server.put("1", "a.bin", "evil bytes");
    server.put("1", "doc.json", R"({"k": 2})");
    server.server().clear_requests();
    EXPECT_EQ(refusal_of([&] { signing::try_download(index, "a.bin", {base + "a.bin", "out/a.bin"}); }),
              messages::not_the_signed("a.bin"));
    EXPECT_EQ(files::read_file("out/a.bin"), "real bytes");
    EXPECT_EQ(leftovers(), 0);
    EXPECT_EQ(refusal_of([&] { signing::get_json(index, "doc.json", base + "doc.json"); }),
              messages::not_the_signed("doc.json"));
    EXPECT_EQ(server.server().request_count(), 2u);  // one attempt each: the same channel would send it again

    // Not listed: refused before any request.
    EXPECT_EQ(refusal_of([&] { signing::try_download(index, "b.bin", {base + "a.bin", "out/b.bin"}); }),
              messages::not_listed("b.bin", signing::INDEX_PATH));
    EXPECT_EQ(refusal_of([&] { signing::get_json(index, "other.json", base + "doc.json"); }),
              messages::not_listed("other.json", signing::INDEX_PATH));
    EXPECT_EQ(server.server().request_count(), 2u);

    // Past its first MiB a file is hashed on a thread of its own: the same answers.
    const std::string big(3u << 20, 'b');
    server.put("1", "big.bin", big);
    index.files["big.bin"] = digest::sha256_hex(big);
    index.files["big-evil.bin"] = digest::sha256_hex(big);
    server.put("1", "big-evil.bin", big.substr(1) + "c");
    ASSERT_TRUE(signing::try_download(index, "big.bin", {base + "big.bin", "out/big.bin"}));
    EXPECT_EQ(files::read_file("out/big.bin"), big);
    EXPECT_EQ(refusal_of([&] { signing::try_download(index, "big-evil.bin", {base + "big-evil.bin", "out/big.bin"}); }),
              messages::not_the_signed("big-evil.bin"));
    EXPECT_EQ(files::read_file("out/big.bin"), big);
    fs::remove("out/big.bin");

    // A failed download stays a failed download: the attempts, their labels, false.
    std::vector<std::string> labels;
    EXPECT_FALSE(signing::try_download(index, "gone.bin", {base + "gone.bin", "out/a.bin"}, nullptr,
                                       {{}, [&](const std::string& text) { labels.push_back(text); }}));
    ASSERT_EQ(labels.size(), 10u);
    EXPECT_EQ(labels.back(), messages::failed_download_attempt(10));
    EXPECT_EQ(files::read_file("out/a.bin"), "real bytes");
    EXPECT_EQ(leftovers(), 0);
}

// A listed size bounds the transfer: a body that passes it stops there, one that falls short
// of it fails at its end; both are failed attempts under the retry policy (not refusals), and
// nothing lands. Fetched ahead, the first attempt is held to the same size.
TEST_F(Signing, ListedSizesStopEveryTransferThatDoesNotKeepToThem)
{
    FastRetries fast;
    PostServer server("site");
    const std::string real = "real bytes";
    const std::string base = server.origin() + "/download/1?file=";
    signing::Index index;
    index.post = "1";
    for (const char* path : {"a.bin", "doc.json"}) {
        index.files[path] = digest::sha256_hex(path == std::string("a.bin") ? real : R"({"k": 1})");
        index.sizes[path] = path == std::string("a.bin") ? real.size() : 8;
    }
    server.put("1", "a.bin", real);
    server.put("1", "doc.json", R"({"k": 1})");
    ASSERT_TRUE(signing::try_download(index, "a.bin", {base + "a.bin", "out/a.bin"}));
    EXPECT_EQ(signing::get_json(index, "doc.json", base + "doc.json"), json({{"k", 1}}));

    const std::string longer = real + std::string(1 << 20, 'x');
    for (const std::string& body : {longer, real.substr(0, 4)}) {
        server.put("1", "a.bin", body);
        server.put("1", "doc.json", body);
        server.server().clear_requests();
        std::vector<std::string> labels;
        std::int64_t most = 0;
        const auto progress = [&](std::int64_t received, std::int64_t) { most = std::max(most, received); };
        EXPECT_FALSE(signing::try_download(index, "a.bin", {base + "a.bin", "out/a.bin"}, nullptr,
                                           {progress, [&](const std::string& text) { labels.push_back(text); }}));
        EXPECT_EQ(labels, PostSite::failed_attempts()) << body.size();
        EXPECT_LE(most, static_cast<std::int64_t>(real.size()));
        EXPECT_EQ(files::read_file("out/a.bin"), real);
        {
            CaptureStdout lines;
            EXPECT_EQ(signing::get_json(index, "doc.json", base + "doc.json"), std::nullopt);
            EXPECT_NE(lines.finish().find(messages::failed_document_attempt(10)), std::string::npos);
        }
        EXPECT_EQ(server.server().request_count(), 20u);

        // Ahead of the loop: the first attempt is the fetch-ahead's, the other nine the loop's.
        server.server().clear_requests();
        labels.clear();
        {
            auto item = signing::plan_item(index, "a.bin", {base + "a.bin", "out/a.bin"});
            ASSERT_TRUE(item);
            EXPECT_EQ(item->expected_size, real.size());
            network::FetchAhead ahead({*item});
            EXPECT_FALSE(signing::try_download(index, "a.bin", {base + "a.bin", "out/a.bin"}, &ahead,
                                               {{}, [&](const std::string& text) { labels.push_back(text); }}));
        }
        EXPECT_EQ(labels, PostSite::failed_attempts());
        EXPECT_EQ(server.server().request_count(), 10u);
        EXPECT_EQ(files::read_file("out/a.bin"), real);
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator("out"))
            entries += entry.is_regular_file();
        EXPECT_EQ(entries, 1u);  // no temporary file left
    }
}
