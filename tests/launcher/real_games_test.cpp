// Four descriptors in the formats real versions and loaders use (1.20.1, Fabric 0.14.22 on
// 1.20.1, 1.12.2, Forge 1.12.2-14.23.5.2815), written here from those formats, served by the
// stand-in site and installed one after another into one game tree by the launcher binary;
// each start runs a real JVM whose main class (in the version jar, the Fabric loader jar or
// launchwrapper, as each version names it) reports what the game would see.
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo_site.h"
#include "files.h"
#include "launcher_messages.h"
#include "process.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using launcher_test::lines;
using launcher_test::Outcome;
using Strings = std::vector<std::string>;
namespace messages = launcher::messages;

namespace {

std::string find_on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return fs::canonical(candidate).string();
    }
    return {};
}

std::string sha1_hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The main class every version starts: what the game would read at its start, on its output.
std::string probe_source(const std::string& package, const std::string& name)
{
    return "package " + package + ";\n"
           "import java.io.File;\n"
           "import java.nio.file.*;\n"
           "public class " + name + " {\n"
           "    public static void main(String[] args) throws Exception {\n"
           "        String config = System.getProperty(\"log4j.configurationFile\");\n"
           "        System.out.println(\"probe: nolookups=\" + System.getProperty(\"log4j2.formatMsgNoLookups\"));\n"
           "        System.out.println(\"probe: config=\" + config);\n"
           "        System.out.println(\"probe: config-safe=\" + Files.readString(Path.of(config)).contains(\"%msg{nolookups}\"));\n"
           "        for (String entry : System.getProperty(\"java.class.path\").split(File.pathSeparator))\n"
           "            System.out.println(\"probe: cp \" + new File(entry).isFile() + \" \" + entry);\n"
           "        for (String a : args) System.out.println(\"probe: arg \" + a);\n"
           "    }\n"
           "}\n";
}

// A library's jar: a valid, nearly empty archive unless it carries a probe class.
std::vector<test_support::ZipItem> plain_jar(const std::string& name)
{
    return {{"META-INF/", "", 0755}, {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nName: " + name + "\r\n\r\n"}};
}

// The log configuration the vanilla descriptors name, as the site serves it (lookups off).
const std::string CLIENT_LOG_CONFIG =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration status=\"WARN\">\n  <Appenders>\n"
    "    <Console name=\"SysOut\" target=\"SYSTEM_OUT\"><PatternLayout pattern=\"[%d{HH:mm:ss}] [%t/%level]: "
    "%msg{nolookups}%n\"/></Console>\n  </Appenders>\n  <Loggers><Root level=\"info\"><AppenderRef ref=\"SysOut\"/>"
    "</Root></Loggers>\n</Configuration>\n";

json library(const std::string& name, const std::string& path, json rules = nullptr)
{
    json l = json::object();
    l["downloads"] = {{"artifact", {{"path", path}, {"sha1", std::string(40, 'a')}, {"size", 100},
                                    {"url", "https://libraries.example.org/" + path}}}};
    l["name"] = name;
    if (!rules.is_null())
        l["rules"] = std::move(rules);
    return l;
}

json os_rule(const char* action, const char* os)
{
    return json::array({{{"action", action}, {"os", {{"name", os}}}}});
}

json logging(const std::string& sha1)
{
    return {{"client",
             {{"argument", "-Dlog4j.configurationFile=${path}"},
              {"file", {{"id", "client-1.12.xml"}, {"sha1", sha1}, {"size", CLIENT_LOG_CONFIG.size()},
                        {"url", "https://launcher.example.org/log_configs/client-1.12.xml"}}},
              {"type", "log4j2-xml"}}}};
}

// 1.20.1 as its descriptor is laid out: "arguments" with rules and features, libraries by
// "downloads" -> "artifact", natives as classifier libraries of their own.
json vanilla_1201(const std::string& log_sha1)
{
    json d = json::object();
    json jvm = json::array();
    jvm.push_back({{"rules", os_rule("allow", "osx")}, {"value", json::array({"-XstartOnFirstThread"})}});
    jvm.push_back({{"rules", os_rule("allow", "windows")},
                   {"value", "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"}});
    jvm.push_back({{"rules", json::array({{{"action", "allow"}, {"os", {{"arch", "x86"}}}}})}, {"value", "-Xss1M"}});
    for (const char* a : {"-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
                          "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
                          "-Dio.netty.native.workdir=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
                          "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"})
        jvm.push_back(a);
    json game = json::array({"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                             "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
                             "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken",
                             "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
                             "--userType", "${user_type}", "--versionType", "${version_type}"});
    game.push_back({{"rules", json::array({{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}})},
                    {"value", "--demo"}});
    game.push_back({{"rules", json::array({{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}})},
                    {"value", json::array({"--width", "${resolution_width}", "--height", "${resolution_height}"})}});
    d["arguments"] = {{"game", game}, {"jvm", jvm}};
    d["assetIndex"] = {{"id", "5"}, {"sha1", std::string(40, 'b')}, {"size", 409249}, {"totalSize", 626192311},
                       {"url", "https://piston-meta.example.org/v1/packages/5.json"}};
    d["assets"] = "5";
    d["complianceLevel"] = 1;
    d["downloads"] = {{"client", {{"sha1", std::string(40, 'c')}, {"size", 23028853}, {"url", "https://x/client.jar"}}}};
    d["id"] = "1.20.1";
    d["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}, {"tarvik", {{"name", "jre17"}}}};
    d["libraries"] = json::array({
        library("ca.weblite:java-objc-bridge:1.1", "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar",
                os_rule("allow", "osx")),
        library("com.github.oshi:oshi-core:6.2.2", "com/github/oshi/oshi-core/6.2.2/oshi-core-6.2.2.jar"),
        library("com.google.code.gson:gson:2.10", "com/google/code/gson/gson/2.10/gson-2.10.jar"),
        library("com.google.guava:guava:31.1-jre", "com/google/guava/guava/31.1-jre/guava-31.1-jre.jar"),
        library("com.mojang:brigadier:1.1.8", "com/mojang/brigadier/1.1.8/brigadier-1.1.8.jar"),
        library("com.mojang:logging:1.1.1", "com/mojang/logging/1.1.1/logging-1.1.1.jar"),
        library("org.apache.logging.log4j:log4j-api:2.19.0", "org/apache/logging/log4j/log4j-api/2.19.0/log4j-api-2.19.0.jar"),
        library("org.apache.logging.log4j:log4j-core:2.19.0", "org/apache/logging/log4j/log4j-core/2.19.0/log4j-core-2.19.0.jar"),
        library("org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"),
        library("org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                os_rule("allow", "linux")),
        library("org.lwjgl:lwjgl:3.3.1:natives-windows", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
                os_rule("allow", "windows")),
        library("org.lwjgl:lwjgl:3.3.1:natives-macos", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
                os_rule("allow", "osx")),
    });
    d["logging"] = logging(log_sha1);
    d["mainClass"] = "net.minecraft.client.main.Main";
    d["minimumLauncherVersion"] = 21;
    d["releaseTime"] = "2023-06-12T12:35:14+00:00";
    d["time"] = "2023-06-12T12:35:14+00:00";
    d["type"] = "release";
    return d;
}

// The Fabric loader's profile: libraries by Maven name and repository only, a "+" in their
// versions, the loader's main class; a newer gson than the game's, as a loader may bring.
json fabric_01422()
{
    json libs = json::array();
    for (const char* name : {"net.fabricmc:tiny-mappings-parser:0.3.0+build.17", "net.fabricmc:sponge-mixin:0.12.5+mixin.0.8.5",
                             "net.fabricmc:tiny-remapper:0.8.2", "net.fabricmc:access-widener:2.1.0",
                             "org.ow2.asm:asm:9.5", "org.ow2.asm:asm-analysis:9.5", "org.ow2.asm:asm-commons:9.5",
                             "org.ow2.asm:asm-tree:9.5", "org.ow2.asm:asm-util:9.5", "com.google.code.gson:gson:2.10.1",
                             "net.fabricmc:intermediary:1.20.1", "net.fabricmc:fabric-loader:0.14.22"})
        libs.push_back({{"name", name}, {"url", "https://maven.fabricmc.example/"}});
    json d = json::object();
    d["id"] = "fabric-loader-0.14.22-1.20.1";
    d["inheritsFrom"] = "1.20.1";
    d["releaseTime"] = "2023-08-01T12:00:00+0000";
    d["time"] = "2023-08-01T12:00:00+0000";
    d["type"] = "release";
    d["mainClass"] = "net.fabricmc.loader.impl.launch.knot.KnotClient";
    d["arguments"] = {{"game", json::array()}, {"jvm", json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}};
    d["libraries"] = libs;
    return d;
}

// 1.12.2 as its descriptor was written before 1.13: "minecraftArguments", "allow" rules
// without "os", natives as "natives" with classifiers, text2speech listed twice.
json vanilla_1122(const std::string& log_sha1)
{
    json d = json::object();
    d["assetIndex"] = {{"id", "1.12"}, {"sha1", std::string(40, 'd')}, {"size", 143138}, {"totalSize", 129336389},
                       {"url", "https://launchermeta.example.org/1.12.json"}};
    d["assets"] = "1.12";
    d["id"] = "1.12.2";
    d["javaVersion"] = {{"component", "jre-legacy"}, {"majorVersion", 8}, {"tarvik", {{"name", "jre8"}}}};
    json libs = json::array({
        library("com.mojang:patchy:1.3.9", "com/mojang/patchy/1.3.9/patchy-1.3.9.jar"),
        library("oshi-project:oshi-core:1.1", "oshi-project/oshi-core/1.1/oshi-core-1.1.jar"),
        library("com.google.code.gson:gson:2.8.0", "com/google/code/gson/gson/2.8.0/gson-2.8.0.jar"),
        library("com.google.guava:guava:21.0", "com/google/guava/guava/21.0/guava-21.0.jar"),
        library("org.apache.logging.log4j:log4j-api:2.8.1", "org/apache/logging/log4j/log4j-api/2.8.1/log4j-api-2.8.1.jar"),
        library("org.apache.logging.log4j:log4j-core:2.8.1", "org/apache/logging/log4j/log4j-core/2.8.1/log4j-core-2.8.1.jar"),
        library("com.mojang:text2speech:1.10.3", "com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar"),
    });
    json t2s = library("com.mojang:text2speech:1.10.3", "com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar");
    t2s["downloads"]["classifiers"] = {
        {"natives-linux", {{"path", "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar"}}},
        {"natives-windows", {{"path", "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-windows.jar"}}}};
    t2s["extract"] = {{"exclude", json::array({"META-INF/"})}};
    t2s["natives"] = {{"linux", "natives-linux"}, {"windows", "natives-windows"}};
    libs.push_back(t2s);
    const json not_osx = json::array({{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "osx"}}}}});
    libs.push_back(library("org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
                           "org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar", not_osx));
    json platform = json::object();
    platform["downloads"] = {{"classifiers",
                              {{"natives-linux", {{"path", "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"}}},
                               {"natives-windows", {{"path", "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar"}}}}}};
    platform["extract"] = {{"exclude", json::array({"META-INF/"})}};
    platform["name"] = "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209";
    platform["natives"] = {{"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows"}};
    platform["rules"] = not_osx;
    libs.push_back(platform);
    libs.push_back(library("org.lwjgl.lwjgl:lwjgl:2.9.2-nightly-20140822",
                           "org/lwjgl/lwjgl/lwjgl/2.9.2-nightly-20140822/lwjgl-2.9.2-nightly-20140822.jar",
                           json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})));
    d["libraries"] = libs;
    d["logging"] = logging(log_sha1);
    d["mainClass"] = "net.minecraft.client.main.Main";
    d["minecraftArguments"] = "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} "
                              "--assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} "
                              "--accessToken ${auth_access_token} --userType ${user_type} --versionType ${version_type}";
    d["minimumLauncherVersion"] = 18;
    d["type"] = "release";
    return d;
}

// The Forge profile its installer writes for 1.12.2-14.23.5.2815: the launchwrapper with
// Forge's tweaker, libraries by name (one of them the game's own guava again).
json forge_1122()
{
    json d = json::object();
    d["id"] = "1.12.2-forge-14.23.5.2815";
    d["time"] = "2021-01-01T00:00:00+0000";
    d["releaseTime"] = "1960-01-01T00:00:00-0700";
    d["type"] = "release";
    d["inheritsFrom"] = "1.12.2";
    d["mainClass"] = "net.minecraft.launchwrapper.Launch";
    d["minecraftArguments"] = "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} "
                              "--assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} "
                              "--accessToken ${auth_access_token} --userType ${user_type} "
                              "--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker --versionType Forge";
    json libs = json::array();
    libs.push_back({{"name", "net.minecraftforge:forge:1.12.2-14.23.5.2815"}, {"url", "https://files.minecraftforge.example/maven/"}});
    for (const char* name : {"net.minecraft:launchwrapper:1.12", "org.ow2.asm:asm-all:5.2", "jline:jline:3.5.1",
                             "org.scala-lang:scala-library:2.11.1", "lzma:lzma:0.0.1", "net.sf.jopt-simple:jopt-simple:5.0.3",
                             "com.google.guava:guava:21.0"})
        libs.push_back({{"name", name}});
    d["libraries"] = libs;
    return d;
}

// The Maven path of "group:artifact:version".
std::string maven(const std::string& name)
{
    std::vector<std::string> p;
    std::stringstream in(name);
    for (std::string part; std::getline(in, part, ':');)
        p.push_back(part);
    std::string group = p[0];
    std::replace(group.begin(), group.end(), '.', '/');
    return group + "/" + p[1] + "/" + p[2] + "/" + p[1] + "-" + p[2] + ".jar";
}

class RealGames : public ::testing::Test {
protected:
    void SetUp() override
    {
        javac_ = find_on_path("javac");
        jar_ = find_on_path("jar");
        java_ = find_on_path("java");
        if (javac_.empty() || jar_.empty() || java_.empty())
            GTEST_SKIP() << "no JDK (javac, jar, java) on PATH";
        site_ = std::make_unique<test_support::DevSite>();
        env_ = launcher_test::client_env(*site_);
    }

    // Compiles the probe as package.name into a jar of its own; answers the jar's bytes.
    std::string probe_jar(const std::string& package, const std::string& name)
    {
        const std::string src = work_ + "/src/" + package + "/" + name + ".java";
        fs::create_directories(fs::path(src).parent_path());
        std::ofstream(src) << probe_source(package, name);
        const std::string classes = work_ + "/classes-" + name;
        EXPECT_EQ(0, process::run({javac_, "-d", classes, src}));
        const std::string out = work_ + "/" + name + ".jar";
        EXPECT_EQ(0, process::run({jar_, "cf", out, "-C", classes, "."}));
        return files::read_file(out);
    }

    // A post: its manifest, descriptor (and parent), version jar, libraries one by one and
    // (for the first) as an archive, assets with the version's index and the log configuration,
    // the runtime (the real java behind a script), and an assembly archive.
    void add_post(const std::string& id, const std::string& title, const std::string& version_name,
                  const std::string& loader, const json& descriptor, const json* parent,
                  const std::string& version_jar, const std::map<std::string, std::string>& special_jars)
    {
        site_->add_post(id, title);
        site_->put_json(id, ".launcher/info.json",
                        {{"name", version_name}, {"loader", loader}, {"assemble", ".launcher/assemble.zip"},
                         {"files", json::object()}});
        site_->put_json(id, ".launcher/version.json", descriptor);
        if (parent)
            site_->put_json(id, ".launcher/versions/" + parent->at("id").get<std::string>() + ".json", *parent);
        site_->put_file(id, ".launcher/version.jar", version_jar);
        std::vector<test_support::ZipItem> all;
        for (const json* d : {&descriptor, parent}) {
            if (!d)
                continue;
            for (const json& l : d->at("libraries")) {
                std::vector<std::string> paths;
                if (l.contains("downloads") && l["downloads"].contains("artifact"))
                    paths.push_back(l["downloads"]["artifact"]["path"]);
                else
                    paths.push_back(maven(l["name"]));
                if (l.contains("downloads") && l["downloads"].contains("classifiers"))
                    for (const auto& [key, c] : l["downloads"]["classifiers"].items())
                        paths.push_back(c["path"]);
                for (const std::string& path : paths) {
                    const auto special = special_jars.find(path);
                    const std::string archive = work_ + "/lib.jar";
                    if (special == special_jars.end())
                        test_support::write_zip(archive, plain_jar(path));
                    const std::string bytes = special == special_jars.end() ? files::read_file(archive) : special->second;
                    site_->put_file(id, ".launcher/libs/" + path, bytes);
                    all.push_back({path, bytes});
                }
            }
        }
        site_->put_zip(id, ".launcher/libs.zip", all);
        const json& with_index = descriptor.contains("assetIndex") ? descriptor : *parent;
        const std::string index = with_index["assetIndex"]["id"];
        site_->put_zip(id, ".launcher/assets.zip",
                       {{"indexes/" + index + ".json", "{\"objects\": {\"minecraft/lang/ru_ru.json\": {\"hash\": \"" +
                                                           std::string(40, 'e') + "\", \"size\": 2}}}"},
                        {"objects/ee/" + std::string(40, 'e'), "{}"},
                        {"log_configs/client-1.12.xml", CLIENT_LOG_CONFIG}});
        const json& with_java = descriptor.contains("javaVersion") ? descriptor : *parent;
        const std::string runtime = with_java["javaVersion"]["tarvik"]["name"];
        site_->put_zip(id, ".launcher/java-linux.zip",
                       {{runtime + "/", "", 0755}, {runtime + "/bin/java", "#!/bin/sh\nexec '" + java_ + "' \"$@\"\n", 0755}});
        site_->put_zip(id, ".launcher/assemble.zip", {{"mods/", "", 0755}, {"config/" + id + ".txt", id}});
    }

    Outcome run(const Strings& args) { return launcher_test::run_launcher(args, dir_.path(), env_); }

    test_support::TempWorkDir dir_;
    std::string work_ = dir_.path() + "/.fixtures";
    std::string javac_, jar_, java_;
    std::unique_ptr<test_support::DevSite> site_;
    launcher_test::Env env_;
};

// The class path of a command, as its entries.
Strings class_path(const Strings& command)
{
    const auto cp = std::find(command.begin(), command.end(), "-cp");
    if (cp == command.end() || cp + 1 == command.end())
        return {};
    Strings entries;
    std::stringstream in(*(cp + 1));
    for (std::string e; std::getline(in, e, ':');)
        entries.push_back(e);
    return entries;
}

}  // namespace

TEST_F(RealGames, FourVersionsInOneTreeEachWithItsAssetsLogConfigurationAndClassPath)
{
    const std::string log_sha1 = sha1_hex(CLIENT_LOG_CONFIG);
    const std::string game_jar = probe_jar("net.minecraft.client.main", "Main");
    const std::string fabric_jar = probe_jar("net.fabricmc.loader.impl.launch.knot", "KnotClient");
    const std::string wrapper_jar = probe_jar("net.minecraft.launchwrapper", "Launch");
    const json v1201 = vanilla_1201(log_sha1), v1122 = vanilla_1122(log_sha1);
    const std::string fabric_loader = "net/fabricmc/fabric-loader/0.14.22/fabric-loader-0.14.22.jar";
    add_post("120", "Сборка Vanilla 1.20.1", "1.20.1", "vanilla", v1201, nullptr, game_jar, {});
    add_post("121", "Сборка Fabric 1.20.1", "fabric-loader-0.14.22-1.20.1", "fabric", fabric_01422(), &v1201, game_jar,
             {{fabric_loader, fabric_jar}});
    add_post("112", "Сборка Vanilla 1.12.2", "1.12.2", "vanilla", v1122, nullptr, game_jar, {});
    add_post("113", "Сборка Forge 1.12.2", "1.12.2-forge-14.23.5.2815", "forge", forge_1122(), &v1122, game_jar,
             {{"net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar", wrapper_jar}});

    struct Game {
        const char* id;
        const char* index;
        const char* probe;  // the main class's name as it reports it
        std::vector<std::string> kept, gone;  // class-path entries that must be there, must not
    } games[] = {
        {"120", "5", "Main", {"com/google/code/gson/gson/2.10/gson-2.10.jar", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
         {"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar", "java-objc-bridge"}},
        {"121", "5", "KnotClient",
         {"com/google/code/gson/gson/2.10.1/gson-2.10.1.jar", fabric_loader,
          "net/fabricmc/tiny-mappings-parser/0.3.0+build.17/tiny-mappings-parser-0.3.0+build.17.jar"},
         {"com/google/code/gson/gson/2.10/gson-2.10.jar"}},
        {"112", "1.12", "Main", {"com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar", "lwjgl-2.9.4-nightly-20150209.jar"},
         {"lwjgl-2.9.2", "natives-linux"}},
        {"113", "1.12", "Launch", {"net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar", "com/google/guava/guava/21.0/guava-21.0.jar"},
         {"lwjgl-2.9.2"}},
    };
    for (const Game& g : games) {
        SCOPED_TRACE(g.id);
        const bool index_there = fs::exists(dir_.path() + "/minecraft/assets/indexes/" + g.index + ".json");
        Outcome r = run({"install", g.id});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Its own asset index: fetched when the tree lacked it, merged beside the others.
        const std::string marker = std::string("minecraft/assets/indexes/") + g.index + ".json";
        EXPECT_NE(r.out.find(marker + (index_there ? ": найден" : ": не найден")), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(dir_.path() + "/" + marker));
        EXPECT_TRUE(fs::exists(dir_.path() + "/minecraft/assets/indexes/5.json")) << "an earlier version's index stays";

        r = run({"command", g.id, "Стив"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Strings command = nlohmann::json::parse(r.out).get<Strings>();
        std::cout << "command of " << g.id << ": " << r.out;  // for a reader of the test's log
        const Strings cp = class_path(command);
        const std::set<std::string> unique(cp.begin(), cp.end());
        EXPECT_EQ(unique.size(), cp.size()) << "an entry is doubled: " << r.out;
        for (const std::string& entry : cp)
            EXPECT_TRUE(fs::is_regular_file(dir_.path() + "/minecraft/assemblies/" + g.id + "/" + entry)) << entry;
        const std::string joined = r.out;
        for (const std::string& kept : g.kept)
            EXPECT_NE(joined.find(kept), std::string::npos) << kept;
        for (const std::string& gone : g.gone)
            EXPECT_EQ(joined.find(gone), std::string::npos) << gone;
        EXPECT_NE(std::find(command.begin(), command.end(), "-Dlog4j2.formatMsgNoLookups=true"), command.end());

        // The real JVM starts the version's main class and reads the configuration it was given.
        r = run({"play", g.id, "Стив"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::cout << "play of " << g.id << ":\n" << r.out;
        const Strings out = lines(r.out);
        auto has = [&out](const std::string& line) { return std::find(out.begin(), out.end(), line) != out.end(); };
        EXPECT_TRUE(has("probe: nolookups=true")) << r.out;
        EXPECT_TRUE(has("probe: config=../../assets/log_configs/client-1.12.xml")) << r.out;
        EXPECT_TRUE(has("probe: config-safe=true")) << r.out;
        EXPECT_TRUE(has(std::string("probe: arg --assetIndex")) && has(std::string("probe: arg ") + g.index)) << r.out;
        for (const std::string& line : out) {
            if (line.rfind("probe: cp ", 0) == 0) {
                EXPECT_EQ(line.rfind("probe: cp true ", 0), 0u) << line;
            }
        }
    }
    // Fabric came after vanilla into the same tree: its "+" library one by one, whole.
    EXPECT_EQ(files::read_file(dir_.path() + "/minecraft/libs/" + fabric_loader), fabric_jar);
    EXPECT_TRUE(fs::is_regular_file(dir_.path() +
                                    "/minecraft/libs/net/fabricmc/sponge-mixin/0.12.5+mixin.0.8.5/sponge-mixin-0.12.5+mixin.0.8.5.jar"));

    // A deleted loader jar stops the start before anything runs.
    fs::remove(dir_.path() + "/minecraft/libs/" + fabric_loader);
    for (const char* what : {"play", "command"}) {
        const Outcome r = run({what, "121", "Стив"});
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(lines(r.err), Strings{messages::assembly_damaged("minecraft/libs/" + fabric_loader)}) << r.err;
        EXPECT_EQ(r.out.find("probe:"), std::string::npos) << r.out;
    }
}
