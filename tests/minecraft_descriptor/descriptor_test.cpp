#include "minecraft/descriptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "json_text.h"
#include "support/expect_error.h"
#include "support/test_server.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using minecraft::json;
using minecraft::Node;
using test_support::error_of;
using Strings = std::vector<std::string>;

namespace {

void write(const std::string& path, const std::string& content)
{
    const fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

void install_descriptor(const std::string& version, const json& descriptor)
{
    write("minecraft/versions/" + version + "/version.json", descriptor.dump(2));
}

std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(entry.path(), root).generic_string());
    return paths;
}

void make_jar(const std::string& path, const std::vector<test_support::ZipEntry>& entries)
{
    fs::create_directories(fs::path(path).parent_path());
    test_support::make_zip(path, entries);
}

std::optional<std::string> artifact_of(const std::string& library)
{
    const json value = json::parse(library);
    return minecraft::artifact_path(Node(value, "version descriptor"));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Paths of libraries named by Maven coordinates.

TEST(DescriptorPaths, MavenPathOfCoordinates)
{
    const struct {
        const char* coordinates;
        const char* classifier;
        const char* path;
    } cases[] = {
        {"net.fabricmc:fabric-loader:0.14.22", "", "net/fabricmc/fabric-loader/0.14.22/fabric-loader-0.14.22.jar"},
        {"org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209", "natives-linux",
         "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"},
        {"net.minecraftforge:forge:1.12.2-14.23.5.2859:universal", "",
         "net/minecraftforge/forge/1.12.2-14.23.5.2859/forge-1.12.2-14.23.5.2859-universal.jar"},
        {"de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412@zip", "",
         "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/mcp_config-1.20.1-20230612.114412.zip"},
        {"net.minecraft:client:1.20.1:mappings@txt", "", "net/minecraft/client/1.20.1/client-1.20.1-mappings.txt"},
        // A classifier given by the caller takes the place of the coordinates' own.
        {"a.b:c:1:sources", "natives-windows", "a/b/c/1/c-1-natives-windows.jar"},
        {"single:name:1", "", "single/name/1/name-1.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coordinates);
        EXPECT_EQ(c.path, minecraft::maven_path(c.coordinates, c.classifier));
    }
    for (const char* bad : {"", "a:b", "a::1", ":b:1", "a:b:1:c:d", "a:b:1@", "a:b:"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(error_of([&] { minecraft::maven_path(bad); }).find("not Maven coordinates"), std::string::npos);
    }
}

TEST(DescriptorPaths, ArtifactPathOfALibrary)
{
    const struct {
        const char* what;
        const char* library;
        std::optional<std::string> path;
    } cases[] = {
        {"artifact path", R"({"name": "a:b:1", "downloads": {"artifact": {"path": "x/y.jar"}}})", "x/y.jar"},
        {"only a name", R"({"name": "net.fabricmc:intermediary:1.20.1", "url": "https://maven.fabricmc.net/"})",
         "net/fabricmc/intermediary/1.20.1/intermediary-1.20.1.jar"},
        {"artifact by URL", R"({"name": "a.b:c:2", "downloads": {"artifact": {"url": "https://h/c.jar", "sha1": "0"}}})",
         "a/b/c/2/c-2.jar"},
        {"natives and artifact", R"({"name": "org.lwjgl:lwjgl:3.2.2", "downloads": {"artifact": {"path": "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2.jar"},
            "classifiers": {"natives-linux": {"path": "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2-natives-linux.jar"}}},
            "natives": {"linux": "natives-linux"}})",
         "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2.jar"},
        // Native code only: nothing for the class path.
        {"natives, no artifact", R"({"name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4", "downloads": {"classifiers":
            {"natives-linux": {"path": "p.jar"}}}, "natives": {"linux": "natives-linux"}})",
         std::nullopt},
        {"old natives", R"({"name": "net.java.jinput:jinput-platform:2.0.5", "natives": {"linux": "natives-linux"}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.path, artifact_of(c.library));
    }
    EXPECT_EQ("version descriptor: missing \"name\"", error_of([] { artifact_of(R"({"downloads": {}})"); }));
    EXPECT_EQ("version descriptor: \"name\" is not Maven coordinates", error_of([] { artifact_of(R"({"name": "x"})"); }));
}

TEST(DescriptorPaths, NativesClassifierForThePlatform)
{
    const json library = json::parse(R"({
        "name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209",
        "downloads": {"classifiers": {
            "natives-linux": {"path": "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"},
            "natives-osx": {"path": "osx.jar"}}},
        "natives": {"linux": "natives-linux", "windows": "natives-windows-${arch}", "osx": "natives-osx"},
        "extract": {"exclude": ["META-INF/"]}
    })");
    const Node node(library, "version descriptor");
    const struct {
        const char* osname;
        const char* bits;
        std::optional<std::string> classifier;
    } cases[] = {
        {"linux", "64", "natives-linux"},
        {"windows", "64", "natives-windows-64"},
        {"windows", "32", "natives-windows-32"},
        {"osx", "64", "natives-osx"},
        {"solaris", "64", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.osname) + " " + c.bits);
        EXPECT_EQ(c.classifier, minecraft::natives_classifier(node, c.osname, c.bits));
    }
    // The classifier's own path, else the Maven path with the classifier.
    EXPECT_EQ("org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
              minecraft::natives_path(node, "linux"));
    EXPECT_EQ(std::string("org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-windows-") +
                  (sizeof(void*) == 8 ? "64" : "32") + ".jar",
              minecraft::natives_path(node, "windows"));
    EXPECT_EQ(std::nullopt, minecraft::natives_path(node, "solaris"));
    const json plain = json::parse(R"({"name": "a:b:1", "downloads": {"artifact": {"path": "a.jar"}}})");
    EXPECT_EQ(std::nullopt, minecraft::natives_path(Node(plain, "d"), "linux"));
    const json bad = json::parse(R"({"name": "a:b:1", "natives": {"linux": 5}})");
    EXPECT_EQ("d: \"natives\" → \"linux\" is not a text", error_of([&] { minecraft::natives_path(Node(bad, "d"), "linux"); }));
}

// ---------------------------------------------------------------------------------------
// Descriptors that inherit from others.

namespace {

json game_version()
{
    return json::parse(R"({
        "id": "1.20.1", "type": "release", "assets": "5", "assetIndex": {"id": "5"},
        "mainClass": "net.minecraft.client.main.Main",
        "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17, "tarvik": {"name": "jre-17"}},
        "hash": "parent-hash",
        "downloads": {"client": {"url": "https://h/client.jar"}},
        "libraries": [
            {"name": "org.ow2.asm:asm:9.5", "downloads": {"artifact": {"path": "org/ow2/asm/asm/9.5/asm-9.5.jar"}}},
            {"name": "com.mojang:logging:1.1.1", "downloads": {"artifact": {"path": "com/mojang/logging/1.1.1/logging-1.1.1.jar"}}}
        ],
        "arguments": {"game": ["--username", "${auth_player_name}"], "jvm": ["-cp", "${classpath}"]}
    })");
}

json fabric_profile()
{
    return json::parse(R"({
        "id": "fabric-loader-0.14.22-1.20.1", "inheritsFrom": "1.20.1", "type": "release",
        "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
        "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
        "libraries": [
            {"name": "org.ow2.asm:asm:9.6", "url": "https://maven.fabricmc.net/"},
            {"name": "net.fabricmc:fabric-loader:0.14.22", "url": "https://maven.fabricmc.net/"},
            {"name": "org.ow2.asm:asm:9.5", "url": "https://maven.fabricmc.net/"}
        ]
    })");
}

Strings library_names(const json& descriptor)
{
    Strings names;
    for (const json& library : descriptor.at("libraries"))
        names.push_back(library.at("name").get<std::string>());
    return names;
}

}  // namespace

TEST(DescriptorMerge, LoaderProfileOverItsGameVersion)
{
    const json merged = minecraft::merge_descriptors(fabric_profile(), game_version());
    // The child's libraries first; the parent's asm 9.5 is one the child lists already.
    EXPECT_EQ((Strings{"org.ow2.asm:asm:9.6", "net.fabricmc:fabric-loader:0.14.22", "org.ow2.asm:asm:9.5",
                       "com.mojang:logging:1.1.1"}),
              library_names(merged));
    EXPECT_EQ(json::parse(R"({"game": ["--username", "${auth_player_name}"],
                              "jvm": ["-cp", "${classpath}", "-DFabricMcEmu= net.minecraft.client.main.Main "]})"),
              merged.at("arguments"));
    EXPECT_EQ("net.fabricmc.loader.impl.launch.knot.KnotClient", merged.at("mainClass"));
    EXPECT_EQ("fabric-loader-0.14.22-1.20.1", merged.at("id"));
    EXPECT_EQ("jre-17", merged.at("javaVersion").at("tarvik").at("name"));
    EXPECT_EQ("parent-hash", merged.at("hash"));
    EXPECT_EQ(json::parse(R"({"id": "5"})"), merged.at("assetIndex"));
    EXPECT_FALSE(merged.contains("inheritsFrom"));

    // A legacy Forge profile: its own minecraftArguments replace the parent's, and its
    // main class too; members the child has win, the others come from the parent.
    const json parent = json::parse(R"({"id": "1.12.2", "minecraftArguments": "--username ${auth_player_name}",
        "mainClass": "net.minecraft.client.main.Main", "assets": "1.12", "type": "release", "libraries": []})");
    const json child = json::parse(R"({"id": "1.12.2-forge", "inheritsFrom": "1.12.2", "type": "modified",
        "minecraftArguments": "--username ${auth_player_name} --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",
        "mainClass": "net.minecraft.launchwrapper.Launch",
        "libraries": [{"name": "net.minecraft:launchwrapper:1.12"}]})");
    const json legacy = minecraft::merge_descriptors(child, parent);
    EXPECT_EQ(child.at("minecraftArguments"), legacy.at("minecraftArguments"));
    EXPECT_EQ("net.minecraft.launchwrapper.Launch", legacy.at("mainClass"));
    EXPECT_EQ("modified", legacy.at("type"));
    EXPECT_EQ("1.12", legacy.at("assets"));
    EXPECT_FALSE(legacy.contains("arguments"));
    EXPECT_EQ((Strings{"net.minecraft:launchwrapper:1.12"}), library_names(legacy));
}

TEST(DescriptorMerge, ChainsLoopsAndMissingParents)
{
    test_support::TempWorkDir dir;
    json grandparent = game_version();
    json parent = json::parse(R"({"id": "forge-47", "inheritsFrom": "1.20.1", "mainClass": "cpw.Forge",
        "libraries": [{"name": "net.minecraftforge:forge:47"}], "arguments": {"game": ["--launchTarget", "forgeclient"]}})");
    json child = json::parse(R"({"id": "pack", "inheritsFrom": "forge-47",
        "libraries": [{"name": "org.example:extra:1"}], "arguments": {"jvm": ["-Dpack=1"]}, "hash": "child-hash"})");
    install_descriptor("1.20.1", grandparent);
    install_descriptor("forge-47", parent);
    install_descriptor("pack", child);

    EXPECT_EQ((Strings{"forge-47", "1.20.1"}), minecraft::parent_versions("pack"));
    const json merged = minecraft::read_descriptor("pack");
    EXPECT_EQ((Strings{"org.example:extra:1", "net.minecraftforge:forge:47", "org.ow2.asm:asm:9.5",
                       "com.mojang:logging:1.1.1"}),
              library_names(merged));
    EXPECT_EQ(json::parse(R"({"game": ["--username", "${auth_player_name}", "--launchTarget", "forgeclient"],
                              "jvm": ["-cp", "${classpath}", "-Dpack=1"]})"),
              merged.at("arguments"));
    EXPECT_EQ("cpw.Forge", merged.at("mainClass"));
    EXPECT_EQ("child-hash", merged.at("hash"));
    EXPECT_EQ("pack", merged.at("id"));
    // Without a parent the descriptor comes back as it lies on disk.
    EXPECT_EQ(grandparent, minecraft::read_descriptor("1.20.1"));

    // A missing parent; one brought by the caller's fetch.
    install_descriptor("orphan", json::parse(R"({"inheritsFrom": "1.7.10"})"));
    EXPECT_EQ("version descriptor orphan inherits from 1.7.10, whose descriptor minecraft/versions/1.7.10/version.json is missing",
              error_of([] { minecraft::read_descriptor("orphan"); }));
    Strings asked;
    EXPECT_EQ((Strings{"1.7.10"}), minecraft::parent_versions("orphan", [&](const std::string& name) {
                  asked.push_back(name);
                  install_descriptor(name, json::parse(R"({"id": "1.7.10"})"));
              }));
    EXPECT_EQ((Strings{"1.7.10"}), asked);

    // Loops, of one level and of three.
    install_descriptor("self", json::parse(R"({"inheritsFrom": "self"})"));
    EXPECT_EQ("version descriptor self: \"inheritsFrom\" loops back to self", error_of([] { minecraft::read_descriptor("self"); }));
    install_descriptor("a", json::parse(R"({"inheritsFrom": "b"})"));
    install_descriptor("b", json::parse(R"({"inheritsFrom": "c"})"));
    install_descriptor("c", json::parse(R"({"inheritsFrom": "a"})"));
    EXPECT_EQ("version descriptor a: \"inheritsFrom\" loops back to a", error_of([] { minecraft::read_descriptor("a"); }));

    // Eight descriptors above a child are accepted, nine are not.
    for (int i = 0; i < 9; ++i)
        install_descriptor("level" + std::to_string(i),
                           json{{"inheritsFrom", "level" + std::to_string(i + 1)}, {"libraries", json::array()}});
    install_descriptor("level9", json{{"id", "top"}, {"libraries", json::array()}});
    EXPECT_EQ("top", minecraft::read_descriptor("level1").at("id"));
    EXPECT_EQ("version descriptor level0: more than 8 descriptors above it",
              error_of([] { minecraft::read_descriptor("level0"); }));

    // Names that would leave the versions directory.
    for (const char* name : {"../../../x", "", "..", "a/b", "C:x"}) {
        SCOPED_TRACE(name);
        install_descriptor("bad", json{{"inheritsFrom", name}});
        EXPECT_EQ(std::string("Недопустимый путь: ") + name, error_of([] { minecraft::read_descriptor("bad"); }));
    }
}

TEST(DescriptorMerge, ChildAndParentsKeepToOneDocumentsLimitsTogether)
{
    test_support::TempWorkDir dir;
    // Each file is within the parser's limits by itself; merged they make one document in
    // memory, so together they must keep to one document's limits as well.
    const std::size_t values = json_text::max_values / 2 + 1;
    const std::size_t bytes = json_text::max_bytes / 2 + 1;
    auto zeros = [&] {
        std::string list = "[0";
        for (std::size_t i = 1; i < values; ++i)
            list += ",0";
        return list + "]";
    };
    const struct {
        const char* what;
        std::string member;  // the bulk of each file
        const char* says;
    } cases[] = {
        {"values", "\"libraries\": " + zeros(), "values together"},
        {"bytes", "\"libraries\": [], \"pad\": \"" + std::string(bytes, 'x') + "\"", "MiB together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("minecraft/versions/pack/version.json", "{\"inheritsFrom\": \"base\", " + c.member + "}");
        write("minecraft/versions/base/version.json", "{\"id\": \"base\", " + c.member + "}");
        EXPECT_NO_THROW(minecraft::read_version_file("pack"));
        EXPECT_NO_THROW(minecraft::read_version_file("base"));
        const std::string error = error_of([] { minecraft::read_descriptor("pack"); });
        EXPECT_NE(error.find("version descriptor minecraft/versions/"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------------------------------
// Natives: extracted into the assembly's natives directory before a launch.

TEST(DescriptorNatives, ExtractsThePlatformsClassifierJarsWithoutExclusions)
{
    test_support::TempWorkDir dir;
    const std::string lwjgl = "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-";
    make_jar("minecraft/libs/" + lwjgl + "linux.jar",
                           {test_support::zfile("META-INF/MANIFEST.MF", "Manifest"), test_support::zfile("liblwjgl64.so", "so"),
                            test_support::zfile("META-INF/sub/x", "x"), test_support::zdir("lib/"),
                            test_support::zfile("lib/libopenal64.so", "al")});
    make_jar("minecraft/libs/" + lwjgl + "windows.jar", {test_support::zfile("lwjgl64.dll", "dll")});
    // A Maven-named classifier jar, its excluded prefix a file name.
    make_jar("minecraft/libs/net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
                           {test_support::zfile("libjinput-linux64.so", "jinput"), test_support::zfile("README.txt", "r")});
    // One natives jar for osx only, one whose rules leave out linux, one missing.
    make_jar("minecraft/libs/osx.jar", {test_support::zfile("libosx.dylib", "osx")});
    make_jar("minecraft/libs/disallowed.jar", {test_support::zfile("disallowed.so", "no")});
    const json descriptor = json::parse(R"({"libraries": [
        {"name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4",
         "downloads": {"classifiers": {
            "natives-linux": {"path": ")" + lwjgl + R"(linux.jar"},
            "natives-windows": {"path": ")" + lwjgl + R"(windows.jar"}}},
         "natives": {"linux": "natives-linux", "windows": "natives-windows"},
         "extract": {"exclude": ["META-INF/"]},
         "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
        {"name": "net.java.jinput:jinput-platform:2.0.5", "natives": {"linux": "natives-linux"},
         "extract": {"exclude": ["README"]}},
        {"name": "x:osx:1", "downloads": {"classifiers": {"natives-osx": {"path": "osx.jar"}}}, "natives": {"osx": "natives-osx"}},
        {"name": "x:disallowed:1", "downloads": {"classifiers": {"n": {"path": "disallowed.jar"}}}, "natives": {"linux": "n"},
         "rules": [{"action": "disallow", "os": {"name": "linux"}}]},
        {"name": "x:missing:1", "natives": {"linux": "natives-linux"}},
        {"name": "x:plain:1", "downloads": {"artifact": {"path": "plain.jar"}}}
    ]})");
    install_descriptor("legacy", descriptor);
    const std::string assembly = "minecraft/assemblies/7";
    fs::create_directories(assembly + "/natives");
    write(assembly + "/natives/shipped.so", "from the assembly");
    write(assembly + "/natives/liblwjgl64.so", "old");

    minecraft::extract_natives("legacy", assembly, "linux");
    EXPECT_EQ((std::set<std::string>{"shipped.so", "liblwjgl64.so", "lib", "lib/libopenal64.so", "libjinput-linux64.so"}),
              tree(assembly + "/natives"));
    EXPECT_EQ("so", files::read_file(assembly + "/natives/liblwjgl64.so"));
    EXPECT_EQ("from the assembly", files::read_file(assembly + "/natives/shipped.so"));

    // Again at the next launch: the same result.
    minecraft::extract_natives("legacy", assembly, "linux");
    EXPECT_EQ(5u, tree(assembly + "/natives").size());

    const std::string other = "minecraft/assemblies/8";
    fs::create_directories(other);
    minecraft::extract_natives("legacy", other, "windows");
    EXPECT_EQ((std::set<std::string>{"lwjgl64.dll"}), tree(other + "/natives"));

    // A natives entry that climbs out of the library tree is refused.
    install_descriptor("hostile", json::parse(R"({"libraries": [{"name": "a:b:1", "natives": {"linux": "n"},
        "downloads": {"classifiers": {"n": {"path": "../../../../etc/passwd"}}}}]})"));
    EXPECT_EQ("Недопустимый путь: ../../../../etc/passwd",
              error_of([&] { minecraft::extract_natives("hostile", assembly, "linux"); }));
}
