#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "minecraft/game.h"
#include "support/expect_error.h"
#include "support/platform.h"
#include "support/test_server.h"

using namespace test_support;
using minecraft::json;
namespace fs = std::filesystem;

namespace {

void write_text(const std::string& path, const std::string& text)
{
    const fs::path p = files::u8path(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Points the service client at server for the catalogue request.
void use_site(const TestServer& server)
{
    test_support::set_env("TARVIK_PRIMARY_ORIGIN", server.origin().c_str());
    test_support::set_env("TARVIK_MIRROR_ORIGIN", server.origin().c_str());
    test_support::set_env("TARVIK_API_KEY", "k0k1k2k3k4k5k6k7k8k9ab");
}

}  // namespace

// ---- catalogue -------------------------------------------------------------------------

TEST(Catalogue, InitMakesOnePostSearchAndKeepsTheAnswerAsItIs)
{
    TempWorkDir dir;
    const std::string answer =
        R"({"77": {"title": "Вторая", "extra": [1, 2]}, "12": {"title": "Первая"}, "5": {"title": "x", "n": null}})";
    TestServer server([&](const Request&) { return Reply::json(200, answer); });
    use_site(server);
    minecraft::init();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api");
    EXPECT_EQ(requests[0].body,
              R"({"api": "k0k1k2k3k4k5k6k7k8k9ab", "mode": "search_posts", "prompt": "\u0421\u0431\u043e\u0440\u043a\u0430", "post_mode": "dev"})");

    const json& versions = minecraft::getVersions();
    EXPECT_EQ(versions, json::parse(answer));
    EXPECT_EQ(versions.dump(), json::parse(answer).dump());  // order kept: 77, 12, 5
    EXPECT_EQ(&versions, &minecraft::getVersions());         // the catalogue itself

    const auto first = minecraft::getVersionList();
    const auto second = minecraft::getVersionList();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first, second);  // the same post objects ...
    EXPECT_EQ(first[0], &versions.at("77"));  // ... the catalogue's own, in its order
    EXPECT_EQ(first[1], &versions.at("12"));
    EXPECT_EQ(first[2], &versions.at("5"));
}

TEST(Catalogue, EmptyAnswerGivesEmptyListAndMap)
{
    TempWorkDir dir;
    TestServer server([](const Request&) { return Reply::json(200, "{}"); });
    use_site(server);
    minecraft::init();
    EXPECT_TRUE(minecraft::getVersionList().empty());
    EXPECT_TRUE(minecraft::getVersions().is_object());
    EXPECT_TRUE(minecraft::getVersions().empty());
}

TEST(Catalogue, FailedRequestFailsInitWithoutRetry)
{
    TempWorkDir dir;
    FastRetries fast;
    TestServer server([](const Request&) { return Reply::text(200, "<html>down</html>", "text/html"); });
    use_site(server);
    try {
        minecraft::init();
        FAIL() << "init succeeded on an HTML answer";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("catalogue"), std::string::npos) << e.what();
    }
    EXPECT_EQ(server.request_count(), 1u);

    server.stop();  // nobody listens any more
    EXPECT_THROW_MSG(minecraft::init(), std::exception, "cannot load the assembly catalogue");
}

TEST(Catalogue, ServiceErrorStatusWithJsonBodyIsStillTheCatalogue)
{
    TempWorkDir dir;
    TestServer server([](const Request&) { return Reply::json(500, R"({"code": 0})"); });
    use_site(server);
    minecraft::init();
    EXPECT_EQ(minecraft::getVersions(), json::parse(R"({"code": 0})"));
}

// ---- directories -----------------------------------------------------------------------

TEST(Directories, MakeDirsCreatesOneLevelEachInOrder)
{
    TempWorkDir dir;
    minecraft::make_dirs({"minecraft", "minecraft/versions"});
    EXPECT_TRUE(fs::is_directory("minecraft/versions"));
    minecraft::make_dirs({"minecraft", "minecraft/versions"});  // present already: nothing happens

    // A missing parent fails; the paths before it stay, the later ones are not attempted.
    EXPECT_THROW_MSG(minecraft::make_dirs({"first", "a/b", "last"}), std::runtime_error, "cannot create the directory a/b");
    EXPECT_TRUE(fs::is_directory("first"));
    EXPECT_FALSE(fs::exists("a"));
    EXPECT_FALSE(fs::exists("last"));

    write_text("file", "x");
    EXPECT_THROW_MSG(minecraft::make_dirs({"file"}), std::runtime_error, "cannot create the directory file");
}

TEST(Directories, MakeDirCreatesEveryMissingParent)
{
    TempWorkDir dir;
    minecraft::make_dir("a/b");
    EXPECT_TRUE(fs::is_directory("a/b"));
    minecraft::make_dir("a/b");
    write_text("f", "x");
    EXPECT_THROW_MSG(minecraft::make_dir("f"), std::runtime_error, "cannot create the directory f");
    EXPECT_THROW_MSG(minecraft::make_dir("f/g/h"), std::runtime_error, "cannot create the directory f/g/h");
}

// ---- registry --------------------------------------------------------------------------

TEST(Registry, WrittenAsOneAsciiLineWithEscapesAndOrderKept)
{
    TempWorkDir dir;
    fs::create_directory("minecraft");
    EXPECT_EQ(minecraft::read_registry(), json::object());  // missing file: empty registry

    json registry = minecraft::read_registry();
    registry["9"] = {{"title", "Мы \"тут\"\\/\t😀"}, {"version", "1.20.1"}, {"loader", "forge"}};
    registry["3"] = {{"title", "b"}, {"version", "1.12.2"}, {"loader", "fabric"}};
    minecraft::write_registry(registry);
    const std::string expected =
        R"({"9": {"title": "\u041c\u044b \"\u0442\u0443\u0442\"\\/\t\ud83d\ude00", "version": "1.20.1", "loader": "forge"}, )"
        R"("3": {"title": "b", "version": "1.12.2", "loader": "fabric"}})";
    EXPECT_EQ(files::read_file("minecraft/versions.json"), expected);

    // Read, replace the first member and add one: the first keeps its place, the new goes last.
    registry = minecraft::read_registry();
    registry["9"] = {{"title", "ы"}, {"version", "2"}, {"loader", "l"}};
    registry["10"] = {{"title", "n"}, {"version", "v"}, {"loader", "l"}};
    minecraft::write_registry(registry);
    EXPECT_EQ(files::read_file("minecraft/versions.json"),
              R"({"9": {"title": "\u044b", "version": "2", "loader": "l"}, )"
              R"("3": {"title": "b", "version": "1.12.2", "loader": "fabric"}, )"
              R"("10": {"title": "n", "version": "v", "loader": "l"}})");
    // Written by renaming a complete file: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator("minecraft"), fs::directory_iterator()), 1);
}

TEST(Registry, NotAnObjectOrNotJsonFailsToRead)
{
    TempWorkDir dir;
    for (const char* content : {"[1, 2]", "\"text\"", "{\"a\": ", ""}) {
        write_text("minecraft/versions.json", content);
        EXPECT_THROW_MSG(minecraft::read_registry(), std::exception, "minecraft/versions.json") << content;
    }
}

// ---- jar listing -----------------------------------------------------------------------

namespace {

// The names of a directory in the order the file system lists them.
std::vector<std::string> listed(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

}  // namespace

TEST(JarFiles, DepthFirstFilesBeforeSubdirectoriesInFileSystemOrder)
{
    TARVIK_POSIX_ONLY("symbolic links");
    TempWorkDir dir;
    write_text("mods/Mod.JAR", "12345");
    write_text("mods/b.jar", "");
    write_text("mods/c.Jar", "1");
    write_text("mods/mod.jar.disabled", "x");
    write_text("mods/readme.txt", "x");
    write_text("mods/lib.jar/inner.jar", "123");
    write_text("mods/sub/deep/z.jar", "12");
    write_text("mods/sub/y.jar", "1");
    write_text("elsewhere/hidden.jar", "1");
    fs::create_directory_symlink(fs::absolute("elsewhere"), "mods/linked.jar");
    fs::create_directory_symlink(fs::absolute("elsewhere"), "mods/linkdir");

    const json records = minecraft::find_jar_files("mods");

    // Expected order built from the file system's own listing order.
    std::vector<std::string> expected;
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
        std::vector<std::string> subdirs;
        for (const std::string& name : listed(d)) {
            const std::string path = d + "/" + name;
            if (fs::is_symlink(path))
                continue;
            if (fs::is_directory(path))
                subdirs.push_back(path);
            else if (name.size() >= 4 && (name.ends_with(".jar") || name.ends_with(".JAR") || name.ends_with(".Jar")))
                expected.push_back(path);
        }
        for (const std::string& s : subdirs)
            walk(s);
    };
    walk("mods");
    ASSERT_EQ(expected.size(), 6u);

    std::vector<std::string> paths;
    for (const json& r : records)
        paths.push_back(r.at("path").get<std::string>());
    EXPECT_EQ(paths, expected);

    for (const json& r : records) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : r.items())
            keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "size_bytes", "directory"}));
        const std::string path = r.at("path");
        EXPECT_EQ(path, r.at("directory").get<std::string>() + "/" + r.at("name").get<std::string>());
        EXPECT_EQ(r.at("size_bytes").get<std::uint64_t>(), fs::file_size(path));
    }
    const auto find = [&](const std::string& name) {
        for (const json& r : records)
            if (r.at("name") == name)
                return r;
        return json();
    };
    EXPECT_EQ(find("Mod.JAR"), json::parse(R"({"path": "mods/Mod.JAR", "name": "Mod.JAR", "size_bytes": 5, "directory": "mods"})"));
    EXPECT_EQ(find("z.jar").at("directory"), "mods/sub/deep");
    EXPECT_EQ(find("inner.jar").at("directory"), "mods/lib.jar");
    EXPECT_TRUE(find("lib.jar").is_null());
    EXPECT_TRUE(find("hidden.jar").is_null());
}

TEST(JarFiles, UnreadableSizeCostsOneLineAndTheRecord)
{
    TARVIK_POSIX_ONLY("symbolic links");
    TempWorkDir dir;
    write_text("m/good.jar", "1");
    fs::create_symlink("nowhere/gone.jar", "m/broken.jar");
    CaptureStdout out;
    const json records = minecraft::find_jar_files("m/");
    const std::string text = out.finish();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("path"), "m/good.jar");  // no second separator after "m/"
    EXPECT_EQ(records[0].at("directory"), "m/");
    EXPECT_EQ(text, "Ошибка доступа к файлу m/broken.jar: No such file or directory\n");
}

TEST(JarFiles, MissingOrUnlistableDirectoryAnswersEmptyAndSilently)
{
    TARVIK_POSIX_ONLY("mode bits");
    TempWorkDir dir;
    write_text("locked/sub/a.jar", "1");
    write_text("open/b.jar", "1");
    ::chmod("locked/sub", 0);
    CaptureStdout out;
    EXPECT_TRUE(minecraft::find_jar_files("does-not-exist").empty());
    EXPECT_TRUE(minecraft::find_jar_files("open/b.jar").empty());  // a file is no directory
    const bool root = test_support::running_as_root();
    const json locked = minecraft::find_jar_files("locked");
    const std::string text = out.finish();
    ::chmod("locked/sub", 0755);
    if (!root) {
        EXPECT_TRUE(locked.empty());
    }
    EXPECT_EQ(text, "");
}
