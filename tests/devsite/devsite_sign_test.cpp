// `devsite keygen` and `devsite sign`, the tools a site administrator signs posts with, and
// `make-demo --sign`: what they write is what the client's checks accept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "files.h"
#include "digest.h"
#include "json_text.h"
#include "messages.h"
#include "signing.h"
#include "support/expect_error.h"
#include "support/devsite_fixture.h"
#include "network.h"
#include "support/test_server.h"

using namespace test_support;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome devsite(const std::vector<std::string>& args)
{
    CaptureStdout capture;
    const int status = run_devsite(args);
    return {status, capture.finish()};
}

unsigned mode_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The post's index as the client accepts it (signature, post, expiry), with its text.
signing::Index accepted(const std::string& root, const std::string& post, const std::string& public_key)
{
    const std::string dir = root + "/posts/" + post + "/";
    return signing::check_index(files::read_file(dir + signing::INDEX_PATH),
                                files::read_file(dir + signing::SIGNATURE_PATH), post,
                                {{signing::parse_key(public_key)}});
}

class DevsiteSign : public ::testing::Test {
protected:
    DevsiteSign()
    {
        for (const auto& [post, path, content] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"1", ".data/info.json", "{}"},
                 {"1", "files/linux/tarvik-launcher", "program"},
                 {"101", ".launcher/info.json", R"({"name": "x"})"},
                 {"101", "files/моды/a b.jar", "mod"}}) {
            const std::string file = site + "/posts/" + post + "/" + path;
            fs::create_directories(files::u8path(file).parent_path());
            std::ofstream(files::u8path(file), std::ios::binary) << content;
        }
    }
    TempWorkDir work;
    std::string site = work.path() + "/site";
};

}  // namespace

TEST_F(DevsiteSign, KeygenWritesAnOwnerOnlyKeyAndPrintsThePublicOne)
{
    const Outcome made = devsite({"keygen", site});
    ASSERT_EQ(made.status, 0);
    const std::string public_key = files::read_file(site + "/signing.pub");
    EXPECT_EQ(made.out, public_key);
    EXPECT_NO_THROW(signing::parse_key(public_key));
    EXPECT_EQ(mode_of(site + "/signing.key"), 0600u);
    EXPECT_NE(files::read_file(site + "/signing.key").find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

    // A second keygen would orphan every client that trusts the first key.
    const std::string key = files::read_file(site + "/signing.key");
    EXPECT_NE(devsite({"keygen", site}).status, 0);
    EXPECT_EQ(files::read_file(site + "/signing.key"), key);

    // The private key lies beside the posts and is never served.
    DevSite::Options options;
    options.root = site;
    options.write_settings = true;
    DevSite server(options);
    for (const char* path : {"../../signing.key", "../signing.key", "/signing.key"}) {
        CaptureStdout quiet;
        FastRetries fast;
        EXPECT_FALSE(network::try_download(server.download_url("1", path), "got")) << path;
    }
}

TEST_F(DevsiteSign, SignListsEveryFileAndRaisesTheVersion)
{
    const std::string public_key = devsite({"keygen", site}).out;
    const Clock::time_point before = Clock::now();
    const Outcome signed_all = devsite({"sign", site});
    ASSERT_EQ(signed_all.status, 0) << signed_all.out;
    EXPECT_EQ(signed_all.out, "devsite: signed post 1\ndevsite: signed post 101\n");

    const signing::Index index = accepted(site, "101", public_key);
    EXPECT_EQ(index.version, 1);
    EXPECT_EQ(index.files, (std::map<std::string, std::string>{
                               {".launcher/info.json", digest::sha256_hex(R"({"name": "x"})")},
                               {"files/моды/a b.jar", digest::sha256_hex("mod")}}));
    EXPECT_EQ(index.sizes, (std::map<std::string, std::uint64_t>{{".launcher/info.json", 13}, {"files/моды/a b.jar", 3}}));
    const json document = json_text::parse(files::read_file(site + "/posts/101/" + signing::INDEX_PATH));
    // Each file as {"sha256", "size"}, so a client can stop a transfer that passes its size.
    EXPECT_EQ(document.at("files").at("files/моды/a b.jar"),
              json({{"sha256", digest::sha256_hex("mod")}, {"size", 3}}));
    const auto expires = signing::parse_time(document.at("expires").get<std::string>());
    ASSERT_TRUE(expires);
    const auto thirty_days = std::chrono::hours(24 * 30);
    EXPECT_GE(*expires, std::chrono::floor<std::chrono::seconds>(before + thirty_days));
    EXPECT_LE(*expires, Clock::now() + thirty_days);
    EXPECT_EQ(accepted(site, "1", public_key).files.size(), 2u);

    // Named posts only, one version up; the signed index and signature are never listed.
    ASSERT_EQ(devsite({"sign", site, "--expires", "2031-02-03T04:05:06Z", "101"}).status, 0);
    const signing::Index again = accepted(site, "101", public_key);
    EXPECT_EQ(again.version, 2);
    EXPECT_EQ(again.files.size(), 2u);
    EXPECT_EQ(json_text::parse(files::read_file(site + "/posts/101/" + signing::INDEX_PATH)).at("expires"),
              "2031-02-03T04:05:06Z");
    EXPECT_EQ(accepted(site, "1", public_key).version, 1);

    // Nothing is written for a bad request.
    const std::string index_before = files::read_file(site + "/posts/101/" + signing::INDEX_PATH);
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"sign", site, "--expires", "2031-02-03T04:05:06", "101"},
             {"sign", site, "101", "999"},
             {"sign", site, "--key", site + "/signing.pub", "101"},
             {"sign", work.path() + "/nowhere"},
             {"sign"}}) {
        CaptureStdout quiet(2);
        EXPECT_NE(devsite(bad).status, 0) << bad.size();
        EXPECT_EQ(files::read_file(site + "/posts/101/" + signing::INDEX_PATH), index_before);
    }

    // Another key, kept outside the site: what a rotation signs with.
    const std::string rotated = devsite({"keygen", work.path() + "/next"}).out;
    ASSERT_EQ(devsite({"sign", site, "--key", work.path() + "/next/signing.key", "101"}).status, 0);
    EXPECT_EQ(accepted(site, "101", rotated).version, 3);
    EXPECT_THROW_MSG(accepted(site, "101", public_key), signing::Refusal,
                     messages::signature_refused(messages::no_matching_key(signing::SIGNATURE_PATH)));
}

TEST_F(DevsiteSign, SignedDemoPrintsItsKeyAndEveryPostVerifies)
{
    const std::string launcher = work.path() + "/launcher.sh";
    std::ofstream(launcher) << "#!/bin/sh\n";
    const Outcome made = devsite({"make-demo", work.path() + "/demo", "--launcher", launcher, "--api-key", "k", "--sign"});
    ASSERT_EQ(made.status, 0);
    const std::string public_key = made.out.substr(made.out.rfind('\n', made.out.size() - 2) + 1);
    EXPECT_EQ(public_key, files::read_file(work.path() + "/demo/signing.pub"));
    for (const char* post : {"1", "101", "102"}) {
        const signing::Index index = accepted(work.path() + "/demo", post, public_key);
        for (const auto& entry : fs::recursive_directory_iterator(work.path() + "/demo/posts/" + post)) {
            if (!entry.is_regular_file())
                continue;
            const std::string path =
                files::to_utf8(entry.path().lexically_relative(work.path() + "/demo/posts/" + post));
            if (path != signing::INDEX_PATH && path != signing::SIGNATURE_PATH) {
                EXPECT_EQ(index.digest_of(path), sha256_file(entry.path().string())) << post << " " << path;
            }
        }
    }
    // Made again, the key stays and the posts are signed afresh.
    const Outcome remade = devsite({"make-demo", work.path() + "/demo", "--launcher", launcher, "--api-key", "k", "--sign"});
    ASSERT_EQ(remade.status, 0);
    EXPECT_EQ(remade.out.substr(remade.out.rfind('\n', remade.out.size() - 2) + 1), public_key);
    EXPECT_EQ(accepted(work.path() + "/demo", "101", public_key).version, 1);
}
