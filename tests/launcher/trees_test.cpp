// The launcher against the demo site, several runs in one installation folder: shared trees
// that know where they came from (a runtime planted by another post's archive, a tree that
// arrived before keys, files a player deleted), and runs side by side that lose nothing.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo_site.h"
#include "files.h"
#include "messages.h"
#include "support/child_process.h"
#include "support/digest.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using launcher_test::Outcome;
using launcher_test::run_launcher;
using json = nlohmann::ordered_json;

namespace {

class Trees : public ::testing::Test {
protected:
    void SetUp() override
    {
        site_ = launcher_test::start_demo_site(&key_);
        plain_ = launcher_test::client_env(*site_);
        keyed_ = launcher_test::client_env(*site_, key_);
    }

    Outcome run(const std::vector<std::string>& args, const launcher_test::Env& env) const
    {
        return run_launcher(args, dir_.path(), env);
    }
    std::string path(const std::string& relative) const { return dir_.path() + "/" + relative; }
    std::string archive(const std::string& post, const std::string& name) const
    {
        return site_->file_path(post, ".launcher/" + name);
    }
    // Replaces one entry's content in an archive of the site (or adds it).
    void put_entry(const std::string& zip, const std::string& name, const std::string& content) const
    {
        std::vector<test_support::ZipItem> items = test_support::read_zip(zip);
        bool found = false;
        for (auto& item : items)
            if (item.name == name) {
                item.content = content;
                found = true;
            }
        if (!found)
            items.push_back({name, content, 0755});
        test_support::write_zip(zip, items);
    }
    std::string entry(const std::string& zip, const std::string& name) const
    {
        for (const auto& item : test_support::read_zip(zip))
            if (item.name == name)
                return item.content;
        throw std::runtime_error(zip + " holds no " + name);
    }
    void sign(const std::string& post) const
    {
        test_support::CaptureStdout quiet;
        ASSERT_EQ(test_support::run_devsite({"sign", site_->root(), post}), 0);
    }
    // The library files on the class path of the assembly's launch command.
    std::vector<std::string> class_path_libraries(const std::string& id) const
    {
        const Outcome r = run({"command", id, "Стив"}, plain_);
        EXPECT_EQ(r.status, 0) << r.err;
        const json command = json::parse(r.out);
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < command.size(); ++i)
            if (command[i] == "-cp") {
                std::stringstream entries(command[i + 1].get<std::string>());
                for (std::string e; std::getline(entries, e, ':');)
                    if (e.rfind("../../libs/", 0) == 0)
                        out.push_back("minecraft/" + e.substr(6));
            }
        return out;
    }

    test_support::TempWorkDir dir_;
    std::string key_;
    std::unique_ptr<test_support::DevSite> site_;
    launcher_test::Env plain_, keyed_;
};

// "NAME=value" entries for a Child, as run_launcher gives them.
std::vector<std::string> child_env(const launcher_test::Env& env)
{
    std::vector<std::string> out = {"TARVIK_RETRY_PAUSE_MS=0", "TARVIK_TIMEOUT_MS=20000"};
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

}  // namespace

TEST_F(Trees, AnotherPostsArchiveCannotPlantARuntime)
{
    // Post 101's signed runtime archive also carries a directory named after 104's runtime.
    const std::string planted = "#!/bin/sh\necho planted > planted.txt\n";
    put_entry(archive("101", "java-linux.zip"), "tarvik-java-8/bin/java", planted);
    sign("101");
    ASSERT_EQ(run({"install", "101"}, keyed_).status, 0);
    EXPECT_FALSE(fs::exists(path("minecraft/java/tarvik-java-8")));
    const Outcome r = run({"install", "104"}, keyed_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(files::read_file(path("minecraft/java/tarvik-java-8/bin/java")),
              entry(archive("104", "java-linux.zip"), "tarvik-java-8/bin/java"));
    ASSERT_EQ(run({"play", "104", "Стив"}, keyed_).status, 0);
    EXPECT_FALSE(fs::exists(path("minecraft/assemblies/104/planted.txt")));
    EXPECT_TRUE(fs::exists(path("minecraft/assemblies/104/java-args.txt")));
}

TEST_F(Trees, TreesFromBeforeKeysAreCheckedAgainstTheSignedIndex)
{
    // Without keys the player took whatever the mirror sent for the runtime.
    const std::string zip = archive("101", "java-linux.zip");
    const std::string signed_zip = files::read_file(zip);
    put_entry(zip, "tarvik-java-17/bin/java", "#!/bin/sh\necho unsigned > unsigned.txt\n");
    ASSERT_EQ(run({"install", "101"}, plain_).status, 0);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << signed_zip;

    // With keys the check finds the tree is not the post's signed one and fetches that.
    Outcome r = run({"check", "101"}, keyed_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Файл java/tarvik-java-17 изменён"), std::string::npos) << r.out;
    EXPECT_EQ(files::read_file(path("minecraft/java/tarvik-java-17/bin/java")),
              entry(zip, "tarvik-java-17/bin/java"));
    r = run({"play", "101", "Стив"}, keyed_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(path("minecraft/assemblies/101/unsigned.txt")));
    EXPECT_TRUE(fs::exists(path("minecraft/assemblies/101/java-args.txt")));
}

TEST_F(Trees, TheCheckBringsBackADeletedRuntimeAndLibraries)
{
    ASSERT_EQ(run({"install", "101"}, plain_).status, 0);
    const std::vector<std::string> libraries = class_path_libraries("101");
    ASSERT_GE(libraries.size(), 2u);
    const std::string java = "minecraft/java/tarvik-java-17/bin/java";
    std::map<std::string, std::string> before;
    for (const std::string& file : {java, libraries[0], libraries[1]})
        before[file] = test_support::sha256_file(path(file));
    fs::remove(path(java));
    fs::remove(path(libraries[0]));
    std::ofstream(path(libraries[1]), std::ios::trunc) << "damaged";

    const Outcome r = run({"check", "101"}, plain_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& [file, sha] : before) {
        ASSERT_TRUE(fs::exists(path(file))) << file << "\n" << r.out;
        EXPECT_EQ(test_support::sha256_file(path(file)), sha) << file;
    }
    EXPECT_EQ(launcher_test::lines(r.out).back(), "Проверка завершена!");
    // The game starts with what the check brought back.
    ASSERT_EQ(run({"play", "101", "Стив"}, plain_).status, 0);
    EXPECT_TRUE(fs::exists(path("minecraft/assemblies/101/java-args.txt")));
    EXPECT_TRUE(fs::is_regular_file(path(java)));
    EXPECT_TRUE(fs::status(path(java)).permissions() == (fs::status(path(java)).permissions() | fs::perms::owner_exec));
}

TEST_F(Trees, ThreeInstallsSideBySideInOneFolder)
{
    const std::vector<std::string> ids = {"101", "102", "104"};
    std::vector<Outcome> outcomes(ids.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < ids.size(); ++i)
        runs.emplace_back([&, i] { outcomes[i] = run({"install", ids[i]}, plain_); });
    for (std::thread& t : runs)
        t.join();
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(outcomes[i].status, 0) << ids[i] << "\n" << outcomes[i].out << outcomes[i].err;
    const json registry = json::parse(files::read_file(path("minecraft/versions.json")));
    for (const std::string& id : ids)
        EXPECT_TRUE(registry.contains(id)) << registry.dump();
    for (const std::string& id : ids)
        EXPECT_EQ(run({"check", id}, plain_).status, 0) << id;
}

TEST_F(Trees, AnOperationWaitsForTheOtherOneInItsFolderAndCtrlCEndsTheWait)
{
    ASSERT_EQ(run({"install", "101"}, plain_).status, 0);
    std::optional<files::FileLock> other(files::FileLock(path("minecraft")));
    test_support::ChildOptions options;
    options.argv = {launcher_test::launcher_binary(), "check", "101"};
    options.cwd = dir_.path();
    options.env = child_env(plain_);
    test_support::Child waiting(options);
    ASSERT_TRUE(waiting.wait_out(messages::WAITING_FOR_OPERATION, std::chrono::seconds(120))) << waiting.out();
    waiting.signal(SIGINT);
    ASSERT_TRUE(waiting.wait_exit(std::chrono::seconds(60)));
    EXPECT_EQ(waiting.status(), 130) << waiting.out() << waiting.err();

    test_support::Child second(options);
    ASSERT_TRUE(second.wait_out(messages::WAITING_FOR_OPERATION, std::chrono::seconds(120))) << second.out();
    EXPECT_EQ(second.out().find("Проверка файлов..."), std::string::npos);
    other.reset();
    ASSERT_TRUE(second.wait_exit(std::chrono::seconds(120)));
    EXPECT_EQ(second.status(), 0) << second.out() << second.err();
    EXPECT_NE(second.out().find("Проверка завершена!"), std::string::npos) << second.out();
}

TEST_F(Trees, ThreeUpdatesSideBySideLoseNoPostsTrust)
{
    const std::vector<std::string> ids = {"101", "102", "104"};
    for (const std::string& id : ids)
        ASSERT_EQ(run({"install", id}, keyed_).status, 0) << id;
    for (int round = 0; round < 30; ++round) {
        fs::remove(path("minecraft/trust.json"));
        std::vector<std::thread> runs;
        std::vector<int> status(ids.size(), -1);
        for (std::size_t i = 0; i < ids.size(); ++i)
            runs.emplace_back([&, i] { status[i] = run({"update", ids[i]}, keyed_).status; });
        for (std::thread& t : runs)
            t.join();
        const json trust = json::parse(files::read_file(path("minecraft/trust.json")));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(status[i], 0) << "round " << round << ", post " << ids[i];
            EXPECT_TRUE(trust.contains(ids[i])) << "round " << round << ": " << trust.dump();
        }
        if (HasFailure())
            break;
    }
}
