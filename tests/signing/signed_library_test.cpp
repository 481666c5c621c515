// The game library against a signed site whose plain-HTTP mirror runs through a tampering
// proxy: every change in flight ends in a refusal, with nothing on disk changed; without
// keys nothing is checked and no index is fetched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "files.h"
#include "json_text.h"
#include "messages.h"
#include "minecraft/game.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "minecraft/updates.h"
#include "signer.h"
#include "signing.h"
#include "support/devsite_fixture.h"
#include "support/tamper_proxy.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using namespace test_support;
using json = nlohmann::ordered_json;

namespace {

const std::string refused = messages::signature_refused("");
const std::string assembly = "101";
const std::string runtime_dir = "minecraft/java/tarvik-java-17";

// Every file below the working directory with its digest, and every directory; the
// staging directory, which every installation empties first, left out.
std::map<std::string, std::string> snapshot()
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator("."); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = files::to_utf8(it->path().lexically_normal());
        if (path == "temp") {
            it.disable_recursion_pending();
            continue;
        }
        out[path] = it->is_regular_file() ? sha256_file(path) : "dir";
    }
    return out;
}

// A ZIP archive with one entry's content replaced (made outside the working directory).
std::string with_entry_replaced(const std::string& zip, const std::string& name, const std::string& content)
{
    const std::string path = (fs::temp_directory_path() / ("tarvik-tamper-" + std::to_string(::getpid()) + ".zip")).string();
    {
        std::ofstream(path, std::ios::binary) << zip;
    }
    std::vector<ZipItem> items = read_zip(path);
    for (ZipItem& item : items)
        if (item.name == name)
            item.content = content;
    write_zip(path, items);
    const std::string bytes = files::read_file(path);
    fs::remove(path);
    return bytes;
}

class SignedPosts : public ::testing::Test {
protected:
    SignedPosts()
    {
        DevSite::Options options;
        options.start = false;
        options.write_settings = false;  // make-demo writes the site's settings
        site_ = std::make_unique<DevSite>(options);
        std::ofstream(site_->root() + "/launcher.sh") << "#!/bin/sh\n";
        CaptureStdout out;
        const int status = run_devsite({"make-demo", site_->root(), "--launcher", site_->root() + "/launcher.sh",
                                        "--api-key", site_->api_key(), "--sign"});
        const std::string printed = out.finish();
        EXPECT_EQ(status, 0);
        public_key = printed.substr(printed.rfind('\n', printed.size() - 2) + 1);
        public_key.pop_back();
        site_->start();
        proxy = std::make_unique<TamperProxy>(site_->origin());
        ::setenv("TARVIK_PRIMARY_ORIGIN", site_->origin().c_str(), 1);
        ::setenv("TARVIK_MIRROR_ORIGIN", proxy->origin().c_str(), 1);
        ::setenv("TARVIK_API_KEY", site_->api_key().c_str(), 1);
        trust(public_key);
    }
    ~SignedPosts() override
    {
        for (const char* name : {"TARVIK_PRIMARY_ORIGIN", "TARVIK_MIRROR_ORIGIN", "TARVIK_API_KEY", "TARVIK_SIGNING_KEYS"})
            ::unsetenv(name);
        signing::set_keys({});
    }

    // The client trusts these keys (comma-separated; empty: none) from now on.
    void trust(const std::string& keys)
    {
        if (keys.empty())
            ::unsetenv("TARVIK_SIGNING_KEYS");
        else
            ::setenv("TARVIK_SIGNING_KEYS", keys.c_str(), 1);
        minecraft::init();
    }

    std::string post_file(const std::string& post, const std::string& path) const
    {
        return files::read_file(site_->root() + "/posts/" + post + "/" + path);
    }
    void sign(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"sign", site_->root()};
        args.insert(args.end(), extra.begin(), extra.end());
        CaptureStdout quiet;
        ASSERT_EQ(run_devsite(args), 0);
    }
    // The proxy serves this index text, signed by the site's key, for the post.
    void serve_index(const std::string& post, const std::string& text)
    {
        proxy->replace(post, signing::INDEX_PATH, text);
        proxy->replace(post, signing::SIGNATURE_PATH, devsite::sign_bytes(site_->root() + "/signing.key", text));
    }

    void install()
    {
        minecraft::install_version(assembly, {}, [](bool) {}, [&](const std::string& text) { labels.push_back(text); });
    }
    // The refusal each operation ends in: install, check_updates and update_version throw it,
    // check_tac shows it as its last line and answers false. Without the update list among
    // what is changed, check_updates is left out: it reads nothing else.
    void expect_every_operation_refused(const std::string& reason, bool updates_too = true)
    {
        const std::string text = refused + reason;
        try {
            install();
            ADD_FAILURE() << "install_version went through";
        } catch (const signing::Refusal& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        labels.clear();
        EXPECT_FALSE(minecraft::check_tac(assembly, {}, [&](const std::string& t) { labels.push_back(t); }));
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back(), text);
        EXPECT_EQ(std::count(labels.begin(), labels.end(), text), 1);
        using Update = void (*)(const std::string&, const network::ProgressFn&, const network::LabelFn&);
        const Update check_updates = &minecraft::check_updates;
        for (Update operation : {check_updates, static_cast<Update>(&minecraft::update_version)}) {
            if (!updates_too && operation == check_updates)
                continue;
            try {
                operation(assembly, {}, {});
                ADD_FAILURE() << "an update went through";
            } catch (const signing::Refusal& e) {
                EXPECT_EQ(std::string(e.what()), text);
            }
        }
    }

    TempWorkDir work;
    FastRetries fast;
    std::unique_ptr<DevSite> site_;
    std::unique_ptr<TamperProxy> proxy;
    std::string public_key;
    std::vector<std::string> labels;
};

}  // namespace

TEST_F(SignedPosts, TamperedIndexesAreRefusedAndNothingChanges)
{
    CaptureStdout attempts;  // the ten failed attempts of a removed index
    install();
    ASSERT_TRUE(minecraft::check_tac(assembly));
    EXPECT_EQ(files::read_file("minecraft/trust.json"), R"({"101": 1})");
    const std::string index = post_file(assembly, signing::INDEX_PATH);
    const std::string signature = post_file(assembly, signing::SIGNATURE_PATH);
    const std::string other_key_dir = work.path() + "/../" + fs::path(work.path()).filename().string() + "-other";
    devsite::generate_key(other_key_dir);

    struct Case {
        const char* name;
        std::function<void()> tamper;
        std::string reason;
    };
    json edited = json_text::parse(index);
    edited["files"][".launcher/assemble.zip"] = std::string(64, '0');
    json expired = json_text::parse(index);
    expired["expires"] = "2020-01-01T00:00:00Z";
    const Case cases[] = {
        {"the index edited", [&] { proxy->replace(assembly, signing::INDEX_PATH, json_text::dump(edited)); },
         messages::no_matching_key(signing::SIGNATURE_PATH)},
        {"the signature from another key",
         [&] { proxy->replace(assembly, signing::SIGNATURE_PATH, devsite::sign_bytes(other_key_dir + "/signing.key", index)); },
         messages::no_matching_key(signing::SIGNATURE_PATH)},
        {"an index for another post",
         [&] {
             proxy->replace(assembly, signing::INDEX_PATH, post_file("102", signing::INDEX_PATH));
             proxy->replace(assembly, signing::SIGNATURE_PATH, post_file("102", signing::SIGNATURE_PATH));
         },
         messages::signed_for_other_post("102", "101")},
        {"an expired index", [&] { serve_index(assembly, json_text::dump(expired)); },
         messages::expired("2020-01-01T00:00:00Z")},
        {"the index removed", [&] { proxy->remove(assembly, signing::INDEX_PATH); },
         messages::cannot_fetch(signing::INDEX_PATH)},
        {"the signature removed", [&] { proxy->remove(assembly, signing::SIGNATURE_PATH); },
         messages::cannot_fetch(signing::SIGNATURE_PATH)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot();
        proxy->clear();
        c.tamper();
        expect_every_operation_refused(c.reason);
        EXPECT_EQ(snapshot(), before);
        EXPECT_GT(proxy->tampered(), 0);
    }
    proxy->clear();
    EXPECT_TRUE(minecraft::check_tac(assembly));

    // An older index after a newer one: the version recorded is the floor from then on.
    sign({assembly});
    ASSERT_TRUE(minecraft::check_tac(assembly));
    EXPECT_EQ(files::read_file("minecraft/trust.json"), R"({"101": 2})");
    const auto before = snapshot();
    proxy->replace(assembly, signing::INDEX_PATH, index);
    proxy->replace(assembly, signing::SIGNATURE_PATH, signature);
    expect_every_operation_refused(messages::older_version(1, 2));
    EXPECT_EQ(snapshot(), before);
    attempts.finish();
    fs::remove_all(other_key_dir);
}

TEST_F(SignedPosts, TamperedFilesAreHeldBackAndNothingChanges)
{
    install();
    EXPECT_EQ(labels.back(), "Установка завершена!");
    const std::string mod = "minecraft/assemblies/101/mods/demo-mod.jar";
    const std::string evil = "evil code";
    auto before = snapshot();

    // A mod in the assembly archive replaced: the archive is refused before extraction.
    proxy->rewrite(assembly, ".launcher/assemble.zip",
                   [&](const std::string& zip) { return same_size(with_entry_replaced(zip, "mods/demo-mod.jar", evil), zip); });
    try {
        install();
        ADD_FAILURE() << "installed";
    } catch (const signing::Refusal& e) {
        EXPECT_EQ(std::string(e.what()), refused + messages::not_the_signed(".launcher/assemble.zip"));
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists("temp/assemble.zip"));

    // The runtime archive replaced, with the runtime to be installed anew.
    proxy->clear();
    fs::remove_all(runtime_dir);
    before = snapshot();
    proxy->rewrite(assembly, ".launcher/java-linux.zip",
                   [&](const std::string& zip) {
                       return same_size(with_entry_replaced(zip, "tarvik-java-17/bin/java", "#!/bin/sh\nevil\n"), zip);
                   });
    try {
        install();
        ADD_FAILURE() << "installed";
    } catch (const signing::Refusal& e) {
        EXPECT_EQ(std::string(e.what()), refused + messages::not_the_signed(".launcher/java-linux.zip"));
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(runtime_dir));
    proxy->clear();
    install();
    ASSERT_TRUE(fs::exists(runtime_dir + "/bin/java"));

    // The manifest edited: refused before it is parsed, by every operation.
    before = snapshot();
    proxy->rewrite(assembly, ".launcher/info.json", [](const std::string& body) {
        json manifest = json::parse(body);
        manifest["files"]["assemblies/101/mods/evil.jar"] = ".launcher/files/options.txt";
        return same_size(manifest.dump(), body);
    });
    expect_every_operation_refused(messages::not_the_signed(".launcher/info.json"), false);
    EXPECT_EQ(snapshot(), before);

    // A file the integrity check restores: refused, one line, false; nothing put in place.
    proxy->clear();
    fs::remove(mod);
    before = snapshot();
    proxy->rewrite(assembly, ".launcher/recovery/mods/demo-mod.jar",
                   [&](const std::string& body) { return same_size(evil, body); });
    labels.clear();
    EXPECT_FALSE(minecraft::check_tac(assembly, {}, [&](const std::string& t) { labels.push_back(t); }));
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Проверка файлов...",
                          "Файл /assemblies/101/mods/demo-mod.jar не найден! Начинается загрузка...",
                          refused + messages::not_the_signed(".launcher/recovery/mods/demo-mod.jar")}));
    EXPECT_EQ(snapshot(), before);

    // An update entry: passed over like a failed download, its reason shown, the old file kept.
    proxy->clear();
    ASSERT_TRUE(minecraft::check_tac(assembly));
    fs::remove("minecraft/assemblies/101/version.xt");
    before = snapshot();
    proxy->rewrite(assembly, ".launcher/updates/extra.toml", [&](const std::string& body) { return same_size(evil, body); });
    labels.clear();
    minecraft::check_updates(assembly, {}, [&](const std::string& t) { labels.push_back(t); });
    EXPECT_NE(std::find(labels.begin(), labels.end(),
                        refused + messages::not_the_signed(".launcher/updates/extra.toml")),
              labels.end());
    EXPECT_FALSE(fs::exists("minecraft/assemblies/101/config/extra.toml"));
    EXPECT_TRUE(fs::exists("minecraft/assemblies/101/config/keys.toml"));  // the other entries applied

    // Without keys, the same tampering goes unnoticed, as it always did, and no index is fetched.
    proxy->clear();
    trust("");
    proxy->server().clear_requests();
    install();
    ASSERT_TRUE(minecraft::check_tac(assembly));
    for (const Request& r : proxy->server().requests())
        EXPECT_EQ(r.query_value("file").find(".launcher/signed.json"), std::string::npos) << r.target;
}

// The installation fetches its libraries and further files ahead, side by side: each one is
// still checked against the index before it lands, and one changed in flight is refused.
TEST_F(SignedPosts, FilesFetchedAheadAreRefusedWhenTheyDifferFromTheIndex)
{
    install();
    std::string library;  // one library of the tree, which the next installation fetches anew
    for (const auto& entry : fs::recursive_directory_iterator("minecraft/libs"))
        if (entry.is_regular_file()) {
            library = entry.path().lexically_relative("minecraft/libs").generic_string();
            break;
        }
    ASSERT_FALSE(library.empty());
    const struct {
        const char* what;
        std::string remote;
        std::string local;  // removed first, so the loop fetches it
    } cases[] = {
        {"a further file", ".launcher/files/options.txt", ""},
        {"a library", ".launcher/libs/" + library, "minecraft/libs/" + library},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        proxy->clear();
        if (!c.local.empty())
            fs::remove(c.local);
        const auto before = snapshot();
        proxy->rewrite(assembly, c.remote, [](const std::string& body) { return same_size("evil code", body); });
        proxy->server().clear_requests();
        try {
            install();
            ADD_FAILURE() << "installed";
        } catch (const signing::Refusal& e) {
            EXPECT_EQ(std::string(e.what()), refused + "файл " + c.remote + " не совпадает с подписанным");
        }
        EXPECT_EQ(snapshot(), before);
        std::size_t asked = 0;
        for (const Request& r : proxy->server().requests())
            asked += r.query_value("file") == c.remote;
        EXPECT_EQ(asked, 1u) << "one attempt, no retry";
    }
    proxy->clear();
    install();
    EXPECT_EQ(labels.back(), "Установка завершена!");
}

// A new key listed beside the old one: posts signed with either are accepted; once the old
// key is dropped, an index still signed with it is refused.
TEST_F(SignedPosts, KeyRotation)
{
    install();
    const std::string next_dir = work.path() + "/../" + fs::path(work.path()).filename().string() + "-next";
    const std::string next_key = devsite::generate_key(next_dir);
    trust(public_key + "," + next_key);
    ASSERT_TRUE(minecraft::check_tac(assembly));
    sign({"--key", next_dir + "/signing.key"});
    ASSERT_TRUE(minecraft::check_tac(assembly));
    EXPECT_EQ(files::read_file("minecraft/trust.json"), R"({"101": 2})");
    trust(next_key);
    ASSERT_TRUE(minecraft::check_tac(assembly));
    install();
    sign({"--key", site_->root() + "/signing.key", assembly});
    EXPECT_FALSE(minecraft::check_tac(assembly));
    fs::remove_all(next_dir);
}

// The index and its signature are each fetched once per operation, side by side (in either
// order), before anything else of the post.
TEST_F(SignedPosts, TheIndexComesFirstOncePerOperation)
{
    install();
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"install_version", [&] { install(); }},
        {"check_tac", [&] { EXPECT_TRUE(minecraft::check_tac(assembly)); }},
        {"check_updates", [&] { minecraft::check_updates(assembly); }},
        {"update_version", [&] { minecraft::update_version(assembly); }},
    };
    for (const auto& [name, operation] : operations) {
        proxy->server().clear_requests();
        operation();
        std::vector<std::string> fetched;
        for (const Request& r : proxy->server().requests())
            if (r.path.rfind("/download/", 0) == 0)
                fetched.push_back(r.query_value("file"));
        ASSERT_GE(fetched.size(), 3u) << name;
        std::vector<std::string> first(fetched.begin(), fetched.begin() + 2);
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<std::string>{signing::INDEX_PATH, signing::SIGNATURE_PATH})) << name;
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), signing::INDEX_PATH), 1) << name;
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), signing::SIGNATURE_PATH), 1) << name;
    }
}
