// The launcher against the signed demo site, trusting its key and not: install, check,
// update, refresh, command and play give the same texts and leave the same files, but for
// the trust state.
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "demo_site.h"
#include "files.h"
#include "support/digest.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using launcher_test::Outcome;
using launcher_test::run_launcher;

namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Installation {
    launcher_test::Env env;
    std::string dir;

    // What a command gave, with the installation's own directory as DIR.
    std::string run(const std::vector<std::string>& args) const
    {
        const Outcome r = run_launcher(args, dir, env);
        return std::to_string(r.status) + "\n" + replace_all(r.out, dir, "DIR") + "\n---\n" + replace_all(r.err, dir, "DIR");
    }
    // Every file with its content's digest (java-args.txt with DIR in place of the directory).
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string path = entry.path().lexically_relative(dir).string();
            if (!entry.is_regular_file())
                out[path] = "dir";
            else if (entry.path().filename() == "java-args.txt")
                out[path] = replace_all(files::read_file(entry.path().string()), fs::canonical(dir).string(), "DIR");
            else
                out[path] = test_support::sha256_file(entry.path().string());
        }
        return out;
    }
};

}  // namespace

TEST(SignedDemo, InstallsChecksUpdatesAndPlaysAsTheUnsignedOne)
{
    test_support::TempWorkDir base;
    std::string public_key;
    const auto site = launcher_test::start_demo_site(&public_key);
    const Installation plain{launcher_test::client_env(*site), base.path() + "/plain"};
    const Installation sealed{launcher_test::client_env(*site, public_key), base.path() + "/signed"};
    ASSERT_FALSE(public_key.empty());
    fs::create_directories(plain.dir);
    fs::create_directories(sealed.dir);

    const std::vector<std::vector<std::string>> commands = {
        {"list"},           {"install", "101"}, {"check", "101"},  {"update", "101"},
        {"update", "101"},  {"refresh", "101"}, {"install", "102"}, {"check", "102"},
        {"command", "101", "Стив"}, {"play", "101", "Стив"},
        // The legacy profile: its parent descriptor, Maven-named and natives jars, extraction.
        {"install", "104"}, {"check", "104"}, {"play", "104", "Стив"},
    };
    for (const auto& command : commands) {
        std::string got = sealed.run(command);
        // With keys, an asset tree that another post's archive made is reused only when this
        // post's signed archive is the same bytes (the demo writes each post's archive on its
        // own, so their time stamps may differ): otherwise its own is fetched and merged in.
        const std::string again = "minecraft/assets/indexes/5.json: не найден";
        if (command[0] == "install" && command[1] != "101")
            got = replace_all(got, again, "minecraft/assets/indexes/5.json: найден");
        EXPECT_EQ(got, plain.run(command)) << command[0];
        EXPECT_EQ(got.rfind("0\n", 0), 0u) << got;
    }
    auto signed_files = sealed.files();
    EXPECT_EQ(files::read_file(sealed.dir + "/minecraft/trust.json"), R"({"101": 1, "102": 1, "104": 1})");
    signed_files.erase("minecraft/trust.json");
    signed_files.erase("minecraft/trust.json.lock");
    auto plain_files = plain.files();
    // The tree records name the archives the trees came from, and the staging directory holds
    // what was fetched: with keys, a tree made from another post's archive that differs from
    // this post's signed one (by its time stamps alone, for the demo) is fetched again.
    for (auto* side : {&signed_files, &plain_files})
        std::erase_if(*side, [](const auto& entry) {
            return entry.first.rfind("minecraft/records/", 0) == 0 || entry.first.rfind("temp/", 0) == 0;
        });
    for (const char* record : {"java/tarvik-java-17", "java/tarvik-java-8", "libs", "assets/5", "versions/demo-1.20.1"})
        EXPECT_TRUE(fs::exists(sealed.dir + "/minecraft/records/" + record + ".json")) << record;
    std::set<std::string> names;
    for (const auto* side : {&signed_files, &plain_files})
        for (const auto& [name, content] : *side)
            names.insert(name);
    for (const std::string& name : names) {
        const auto a = signed_files.find(name);
        const auto b = plain_files.find(name);
        ASSERT_TRUE(a != signed_files.end() && b != plain_files.end()) << name << " is on one side only";
        EXPECT_EQ(a->second, b->second) << name;
    }
    EXPECT_TRUE(signed_files.count("minecraft/assemblies/101/java-args.txt"));
    EXPECT_TRUE(signed_files.count("minecraft/assemblies/104/natives/liblwjgl64.so"));
}
