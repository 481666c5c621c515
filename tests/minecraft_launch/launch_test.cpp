#include "minecraft/launch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "minecraft/descriptor.h"
#include "process.h"
#include "support/expect_error.h"
#include "support/platform.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using minecraft::json;
using Strings = std::vector<std::string>;
using test_support::error_of;

namespace {

void write(const std::string& path, const std::string& content)
{
    const fs::path p = files::u8path(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string read(const std::string& path)
{
    std::ifstream in(files::u8path(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

json sample(const std::string& name)
{
    return json::parse(read(std::string(LAUNCH_TEST_DATA) + "/" + name));
}

json user_named(const std::string& name)
{
    return {{"data", {{"minecraft", {{"nickname", name}}}}}};
}

json path_map(const std::string& version)
{
    return {{"assets", "../../assets/"}, {"version", "../../versions/" + version + "/version"}};
}

// Name-based UUIDs of "OfflinePlayer:" + nickname, computed with the JDK's
// java.util.UUID.nameUUIDFromBytes.
constexpr const char* STEVE_UUID = "5627dd98-e6be-3c21-b8a8-e92344183641";
constexpr const char* ALEX_UUID = "36532b5e-c442-3dbb-a24c-c7e55d0f979a";

// A small valid descriptor that tests change one member at a time.
json small_descriptor()
{
    return json::parse(R"({
        "id": "1.0", "type": "release", "assetIndex": {"id": "5"},
        "mainClass": "Main",
        "javaVersion": {"tarvik": {"name": "jre"}},
        "libraries": [{"downloads": {"artifact": {"path": "a.jar"}}, "rules": [{"action": "allow", "os": {}}]}],
        "arguments": {"jvm": [{"rules": [{"action": "allow", "os": {"arch": "x86_64"}}], "value": "-Dx"}],
                      "game": []}
    })");
}

void install_descriptor(const std::string& version, const json& descriptor)
{
    write("minecraft/versions/" + version + "/version.json", descriptor.dump(2));
}

// Every library file of the sample but guava, which stays missing.
void install_sample_libraries(const json& descriptor)
{
    for (const json& library : descriptor["libraries"]) {
        const std::string path = library["downloads"]["artifact"]["path"];
        if (path.find("guava") == std::string::npos)
            write("minecraft/libs/" + path, "jar:" + path);
    }
}

// Compares element for element, naming the first that differs.
void expect_command(const Strings& expected, const Strings& actual)
{
    ASSERT_EQ(expected.size(), actual.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], actual[i]) << "element " << i;
}

std::string find_on_path(const std::string& program)
{
#ifdef _WIN32
    (void)program;
    return {};  // the Java round trip below runs where a JDK is on PATH: not under Wine
#else
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
#endif
}

Strings lines_of(const std::string& text)
{
    Strings lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Rule weighing: libraries against "x86", JVM arguments against "x86_64".

struct WeighCase {
    const char* rules;
    const char* osname;
    bool library_kept;
    bool jvm_kept;
};

TEST(LaunchRules, WeighingOfLibrariesAndJvmArguments)
{
    const WeighCase cases[] = {
        // An allow rule without "arch" counts as "x86": keeps a library, drops an argument.
        {R"([{"action": "allow", "os": {"name": "windows"}}])", "windows", true, false},
        {R"([{"action": "allow", "os": {"name": "windows"}}])", "linux", false, false},
        {R"([{"action": "allow", "os": {"name": "linux"}}])", "linux", true, false},
        {R"([{"action": "allow", "os": {"name": "windows", "arch": "x86_64"}}])", "windows", false, true},
        {R"([{"action": "allow", "os": {"name": "linux", "arch": "x86_64"}}])", "linux", false, true},
        {R"([{"action": "allow", "os": {"name": "linux", "arch": "x86_64"}}])", "windows", false, false},
        {R"([{"action": "allow", "os": {}}])", "windows", true, false},
        {R"([{"action": "allow", "os": {"arch": "x86_64"}}])", "linux", false, true},
        // A disallowing rule with neither "name" nor "arch" clears nothing.
        {R"([{"action": "disallow", "os": {}}])", "windows", true, true},
        {R"([{"action": "disallow", "os": {}}])", "linux", true, true},
        {R"([{"action": "disallow", "os": {"name": "windows"}}])", "windows", false, false},
        {R"([{"action": "disallow", "os": {"name": "windows"}}])", "linux", true, true},
        {R"([{"action": "disallow", "os": {"arch": "x86"}}])", "linux", false, true},
        {R"([{"action": "disallow", "os": {"arch": "x86_64"}}])", "windows", true, false},
        // Any action but "allow" disallows.
        {R"([{"action": "deny", "os": {"name": "linux"}}])", "linux", false, false},
        {R"([{"action": "Allow", "os": {"name": "linux"}}])", "linux", false, false},
        {R"([])", "windows", true, true},
        // Two passing allow rules: the library is added once.
        {R"([{"action": "allow", "os": {"name": "windows"}}, {"action": "allow", "os": {}}])", "windows", true,
         false},
        {R"([{"action": "allow", "os": {"arch": "x86_64"}}, {"action": "allow", "os": {"name": "linux", "arch": "x86_64"}}])",
         "linux", false, true},
        // A later disallowing rule that matches clears what an allow rule let through.
        {R"([{"action": "allow", "os": {"name": "windows"}}, {"action": "disallow", "os": {"name": "windows"}}])",
         "windows", false, false},
        // Once cleared, a later passing rule does not set the flag again.
        {R"([{"action": "allow", "os": {"name": "linux"}}, {"action": "allow", "os": {"name": "windows"}}])",
         "windows", false, false},
        {R"([{"action": "allow", "os": {"name": "linux", "arch": "x86_64"}}, {"action": "allow", "os": {"arch": "x86_64"}}])",
         "windows", false, false},
        // A rule without "os" is weighed as one with an empty "os": the pre-1.13 form
        // "allow everywhere, but not on osx" keeps a library and, lacking "arch", drops an argument.
        {R"([{"action": "allow"}])", "linux", true, false},
        {R"([{"action": "disallow"}])", "windows", true, true},
        {R"([{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}])", "linux", true, false},
        {R"([{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}])", "windows", true, false},
        {R"([{"action": "allow"}, {"action": "disallow", "os": {"name": "linux"}}])", "linux", false, false},
        // Features count for game arguments only; elsewhere such a rule is judged by "os" alone.
        {R"([{"action": "allow", "features": {"is_demo_user": true}}])", "linux", true, false},
        {R"([{"action": "disallow", "features": {"is_demo_user": true}}])", "linux", true, true},
    };
    test_support::TempWorkDir dir;
    write("minecraft/libs/a/b.jar", "jar");
    for (const WeighCase& c : cases) {
        SCOPED_TRACE(std::string(c.osname) + " " + c.rules);
        json descriptor = small_descriptor();
        descriptor["libraries"] = json::array({{{"downloads", {{"artifact", {{"path", "a/b.jar"}}}}}}});
        descriptor["libraries"][0]["rules"] = json::parse(c.rules);
        descriptor["arguments"]["jvm"] = json::array({{{"rules", json::parse(c.rules)}, {"value", "-Dprobe"}}});

        const Strings libs = minecraft::get_libraries("L", descriptor, "", c.osname);
        EXPECT_EQ(c.library_kept ? Strings{"L/a/b.jar"} : Strings{}, libs);

        const Strings args = minecraft::get_args(path_map("v"), descriptor, "u", {}, c.osname);
        const Strings expected_tail = {"-Xmx4096m", "Main"};
        Strings expected = c.jvm_kept ? Strings{"-Dprobe"} : Strings{};
        expected.insert(expected.end(), expected_tail.begin(), expected_tail.end());
        EXPECT_EQ(expected, args);
    }
}

TEST(LaunchLibraries, PresentFilesInOrderEachOnceThenVersionJar)
{
    test_support::TempWorkDir dir;
    write("minecraft/libs/x/one.jar", "1");
    write("minecraft/libs/x/two.jar", "2");
    const json descriptor = json::parse(R"({"libraries": [
        {"downloads": {"artifact": {"path": "x/two.jar"}}},
        {"downloads": {"artifact": {"path": "x/missing.jar"}}},
        {"downloads": {"artifact": {"path": "x/one.jar"}}},
        {"downloads": {"artifact": {"path": "x/two.jar"}}, "rules": []}
    ]})");
    EXPECT_EQ((Strings{"../../libs/x/two.jar", "../../libs/x/one.jar", "V.jar"}),
              minecraft::get_libraries("../../libs", descriptor, "V.jar", "linux"));
    EXPECT_EQ((Strings{"p/x/two.jar", "p/x/one.jar"}), minecraft::get_libraries("p", descriptor, "", "windows"));
    EXPECT_EQ((Strings{"p/x/two.jar", "p/x/one.jar"}), minecraft::get_libraries("p", descriptor));
}

TEST(LaunchLibraries, KeyedByNameTheChildsLibraryReplacesTheParentsAndARepeatKeepsItsFirstPlace)
{
    test_support::TempWorkDir dir;
    install_descriptor("base", json::parse(R"({
        "id": "base", "mainClass": "M", "javaVersion": {"tarvik": {"name": "jre"}}, "minecraftArguments": "",
        "libraries": [
            {"name": "com.google.code.gson:gson:2.10"},
            {"name": "com.mojang:text2speech:1.10.3"},
            {"name": "com.mojang:text2speech:1.10.3", "natives": {"linux": "natives-linux"},
             "downloads": {"artifact": {"path": "com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar"},
                           "classifiers": {"natives-linux": {"path": "t2s-natives-linux.jar"}}}},
            {"name": "org.lwjgl:lwjgl:3.3.1"},
            {"name": "org.lwjgl:lwjgl:3.3.1:natives-linux"},
            {"downloads": {"artifact": {"path": "plain/no-name.jar"}}},
            {"name": "org.lwjgl:lwjgl:3.2.2", "rules": [{"action": "allow", "os": {"name": "osx"}}]},
            {"downloads": {"artifact": {"path": "plain/no-name.jar"}}}
        ]})"));
    install_descriptor("child", json::parse(R"({"id": "child", "inheritsFrom": "base",
        "libraries": [{"name": "com.google.code.gson:gson:2.10.1"}, {"name": "org.example:loader:1.0"}]})"));
    for (const char* path :
         {"com/google/code/gson/gson/2.10/gson-2.10.jar", "com/google/code/gson/gson/2.10.1/gson-2.10.1.jar",
          "com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar", "t2s-natives-linux.jar",
          "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
          "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2.jar", "plain/no-name.jar", "org/example/loader/1.0/loader-1.0.jar"})
        write(std::string("minecraft/libs/") + path, "jar");
    const Strings base_path = {"../../libs/com/google/code/gson/gson/2.10/gson-2.10.jar",
                               "../../libs/com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar",
                               "../../libs/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                               "../../libs/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                               "../../libs/plain/no-name.jar", "V.jar"};
    EXPECT_EQ(base_path, minecraft::get_libraries("../../libs", minecraft::read_descriptor("base"), "V.jar", "linux"));
    // The child's newer gson takes the place of the parent's 2.10, which is gone.
    Strings child_path = {"../../libs/com/google/code/gson/gson/2.10.1/gson-2.10.1.jar",
                          "../../libs/org/example/loader/1.0/loader-1.0.jar"};
    child_path.insert(child_path.end(), base_path.begin() + 1, base_path.end());
    EXPECT_EQ(child_path, minecraft::get_libraries("../../libs", minecraft::read_descriptor("child"), "V.jar", "linux"));

    struct KeyCase {
        const char* library;
        const char* key;
    } keys[] = {
        {R"({"name": "a.b:c:1.0"})", "a.b:c"},
        {R"({"name": "a.b:c:1.0:natives-linux"})", "a.b:c:natives-linux"},
        {R"({"name": "a.b:c:1.0@zip"})", "a.b:c"},
        {R"({"name": "a.b:c:1.0", "natives": {"linux": "natives-linux"}})", "natives a.b:c"},
        {R"({"downloads": {"artifact": {"path": "p/q.jar"}}})", "p/q.jar"},
        {R"({"name": "broken", "downloads": {"artifact": {"path": "p/q.jar"}}})", "p/q.jar"},
    };
    for (const KeyCase& c : keys)
        EXPECT_EQ(std::optional<std::string>(c.key), minecraft::library_key(json::parse(c.library))) << c.library;
    EXPECT_EQ(std::nullopt, minecraft::library_key(json::parse(R"({"name": "broken"})")));
}

// ---------------------------------------------------------------------------------------
// The whole command for a modern descriptor.

TEST(LaunchCommand, ModernDescriptorOnBothPlatforms)
{
    test_support::TempWorkDir dir;
    const json descriptor = sample("modern.json");
    install_descriptor("1.20.1-tarvik", descriptor);
    install_sample_libraries(descriptor);
    const std::string cwd = fs::current_path().string();
    const std::string lwjgl = "../../libs/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1";
    const std::string module_path =
        "../../libs/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar{sep}../../libs/cpw/mods/"
        "securejarhandler/2.1.10/securejarhandler-2.1.10.jar";

    struct Platform {
        const char* osname;
        std::string program;
        Strings platform_jvm;
        std::string classpath;
        std::string separator;
    };
    const Platform platforms[] = {
        {"linux", cwd + "/minecraft/java/jre-17/bin/java", {},
         "../../libs/com/mojang/logging/1.1.1/logging-1.1.1.jar:" + lwjgl + ".jar:" + lwjgl +
             "-natives-linux.jar:../../versions/1.20.1-tarvik/version.jar",
         ":"},
        {"windows", cwd + "/minecraft/java/jre-17/bin/javaw.exe", {"-Dos.name=Windows 10", "-Dos.version=10.0"},
         "../../libs/com/mojang/logging/1.1.1/logging-1.1.1.jar;" + lwjgl + ".jar;" + lwjgl +
             "-natives-windows.jar;" + lwjgl + "-natives-windows-x86.jar;../../versions/1.20.1-tarvik/version.jar",
         ";"},
    };
    for (const Platform& p : platforms) {
        SCOPED_TRACE(p.osname);
        std::string modules = module_path;
        modules.replace(modules.find("{sep}"), 5, p.separator);
        Strings expected = {p.program};
        expected.insert(expected.end(), p.platform_jvm.begin(), p.platform_jvm.end());
        const Strings rest = {
            "-Djava.library.path=natives",
            "-Djna.tmpdir=natives",
            "-Dorg.lwjgl.system.SharedLibraryExtractPath=natives",
            "-Dio.netty.native.workdir=natives",
            "-Dminecraft.launcher.brand=didevererirozi",
            "-Dminecraft.launcher.version=42",
            "-cp",
            p.classpath,
            "-DignoreList=bootstraplauncher,securejarhandler,../../versions/1.20.1-tarvik/version.jar",
            "-DlibraryDirectory=../../libs",
            "-p",
            modules,
            "-Xmx4096m",
            "net.minecraft.client.main.Main",
            "--username", "Steve",
            "--version", "1.20.1",
            "--gameDir", ".",
            "--assetsDir", "../../assets/",
            "--assetIndex", "5",
            "--uuid", STEVE_UUID,
            "--accessToken", "",
            "--clientId", "",
            "--xuid", "",
            "--userType", "msa",
            "--versionType", "release",
        };
        expected.insert(expected.end(), rest.begin(), rest.end());
        const Strings command =
            minecraft::get_start_command("1.20.1-tarvik", json::object(), user_named("Steve"), "fabric", p.osname);
        expect_command(expected, command);
        EXPECT_TRUE(fs::path(command[0]).is_absolute());
    }
    // The platform name defaults to the build's own.
    const Strings native = minecraft::get_start_command("1.20.1-tarvik", json(), user_named("Steve"), "fabric");
    EXPECT_EQ(platform::current.os == "windows" ? platforms[1].program : platforms[0].program, native[0]);
}

TEST(LaunchCommand, OnlyForgeLeavesOutTheVersionJar)
{
    test_support::TempWorkDir dir;
    const json descriptor = sample("modern.json");
    // A Cyrillic version name reaches the file system intact.
    const std::string version = "Сборка 1";
    install_descriptor(version, descriptor);
    install_sample_libraries(descriptor);
    const std::string last_library = "../../libs/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar";
    const struct {
        const char* loader;
        std::string last_entry;
    } cases[] = {
        {"forge", last_library},
        {"", "../../versions/Сборка 1/version.jar"},
        {"fabric", "../../versions/Сборка 1/version.jar"},
        {"Forge", "../../versions/Сборка 1/version.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loader);
        const Strings command = minecraft::get_start_command(version, json::object(), user_named("u"), c.loader, "linux");
        const auto cp = std::find(command.begin(), command.end(), "-cp");
        ASSERT_NE(cp, command.end());
        const std::string classpath = *(cp + 1);
        EXPECT_EQ(c.last_entry, classpath.substr(classpath.rfind(':') + 1));
    }
}

// A descriptor of the pre-1.13 form: one text of game arguments, rules without "os",
// natives-only libraries, artifacts named by URL or by Maven coordinates alone.
json legacy_descriptor()
{
    return json::parse(R"({
        "id": "1.12.2", "type": "release", "assets": "1.12", "assetIndex": {"id": "1.12"},
        "mainClass": "net.minecraft.client.main.Main",
        "javaVersion": {"tarvik": {"name": "jre-8"}},
        "minecraftArguments": "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} --userType ${user_type}  --versionType ${version_type}",
        "libraries": [
            {"name": "com.mojang:patchy:1.3.9",
             "downloads": {"artifact": {"path": "com/mojang/patchy/1.3.9/patchy-1.3.9.jar", "url": "https://h/patchy.jar"}}},
            {"name": "org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
             "downloads": {"artifact": {"url": "https://h/lwjgl.jar"}},
             "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
            {"name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209",
             "downloads": {"classifiers": {
                "natives-linux": {"path": "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"},
                "natives-windows": {"path": "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar"}}},
             "natives": {"linux": "natives-linux", "windows": "natives-windows"},
             "extract": {"exclude": ["META-INF/"]},
             "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
            {"name": "net.java.jinput:jinput:2.0.5"},
            {"name": "ca.weblite:java-objc-bridge:1.0.0", "rules": [{"action": "allow", "os": {"name": "osx"}}]}
        ]
    })");
}

TEST(LaunchCommand, LegacyDescriptorWithMinecraftArguments)
{
    test_support::TempWorkDir dir;
    install_descriptor("1.12.2", legacy_descriptor());
    for (const char* path : {"com/mojang/patchy/1.3.9/patchy-1.3.9.jar",
                             "org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar",
                             "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                             "net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar",
                             "ca/weblite/java-objc-bridge/1.0.0/java-objc-bridge-1.0.0.jar"})
        write(std::string("minecraft/libs/") + path, "jar");
    const std::string cwd = fs::current_path().string();
    const std::string libs = "../../libs/com/mojang/patchy/1.3.9/patchy-1.3.9.jar{sep}"
                             "../../libs/org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar{sep}"
                             "../../libs/net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar{sep}"
                             "../../versions/1.12.2/version.jar";
    for (const char* osname : {"linux", "windows"}) {
        SCOPED_TRACE(osname);
        const std::string separator = std::string(osname) == "windows" ? ";" : ":";
        std::string classpath = libs;
        for (std::size_t at; (at = classpath.find("{sep}")) != std::string::npos;)
            classpath.replace(at, 5, separator);
        expect_command(
            {cwd + "/minecraft/java/jre-8/bin/" + (std::string(osname) == "windows" ? "javaw.exe" : "java"),
             "-Djava.library.path=natives", "-cp", classpath, "-Xmx4096m", "net.minecraft.client.main.Main",
             "--username", "Steve", "--version", "1.12.2", "--gameDir", ".", "--assetsDir", "../../assets/",
             "--assetIndex", "1.12", "--uuid", STEVE_UUID, "--accessToken", "", "--userType", "msa", "--versionType",
             "release"},
            minecraft::get_start_command("1.12.2", json::object(), user_named("Steve"), "vanilla", osname));
    }

    // The older placeholders, and those no version knows, in one text.
    json old = legacy_descriptor();
    old["minecraftArguments"] = "${auth_player_name} ${auth_session} --userProperties ${user_properties} "
                                "--assetsDir ${game_assets} --uuid ${auth_uuid} ${unknown} --x=${auth_player_name}";
    EXPECT_EQ((Strings{"-Djava.library.path=natives", "-cp", "", "-Xmx4096m", "net.minecraft.client.main.Main", "Alex",
                       "", "--userProperties", "{}", "--assetsDir", "../../assets/", "--uuid", ALEX_UUID, "${unknown}",
                       "--x=${auth_player_name}"}),
              minecraft::get_args(path_map("1.7.10"), old, "Alex", {}, "linux"));
    // "arguments" wins over "minecraftArguments" when a descriptor has both.
    old["arguments"] = {{"jvm", json::array({"-Dmodern"})}, {"game", json::array({"--modern"})}};
    EXPECT_EQ((Strings{"-Dmodern", "-Xmx4096m", "net.minecraft.client.main.Main", "--modern"}),
              minecraft::get_args(path_map("1.7.10"), old, "Alex", {}, "linux"));
}

TEST(LaunchCommand, InheritingProfilesAndTheLaunchwrapper)
{
    test_support::TempWorkDir dir;
    install_descriptor("1.12.2", legacy_descriptor());
    install_descriptor("1.12.2-forge", json::parse(R"({
        "id": "1.12.2-forge-14.23.5.2859", "inheritsFrom": "1.12.2", "type": "release",
        "mainClass": "net.minecraft.launchwrapper.Launch",
        "minecraftArguments": "--username ${auth_player_name} --uuid ${auth_uuid} --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",
        "libraries": [
            {"name": "net.minecraftforge:forge:1.12.2-14.23.5.2859", "downloads": {"artifact": {"path": "net/minecraftforge/forge/1.12.2-14.23.5.2859/forge-1.12.2-14.23.5.2859.jar"}}},
            {"name": "net.minecraft:launchwrapper:1.12"},
            {"name": "com.mojang:patchy:1.3.9"}
        ]
    })"));
    for (const char* path : {"net/minecraftforge/forge/1.12.2-14.23.5.2859/forge-1.12.2-14.23.5.2859.jar",
                             "net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar",
                             "com/mojang/patchy/1.3.9/patchy-1.3.9.jar",
                             "net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar"})
        write(std::string("minecraft/libs/") + path, "jar");
    // Loader "forge", but a tweaker-based one: the game jar stays on the class path.
    const Strings command = minecraft::get_start_command("1.12.2-forge", json::object(), user_named("Steve"), "forge", "linux");
    expect_command(
        {fs::current_path().string() + "/minecraft/java/jre-8/bin/java", "-Djava.library.path=natives", "-cp",
         "../../libs/net/minecraftforge/forge/1.12.2-14.23.5.2859/forge-1.12.2-14.23.5.2859.jar:"
         "../../libs/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar:"
         "../../libs/com/mojang/patchy/1.3.9/patchy-1.3.9.jar:"
         "../../libs/net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar:"
         "../../versions/1.12.2-forge/version.jar",
         "-Xmx4096m", "net.minecraft.launchwrapper.Launch", "--username", "Steve", "--uuid", STEVE_UUID, "--tweakClass",
         "net.minecraftforge.fml.common.launcher.FMLTweaker"},
        command);

    // A Fabric profile over a modern version: the parent's libraries and arguments follow
    // the child's; without the parent there is no command.
    const json modern = sample("modern.json");
    install_descriptor("1.20.1", modern);
    install_descriptor("fabric", json::parse(R"({"id": "fabric-loader-0.14.22-1.20.1", "inheritsFrom": "1.20.1",
        "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
        "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
        "libraries": [{"name": "net.fabricmc:fabric-loader:0.14.22", "url": "https://maven.fabricmc.net/"}]})"));
    install_sample_libraries(modern);
    write("minecraft/libs/net/fabricmc/fabric-loader/0.14.22/fabric-loader-0.14.22.jar", "jar");
    const Strings fabric = minecraft::get_start_command("fabric", json::object(), user_named("Steve"), "fabric", "linux");
    const auto cp = std::find(fabric.begin(), fabric.end(), "-cp");
    ASSERT_NE(cp, fabric.end());
    EXPECT_EQ(0u, (cp + 1)->find("../../libs/net/fabricmc/fabric-loader/0.14.22/fabric-loader-0.14.22.jar:"
                                 "../../libs/com/mojang/logging/1.1.1/logging-1.1.1.jar:"))
        << *(cp + 1);
    const auto main_class = std::find(fabric.begin(), fabric.end(), "net.fabricmc.loader.impl.launch.knot.KnotClient");
    ASSERT_NE(main_class, fabric.end());
    EXPECT_EQ("-DFabricMcEmu= net.minecraft.client.main.Main ", *(main_class - 2));
    EXPECT_EQ((Strings{"--username", "Steve", "--version", "fabric-loader-0.14.22-1.20.1"}),
              Strings(main_class + 1, main_class + 5));
    fs::remove("minecraft/versions/1.20.1/version.json");
    EXPECT_NE(std::string::npos,
              error_of([] { minecraft::get_start_command("fabric", json::object(), user_named("u"), "", "linux"); })
                  .find("inherits from 1.20.1, whose descriptor minecraft/versions/1.20.1/version.json is missing"));
}

TEST(LaunchArgs, SubstitutionsAndWholeElementPlaceholders)
{
    test_support::TempWorkDir dir;
    json descriptor = small_descriptor();
    descriptor["arguments"]["jvm"] = json::parse(R"([
        "-cp", "${classpath}",
        "${version_name}|${classpath_separator}|${library_directory}|${natives_directory}${natives_directory}",
        "${launcher_name}/${launcher_version}/${unknown}"
    ])");
    descriptor["arguments"]["game"] = json::parse(R"([
        "${auth_player_name}", "Hello ${auth_player_name}", "--uuid", "${auth_uuid}", "--uuid", "${auth_uuid}",
        "${auth_access_token}", "${version_name}", "${version_type}", "${assets_root}", "${assets_index_name}",
        "${game_directory}", "${user_type}", "${resolution_width}", "--version=${version_name}"
    ])");
    const Strings args = minecraft::get_args(path_map("My Pack"), descriptor, "Alex", {}, "linux");
    expect_command(
        {"-cp", "", "../../versions/My Pack/version|:|../../libs|nativesnatives", "didevererirozi/42/${unknown}",
         "-Xmx4096m", "Main", "Alex", "Hello ${auth_player_name}", "--uuid", ALEX_UUID, "--uuid", ALEX_UUID, "",
         "1.0", "release", "../../assets/", "5", ".", "msa", "${resolution_width}", "--version=${version_name}"},
        args);

    // The same identity on every call.
    EXPECT_EQ(args, minecraft::get_args(path_map("My Pack"), descriptor, "Alex", {}, "linux"));

    // The class path text: entries joined by the platform's separator.
    descriptor["arguments"]["jvm"] = json::array({"${classpath}", "${classpath_separator}"});
    descriptor["arguments"]["game"] = json::array();
    EXPECT_EQ((Strings{"a;b/c.jar;d", ";", "-Xmx4096m", "Main"}),
              minecraft::get_args(path_map("v"), descriptor, "u", {"a", "b/c.jar", "d"}, "windows"));
    EXPECT_EQ((Strings{"a:b/c.jar:d", ":", "-Xmx4096m", "Main"}),
              minecraft::get_args(path_map("v"), descriptor, "u", {"a", "b/c.jar", "d"}, "linux"));
    // Each replacement works on what the previous one left.
    EXPECT_EQ((Strings{"../../libs/x.jar", ":", "-Xmx4096m", "Main"}),
              minecraft::get_args(path_map("v"), descriptor, "u", {"${library_directory}/x.jar"}, "linux"));
}

TEST(LaunchArgs, HeapArgumentFromConfig)
{
    test_support::TempWorkDir dir;
    json descriptor = small_descriptor();
    descriptor["arguments"]["jvm"] = json::array();
    const auto heap = [&] { return minecraft::get_args(path_map("v"), descriptor, "u", {}, "linux").at(0); };
    EXPECT_EQ("-Xmx4096m", heap());

    const struct {
        const char* config;
        const char* result;
    } cases[] = {
        {R"({"ram": 2048})", "-Xmx2048m"},
        {R"({"ram": "2048"})", "-Xmx2048m"},
        {R"({"other": 1, "ram": 512})", "-Xmx512m"},
        {R"({"ram": "3G"})", "-Xmx3Gm"},
        {"not json", "config.json: not a JSON document"},
        {R"({"memory": 2048})", "config.json: missing \"ram\""},
        {R"({"ram": true})", "config.json: \"ram\" is not a number or a text"},
        {R"([2048])", "config.json: the document is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        write("config.json", c.config);
        const std::string result = std::string(c.result).rfind("-Xmx", 0) == 0 ? heap() : error_of(heap);
        EXPECT_NE(std::string::npos, result.find(c.result)) << result;
    }
}

// ---------------------------------------------------------------------------------------
// The player's identity: what Java's UUID.nameUUIDFromBytes and offline-mode servers give.

TEST(LaunchIdentity, NameBasedUuidOfTheNickname)
{
    const struct {
        std::string nickname;
        const char* uuid;
    } cases[] = {
        {"Steve", STEVE_UUID},
        {"Alex", ALEX_UUID},
        {"Notch", "b50ad385-829d-3141-a216-7e7d7539ba7f"},
        {"", "fc5bc365-aedf-30a8-8b89-04e462e29bde"},
        {"Игрок", "770c6db4-4435-39fa-8907-9b7f4fb309b1"},
        {"a b", "b0a035fd-c7d0-387f-bcae-ee04bc1df1b0"},
        {std::string(300, 'x'), "04d77d6f-810d-3ebc-b82f-4ef0fe17a4d0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nickname);
        EXPECT_EQ(c.uuid, minecraft::offline_uuid(c.nickname));
    }
}

// ---------------------------------------------------------------------------------------
// Argument maps the simple form does not cover.

TEST(LaunchArgs, GameArgumentMapsAndSequenceValues)
{
    test_support::TempWorkDir dir;
    json descriptor = small_descriptor();
    descriptor["arguments"]["jvm"] = json::parse(R"([
        {"value": ["-Dlibs=${library_directory}", "-Dnatives=${natives_directory}"]},
        {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]}
    ])");
    descriptor["arguments"]["game"] = json::parse(R"([
        {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
        {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
         "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
        {"rules": [{"action": "allow", "features": {"is_demo_user": false}}], "value": "--full"},
        {"rules": [{"action": "disallow", "features": {"is_demo_user": true}}], "value": "--not-demo"},
        {"rules": [{"action": "allow", "features": {"has_custom_resolution": true, "is_demo_user": true}}],
         "value": "--sized-demo"},
        {"value": ["--name", "${auth_player_name}", "--uuid", "${auth_uuid}"]},
        {"rules": [{"action": "allow", "os": {"name": "windows", "arch": "x86_64"}}], "value": "--win64"},
        "--last"
    ])");
    const struct {
        const char* osname;
        minecraft::LaunchOptions options;
        Strings expected;
    } cases[] = {
        {"linux",
         {},
         {"-Dlibs=../../libs", "-Dnatives=natives", "-Xmx4096m", "Main", "--full", "--not-demo", "--name", "Alex",
          "--uuid", ALEX_UUID, "--last"}},
        {"windows",
         {},
         {"-Dlibs=../../libs", "-Dnatives=natives", "-Xmx4096m", "Main", "--full", "--not-demo", "--name", "Alex",
          "--uuid", ALEX_UUID, "--win64", "--last"}},
        // The player's window size turns on that one feature; further JVM arguments follow the heap.
        {"linux",
         {"", {"-Xss1m", "-Dname=a b"}, 800, 600},
         {"-Dlibs=../../libs", "-Dnatives=natives", "-Xmx4096m", "-Xss1m", "-Dname=a b", "Main", "--width", "800",
          "--height", "600", "--full", "--not-demo", "--name", "Alex", "--uuid", ALEX_UUID, "--last"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osname);
        expect_command(c.expected, minecraft::get_args(path_map("v"), descriptor, "Alex", {}, c.osname, c.options));
    }
}

// ---------------------------------------------------------------------------------------
// Failures: the error names what is missing, and no command comes back.

TEST(LaunchErrors, MissingOrMalformedMembersAreNamed)
{
    const struct {
        const char* what;
        std::function<void(json&)> change;
        const char* message;
    } cases[] = {
        {"mainClass", [](json& d) { d.erase("mainClass"); }, "version descriptor: missing \"mainClass\""},
        {"mainClass type", [](json& d) { d["mainClass"] = 5; }, "version descriptor: \"mainClass\" is not a text"},
        {"jvm", [](json& d) { d["arguments"].erase("jvm"); }, "version descriptor: missing \"arguments\" → \"jvm\""},
        {"game", [](json& d) { d["arguments"].erase("game"); },
         "version descriptor: missing \"arguments\" → \"game\""},
        {"arguments", [](json& d) { d.erase("arguments"); }, "version descriptor: missing \"arguments\""},
        {"libraries", [](json& d) { d.erase("libraries"); }, "version descriptor: missing \"libraries\""},
        {"runtime", [](json& d) { d["javaVersion"]["tarvik"].erase("name"); },
         "version descriptor: missing \"javaVersion\" → \"tarvik\" → \"name\""},
        {"artifact path", [](json& d) { d["libraries"][0]["downloads"]["artifact"].erase("path"); },
         "version descriptor: missing \"libraries\"[0] → \"name\""},
        {"Maven name", [](json& d) { d["libraries"][0] = json::parse(R"({"name": "a:b"})"); },
         "version descriptor: \"libraries\"[0] → \"name\" is not Maven coordinates"},
        {"Maven path outside", [](json& d) { d["libraries"][0] = json::parse(R"({"name": "a:..:../../../x"})"); },
         "Недопустимый путь: a/../../../../x/..-../../../x.jar"},
        {"minecraftArguments type", [](json& d) { d.erase("arguments"); d["minecraftArguments"] = 1; },
         "version descriptor: \"minecraftArguments\" is not a text"},
        {"downloads type", [](json& d) { d["libraries"][0]["downloads"] = "x"; },
         "version descriptor: \"libraries\"[0] → \"downloads\" is not an object"},
        {"rule action", [](json& d) { d["libraries"][0]["rules"][0].erase("action"); },
         "version descriptor: missing \"libraries\"[0] → \"rules\"[0] → \"action\""},
        {"jvm value", [](json& d) { d["arguments"]["jvm"][0].erase("value"); },
         "version descriptor: missing \"arguments\" → \"jvm\"[0] → \"value\""},
        {"jvm element type", [](json& d) { d["arguments"]["jvm"].push_back(7); },
         "version descriptor: \"arguments\" → \"jvm\"[1] is not a text or a map"},
        {"jvm sequence value", [](json& d) { d["arguments"]["jvm"][0]["value"] = json::array({"-Da", 1}); },
         "version descriptor: \"arguments\" → \"jvm\"[0] → \"value\"[1] is not a text"},
        {"id", [](json& d) { d.erase("id"); d["arguments"]["game"].push_back("${version_name}"); },
         "version descriptor: missing \"id\""},
        {"type", [](json& d) { d.erase("type"); d["arguments"]["game"].push_back("${version_type}"); },
         "version descriptor: missing \"type\""},
        {"asset index", [](json& d) { d["assetIndex"].erase("id"); d["arguments"]["game"].push_back("${assets_index_name}"); },
         "version descriptor: missing \"assetIndex\" → \"id\""},
        {"artifact outside", [](json& d) { d["libraries"][0]["downloads"]["artifact"]["path"] = "../../../etc/passwd"; },
         "Недопустимый путь: ../../../etc/passwd"},
        {"runtime outside", [](json& d) { d["javaVersion"]["tarvik"]["name"] = "../../../tmp/evil"; },
         "Недопустимый путь: ../../../tmp/evil"},
    };
    test_support::TempWorkDir dir;
    write("minecraft/libs/a.jar", "jar");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json descriptor = small_descriptor();
        c.change(descriptor);
        install_descriptor("v", descriptor);
        const std::string message =
            error_of([] { minecraft::get_start_command("v", json::object(), user_named("u"), "", "linux"); });
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
}

TEST(LaunchErrors, DescriptorUserAndVersionName)
{
    test_support::TempWorkDir dir;
    const auto start = [](const std::string& version, const json& user) {
        return error_of([&] { minecraft::get_start_command(version, json::object(), user, "", "linux"); });
    };
    EXPECT_NE(std::string::npos, start("absent", user_named("u")).find("cannot read the version descriptor"));
    write("minecraft/versions/broken/version.json", "{\"id\": ");
    EXPECT_NE(std::string::npos,
              start("broken", user_named("u"))
                  .find("version descriptor minecraft/versions/broken/version.json: not a JSON document"));

    install_descriptor("v", small_descriptor());
    json nameless = user_named("u");
    nameless["data"]["minecraft"].erase("nickname");
    EXPECT_NE(std::string::npos,
              start("v", nameless).find("user record: missing \"data\" → \"minecraft\" → \"nickname\""));
    EXPECT_NE(std::string::npos, start("v", json::object()).find("user record: missing \"data\""));

    for (const std::string version : {"../../../outside", "a/../../../..", "..\\..\\..\\x", "C:"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ("Недопустимый путь: " + version, start(version, user_named("u")));
    }

    // "id", "type" and "assetIndex" are needed only when a game argument asks for them.
    json bare = small_descriptor();
    bare.erase("id");
    bare.erase("type");
    bare.erase("assetIndex");
    bare["arguments"]["game"] = json::array({"--username", "${auth_player_name}"});
    install_descriptor("bare", bare);
    const Strings command = minecraft::get_start_command("bare", json::object(), user_named("u"), "", "linux");
    EXPECT_EQ((Strings{"-Xmx4096m", "Main", "--username", "u"}), Strings(command.end() - 4, command.end()));
}

// ---------------------------------------------------------------------------------------
// The command starts a program from the assembly directory.

TEST(LaunchEndToEnd, RuntimeStandInRecordsItsArguments)
{
    TARVIK_POSIX_ONLY("the runtime stand-in is a shell script");
    test_support::TempWorkDir dir;
    const json descriptor = sample("modern.json");
    install_descriptor("1.20.1-tarvik", descriptor);
    install_sample_libraries(descriptor);
    write("minecraft/versions/1.20.1-tarvik/version.jar", "version jar");
    write("config.json", R"({"ram": 1024})");
    const std::string java = "minecraft/java/jre-17/bin/java";
    write(java, "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > java-args.txt\n");
    process::set_permissions(java, 0755);
    const std::string assembly = "minecraft/assemblies/post-1";
    fs::create_directories(assembly);

    const Strings command =
        minecraft::get_start_command("1.20.1-tarvik", json::object(), user_named("Steve"), "fabric", "linux");
    ASSERT_EQ(0, process::run(command, assembly));

    const Strings record = lines_of(read(assembly + "/java-args.txt"));
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(fs::canonical(assembly).string(), record[0]);
    EXPECT_EQ(Strings(command.begin() + 1, command.end()), Strings(record.begin() + 1, record.end()));

    const auto cp = std::find(record.begin(), record.end(), "-cp");
    ASSERT_NE(cp, record.end());
    std::stringstream entries(*(cp + 1));
    int count = 0;
    for (std::string entry; std::getline(entries, entry, ':'); ++count)
        EXPECT_TRUE(fs::is_regular_file(fs::path(assembly) / entry)) << entry;
    EXPECT_EQ(4, count);
    const auto heap = std::find(record.begin(), record.end(), "-Xmx1024m");
    ASSERT_NE(heap, record.end());
    ASSERT_NE(heap + 1, record.end());
    EXPECT_EQ("net.minecraft.client.main.Main", *(heap + 1));
}

TEST(LaunchEndToEnd, RealJavaRunsTheMainClass)
{
    const std::string javac = find_on_path("javac");
    const std::string jar = find_on_path("jar");
    const std::string java = find_on_path("java");
    if (javac.empty() || jar.empty() || java.empty())
        GTEST_SKIP() << "no JDK (javac, jar, java) on PATH";

    test_support::TempWorkDir dir;
    write("src/demo/Greeting.java",
          "package demo;\n"
          "public class Greeting {\n"
          "    public static String hello(String name) { return \"hello, \" + name; }\n"
          "}\n");
    write("src/demo/Main.java",
          "package demo;\n"
          "import java.nio.file.*;\n"
          "public class Main {\n"
          "    public static void main(String[] args) throws Exception {\n"
          "        StringBuilder out = new StringBuilder();\n"
          "        out.append(Greeting.hello(args[1])).append('\\n');\n"
          "        for (String a : args) out.append(\"arg=\").append(a).append('\\n');\n"
          "        out.append(\"natives=\").append(System.getProperty(\"java.library.path\")).append('\\n');\n"
          "        out.append(\"brand=\").append(System.getProperty(\"tarvik.brand\")).append('\\n');\n"
          "        out.append(\"heap=\").append(Runtime.getRuntime().maxMemory() <= 64L * 1024 * 1024).append('\\n');\n"
          "        Files.writeString(Path.of(\"java-out.txt\"), out.toString());\n"
          "    }\n"
          "}\n");
    ASSERT_EQ(0, process::run({javac, "-d", "classes", "src/demo/Main.java", "src/demo/Greeting.java"}));
    fs::create_directories("minecraft/libs/demo/main/1.0");
    fs::create_directories("minecraft/versions/demo");
    ASSERT_EQ(0, process::run({jar, "cf", "minecraft/libs/demo/main/1.0/main-1.0.jar", "-C", "classes",
                               "demo/Main.class"}));
    ASSERT_EQ(0, process::run({jar, "cf", "minecraft/versions/demo/version.jar", "-C", "classes",
                               "demo/Greeting.class"}));
    fs::create_directories("minecraft/java/jdk/bin");
    fs::create_symlink(fs::canonical(java), "minecraft/java/jdk/bin/java");
    write("config.json", R"({"ram": "64"})");
    install_descriptor("demo", json::parse(R"({
        "id": "demo-1", "type": "release", "assetIndex": {"id": "5"},
        "mainClass": "demo.Main",
        "javaVersion": {"tarvik": {"name": "jdk"}},
        "libraries": [{"downloads": {"artifact": {"path": "demo/main/1.0/main-1.0.jar"}}}],
        "arguments": {
            "jvm": ["-Djava.library.path=${natives_directory}", "-Dtarvik.brand=${launcher_name}",
                    "-cp", "${classpath}"],
            "game": ["--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                     "--accessToken", "${auth_access_token}", "--gameDir", "${game_directory}"]
        }
    })"));
    const std::string assembly = "minecraft/assemblies/demo-post";
    fs::create_directories(assembly);

    const Strings command = minecraft::get_start_command("demo", json::object(), user_named("Steve"), "", "linux");
    ASSERT_EQ(0, process::run(command, assembly));

    const Strings out = lines_of(read(assembly + "/java-out.txt"));
    ASSERT_EQ(12u, out.size()) << read(assembly + "/java-out.txt");
    EXPECT_EQ("hello, Steve", out[0]);
    EXPECT_EQ("arg=--username", out[1]);
    EXPECT_EQ("arg=Steve", out[2]);
    EXPECT_EQ("arg=--uuid", out[3]);
    EXPECT_EQ(std::string("arg=") + STEVE_UUID, out[4]);
    EXPECT_EQ("arg=--accessToken", out[5]);
    EXPECT_EQ("arg=", out[6]);
    EXPECT_EQ("arg=--gameDir", out[7]);
    EXPECT_EQ("arg=.", out[8]);
    EXPECT_EQ("natives=natives", out[9]);
    EXPECT_EQ("brand=didevererirozi", out[10]);
    EXPECT_EQ("heap=true", out[11]);
}

// ---------------------------------------------------------------------------------------
// What every version gets: the window size, empty identities, a lookup-free log configuration.

TEST(LaunchArgs, TheWindowSizeReachesEveryVersionOnce)
{
    const json sized_rule = json::parse(R"({"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
                                            "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]})");
    json legacy = json::parse(R"({"mainClass": "M", "minecraftArguments": "--username ${auth_player_name}"})");
    json modern = json::parse(R"({"mainClass": "M", "arguments": {"jvm": [], "game": ["--demo"]}})");
    json modern_ruled = modern;
    modern_ruled["arguments"]["game"].push_back(sized_rule);
    minecraft::LaunchOptions sized;
    sized.width = 1280;
    sized.height = 720;
    const Strings size = {"--width", "1280", "--height", "720"};
    struct Case {
        const char* what;
        const json& descriptor;
        const minecraft::LaunchOptions options;
        Strings game;
    } cases[] = {
        {"before 1.13, with a size", legacy, sized, {"--username", "Steve", "--width", "1280", "--height", "720"}},
        {"before 1.13, without one", legacy, {}, {"--username", "Steve"}},
        {"the feature rule, with a size", modern_ruled, sized, {"--demo", "--width", "1280", "--height", "720"}},
        {"the feature rule, without one", modern_ruled, {}, {"--demo"}},
        {"no feature rule, with a size", modern, sized, {"--demo", "--width", "1280", "--height", "720"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Strings args = minecraft::get_args(path_map("v"), c.descriptor, "Steve", {}, "linux", c.options);
        const auto main_class = std::find(args.begin(), args.end(), "M");
        ASSERT_NE(main_class, args.end());
        EXPECT_EQ(c.game, Strings(main_class + 1, args.end()));
    }
}

TEST(LaunchArgs, ClientIdAndXuidAreEmptyAndTheirArgumentsStay)
{
    const json modern = json::parse(R"({"mainClass": "M", "arguments": {"jvm": [],
        "game": ["--clientId", "${clientid}", "--xuid", "${auth_xuid}", "--x=${clientid}"]}})");
    EXPECT_EQ((Strings{"-Xmx4096m", "M", "--clientId", "", "--xuid", "", "--x=${clientid}"}),
              minecraft::get_args(path_map("v"), modern, "Steve", {}, "linux"));
    const json legacy = json::parse(R"({"mainClass": "M", "minecraftArguments": "--xuid ${auth_xuid} --clientId ${clientid}"})");
    EXPECT_EQ((Strings{"-Djava.library.path=natives", "-cp", "", "-Xmx4096m", "M", "--xuid", "", "--clientId", ""}),
              minecraft::get_args(path_map("v"), legacy, "Steve", {}, "linux"));
}

TEST(LaunchLog, TheGamesConfigurationWhenItsDigestHoldsElseTheLaunchersOwn)
{
    test_support::TempWorkDir dir;
    const std::string config = "<Configuration><Appenders/></Configuration>\n";
    write("minecraft/assets/log_configs/client-1.12.xml", config);
    // SHA-1 of config, as sha1sum prints it.
    const std::string sha1 = "3d33585be75d20d5914eddd7af1c474f0ea55625";
    auto with_logging = [](const std::string& digest, const char* argument) {
        json d = json::parse(R"({"mainClass": "M", "minecraftArguments": ""})");
        d["logging"]["client"] = {{"file", {{"id", "client-1.12.xml"}, {"sha1", digest}, {"size", 44}}},
                                  {"type", "log4j2-xml"}};
        if (argument)
            d["logging"]["client"]["argument"] = argument;
        return d;
    };
    const std::string own = "../../assets/log_configs/launcher-console.xml";
    const std::string no_lookups = "-Dlog4j2.formatMsgNoLookups=true";
    struct Case {
        const char* what;
        json descriptor;
        std::string file;
        Strings arguments;
    } cases[] = {
        {"the game's, its digest matching", with_logging(sha1, "-Dlog4j.configurationFile=${path}"),
         "minecraft/assets/log_configs/client-1.12.xml",
         {"-Dlog4j.configurationFile=../../assets/log_configs/client-1.12.xml", no_lookups}},
        {"another digest: the launcher's, through the game's argument", with_logging(std::string(40, '0'), "-Dlog=${path}"),
         minecraft::OWN_LOG_CONFIGURATION, {"-Dlog=" + own, no_lookups}},
        {"no argument given", with_logging(sha1, nullptr), "minecraft/assets/log_configs/client-1.12.xml",
         {"-Dlog4j.configurationFile=../../assets/log_configs/client-1.12.xml", no_lookups}},
        {"no logging at all", json::parse(R"({"mainClass": "M", "minecraftArguments": ""})"),
         minecraft::OWN_LOG_CONFIGURATION, {"-Dlog4j.configurationFile=" + own, no_lookups}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const minecraft::LogConfiguration found = minecraft::log_configuration(c.descriptor);
        EXPECT_EQ(c.file, found.file);
        EXPECT_EQ(c.file == minecraft::OWN_LOG_CONFIGURATION, found.own);
        EXPECT_EQ(c.arguments, found.arguments);
        minecraft::LaunchOptions options;
        options.log_configuration = true;
        const Strings args = minecraft::get_args(path_map("v"), c.descriptor, "Steve", {}, "linux", options);
        const auto heap = std::find(args.begin(), args.end(), "-Xmx4096m");
        ASSERT_NE(heap, args.end());
        EXPECT_EQ(c.arguments, Strings(heap - 2, heap));
    }
    // A missing file, and a name that would leave the directory, take the launcher's own.
    fs::remove("minecraft/assets/log_configs/client-1.12.xml");
    EXPECT_TRUE(minecraft::log_configuration(with_logging(sha1, nullptr)).own);
    json climbing = with_logging(sha1, nullptr);
    climbing["logging"]["client"]["file"]["id"] = "../../../client-1.12.xml";
    write("client-1.12.xml", config);
    EXPECT_TRUE(minecraft::log_configuration(climbing).own);

    // The launcher's own is written when missing or altered, and left alone otherwise.
    minecraft::write_own_log_configuration();
    const std::string text = read(minecraft::OWN_LOG_CONFIGURATION);
    EXPECT_EQ(minecraft::own_log_configuration_text(), text);
    EXPECT_NE(std::string::npos, text.find("%msg{nolookups}"));
    EXPECT_EQ(std::string::npos, text.find("%m%n"));
    write(minecraft::OWN_LOG_CONFIGURATION, "<Configuration>${jndi:ldap://x}</Configuration>");
    minecraft::write_own_log_configuration();
    EXPECT_EQ(text, read(minecraft::OWN_LOG_CONFIGURATION));
}

TEST(LaunchFiles, WhatAStartNeedsEachLibraryOnce)
{
    test_support::TempWorkDir dir;
    install_descriptor("1.12.2", legacy_descriptor());
    install_descriptor("forge", json::parse(R"({"id": "forge", "inheritsFrom": "1.12.2",
        "mainClass": "net.minecraft.launchwrapper.Launch", "libraries": [{"name": "net.minecraft:launchwrapper:1.12"},
        {"name": "com.mojang:patchy:1.3.9"}]})"));
    EXPECT_EQ((Strings{"minecraft/versions/forge/version.jar", "minecraft/libs/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar",
                       "minecraft/libs/com/mojang/patchy/1.3.9/patchy-1.3.9.jar",
                       "minecraft/libs/org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar",
                       "minecraft/libs/org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                       "minecraft/libs/net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar",
                       "minecraft/java/jre-8/bin/java", "minecraft/assets/indexes/1.12.json"}),
              minecraft::launch_files("forge", "linux"));
    minecraft::LaunchOptions chosen;
    chosen.java = "/opt/jdk/bin/java";
    const Strings windows = minecraft::launch_files("1.12.2", "windows", chosen);
    EXPECT_EQ("/opt/jdk/bin/java", windows[windows.size() - 2]);
    EXPECT_NE(std::find(windows.begin(), windows.end(),
                        "minecraft/libs/org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar"),
              windows.end());
}

TEST(LaunchEndToEnd, ARealJavaReadsTheLogConfigurationAndNoLookups)
{
    const std::string javac = find_on_path("javac");
    const std::string java = find_on_path("java");
    if (javac.empty() || java.empty())
        GTEST_SKIP() << "no JDK (javac, java) on PATH";
    test_support::TempWorkDir dir;
    write("src/Probe.java",
          "import java.nio.file.*;\n"
          "public class Probe {\n"
          "    public static void main(String[] args) throws Exception {\n"
          "        String file = System.getProperty(\"log4j.configurationFile\");\n"
          "        Files.writeString(Path.of(\"out.txt\"), \"nolookups=\" + System.getProperty(\"log4j2.formatMsgNoLookups\")\n"
          "            + \"\\nfile=\" + file + \"\\n\" + Files.readString(Path.of(file)).contains(\"%msg{nolookups}\") + \"\\n\");\n"
          "    }\n"
          "}\n");
    ASSERT_EQ(0, process::run({javac, "-d", "minecraft/versions/probe/classes", "src/Probe.java"}));
    fs::create_directories("minecraft/java/jdk/bin");
    fs::create_symlink(fs::canonical(java), "minecraft/java/jdk/bin/java");
    write("minecraft/versions/probe/version.jar", "");
    install_descriptor("probe", json::parse(R"({"id": "probe", "mainClass": "Probe",
        "javaVersion": {"tarvik": {"name": "jdk"}}, "libraries": [],
        "arguments": {"jvm": ["-cp", "../../versions/probe/classes"], "game": []}})"));
    minecraft::write_own_log_configuration();
    fs::create_directories("minecraft/assemblies/p");
    minecraft::LaunchOptions options;
    options.log_configuration = true;
    const Strings command = minecraft::get_start_command("probe", json::object(), user_named("Steve"), "", "linux", options);
    ASSERT_EQ(0, process::run(command, "minecraft/assemblies/p"));
    EXPECT_EQ((Strings{"nolookups=true", "file=../../assets/log_configs/launcher-console.xml", "true"}),
              lines_of(read("minecraft/assemblies/p/out.txt")));
}
