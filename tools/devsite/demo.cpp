#include "demo.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "accounts.h"
#include "digest.h"
#include "files.h"
#include "json_text.h"
#include "site.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace devsite {

namespace {

constexpr const char* launcher_post = "1";
constexpr const char* version_name = "demo-1.20.1";
constexpr const char* runtime_name = "tarvik-java-17";
// The legacy demo: a Forge 1.12.2 profile over its game version, in the pre-1.13 form.
constexpr const char* legacy_post = "104";
constexpr const char* legacy_version_name = "demo-1.12.2-forge";
constexpr const char* legacy_runtime_name = "tarvik-java-8";
constexpr const char* launcher_name = "tarvik-launcher";

// Stands in for the Java runtime: records its working directory and arguments, one a line.
constexpr const char* java_script =
    "#!/bin/sh\n"
    "# Stand-in for the Java runtime: writes java-args.txt into the working directory, with the\n"
    "# working directory on the first line and then one argument a line.\n"
    "{\n"
    "  pwd -P\n"
    "  for arg in \"$@\"; do\n"
    "    printf '%s\\n' \"$arg\"\n"
    "  done\n"
    "} > java-args.txt\n"
    "# And the native libraries it finds in the natives directory, one a line.\n"
    "if [ -d natives ]; then (cd natives && find . -type f | sort) > java-natives.txt; fi\n"
    "exit 0\n";

constexpr const char* style_sheet =
    "QMainWindow, QWidget#central { background-color: #2b2d31; }\n"
    "QLabel { color: #DDD; }\n"
    "QProgressBar {\n"
    "  border: 1px solid #4e5058;\n"
    "  border-radius: 4px;\n"
    "  background-color: #1e1f22;\n"
    "  color: #DDD;\n"
    "  text-align: center;\n"
    "}\n"
    "QProgressBar::chunk { background-color: #5865f2; border-radius: 3px; }\n";

void write_bytes(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    files::write_file_atomic(files::to_utf8(path), content);
}

// Asset objects are named by the SHA-1 of their bytes, as in the game's own asset tree.
std::string sha1_hex(const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out, &size, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 failed");
    return digest::to_hex(out, size);
}

std::string digest(const fs::path& path)
{
    return digest::compute_file_hash(files::to_utf8(path));
}

// A small PNG (8-bit RGBA), drawn by a function of the pixel position.
template <typename Paint>
std::string png(int width, int height, Paint paint)
{
    auto u32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xff);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        u32(out, static_cast<std::uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgba = paint(x, y);
            for (int shift = 24; shift >= 0; shift -= 8)
                raw += static_cast<char>((rgba >> shift) & 0xff);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("cannot compress a demo picture");
    packed.resize(size);
    std::string header;
    u32(header, static_cast<std::uint32_t>(width));
    u32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

// A top hat on a round badge: crown, band and brim.
std::string hat_picture()
{
    return png(256, 256, [](int x, int y) -> std::uint32_t {
        const double dx = x - 127.5, dy = y - 127.5;
        if (dx * dx + dy * dy > 126.0 * 126.0)
            return 0x00000000;
        const bool crown = x >= 78 && x <= 178 && y >= 52 && y <= 170;
        const bool band = crown && y >= 140 && y <= 158;
        const bool brim = std::abs(dx) <= 104 && y >= 170 && y <= 190;
        if (band)
            return 0x5865f2ff;
        if (crown || brim)
            return 0x1e1f22ff;
        const int shade = 0x3a + (y * 0x30) / 256;
        return (static_cast<std::uint32_t>(shade) << 24) | (static_cast<std::uint32_t>(shade) << 16) |
               (static_cast<std::uint32_t>(shade + 0x10) << 8) | 0xff;
    });
}

std::string logo_picture()
{
    return png(64, 64, [](int x, int y) -> std::uint32_t {
        const bool bar = y >= 10 && y <= 20 && x >= 10 && x <= 53;
        const bool stem = x >= 27 && x <= 36 && y >= 10 && y <= 54;
        return bar || stem ? 0xffffffff : 0x5865f2ff;
    });
}

// A jar is a ZIP with a manifest; the class file is a placeholder of the right shape.
std::string jar_bytes(const fs::path& scratch, const std::string& title, const std::string& main_class = {})
{
    std::string manifest = "Manifest-Version: 1.0\r\nImplementation-Title: " + title + "\r\n";
    if (!main_class.empty())
        manifest += "Main-Class: " + main_class + "\r\n";
    manifest += "\r\n";
    std::string class_file = std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x3D", 8) + "demo:" + title;
    write_zip(files::to_utf8(scratch), {{"META-INF/", "", 0755},
                                        {"META-INF/MANIFEST.MF", manifest, 0644},
                                        {"demo/" + title + ".class", class_file, 0644}});
    std::string bytes = files::read_file(files::to_utf8(scratch));
    fs::remove(scratch);
    return bytes;
}

struct Library {
    std::string name;
    std::string path;
    nlohmann::ordered_json rules;  // null: none
};

std::vector<Library> demo_libraries()
{
    using json = nlohmann::ordered_json;
    auto os_rule = [](const char* action, json os) {
        json rule = json::object();
        rule["action"] = action;
        rule["os"] = std::move(os);
        return rule;
    };
    return {
        {"com.mojang:logging:1.1.1", "com/mojang/logging/1.1.1/logging-1.1.1.jar", nullptr},
        {"com.google.code.gson:gson:2.10", "com/google/code/gson/gson/2.10/gson-2.10.jar",
         json::array({os_rule("disallow", {{"name", "osx"}})})},
        {"org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", nullptr},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
         json::array({os_rule("allow", {{"name", "linux"}})})},
        {"org.lwjgl:lwjgl:3.3.1:natives-windows", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
         json::array({os_rule("allow", {{"name", "windows"}})})},
        {"org.lwjgl:lwjgl:3.3.1:natives-windows-arm64", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows-arm64.jar",
         json::array({os_rule("allow", {{"name", "windows"}, {"arch", "arm64"}})})},
        {"ca.weblite:java-objc-bridge:1.1", "ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar",
         json::array({os_rule("allow", {{"name", "osx"}})})},
    };
}

nlohmann::ordered_json version_descriptor(const std::vector<Library>& libraries, const std::string& jar_digest)
{
    using json = nlohmann::ordered_json;
    json d = json::object();
    d["id"] = "1.20.1";
    d["type"] = "release";
    d["mainClass"] = "net.minecraft.client.main.Main";
    d["hash"] = jar_digest;
    d["assets"] = "5";
    d["assetIndex"] = {{"id", "5"}, {"totalSize", 0}};
    d["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}, {"tarvik", {{"name", runtime_name}}}};
    auto rule = [](const char* action, json os) {
        json r = json::object();
        r["action"] = action;
        r["os"] = std::move(os);
        return r;
    };
    auto ruled = [](json rules, const char* value) {
        json a = json::object();
        a["rules"] = std::move(rules);
        a["value"] = value;
        return a;
    };
    json jvm = json::array();
    jvm.push_back(ruled(json::array({rule("allow", {{"name", "osx"}})}), "-XstartOnFirstThread"));
    jvm.push_back(ruled(json::array({rule("allow", {{"name", "windows"}})}),
                        "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"));
    jvm.push_back(ruled(json::array({rule("allow", {{"arch", "x86"}})}), "-Xss1M"));
    jvm.push_back(ruled(json::array({rule("allow", {{"arch", "x86_64"}})}), "-XX:+UseG1GC"));
    jvm.push_back("-Djava.library.path=${natives_directory}");
    jvm.push_back("-Dminecraft.launcher.brand=${launcher_name}");
    jvm.push_back("-Dminecraft.launcher.version=${launcher_version}");
    jvm.push_back("-DlibraryDirectory=${library_directory}");
    jvm.push_back("-Dtarvik.version=${version_name}");
    jvm.push_back("-Dtarvik.separator=${classpath_separator}");
    jvm.push_back("-cp");
    jvm.push_back("${classpath}");
    json game = json::array({"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                             "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
                             "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken",
                             "${auth_access_token}", "--userType", "${user_type}", "--versionType",
                             "${version_type}"});
    d["arguments"] = {{"game", game}, {"jvm", jvm}};
    json libs = json::array();
    for (const Library& l : libraries) {
        json lib = json::object();
        lib["name"] = l.name;
        lib["downloads"] = {{"artifact", {{"path", l.path}}}};
        if (!l.rules.is_null())
            lib["rules"] = l.rules;
        libs.push_back(lib);
    }
    d["libraries"] = libs;
    return d;
}

// A jar of native code: the libraries at the top and a manifest that extraction leaves out.
std::string natives_jar_bytes(const fs::path& scratch, const std::vector<std::string>& libraries)
{
    std::vector<ZipEntry> entries = {{"META-INF/", "", 0755}, {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n", 0644}};
    for (const std::string& name : libraries)
        entries.push_back({name, "native code of " + name + "\n", 0755});
    write_zip(files::to_utf8(scratch), entries);
    std::string bytes = files::read_file(files::to_utf8(scratch));
    fs::remove(scratch);
    return bytes;
}

// The game version 1.12.2 as its descriptor was written before 1.13: one text of game
// arguments, "allow" rules without "os", natives by classifier, an artifact named by URL.
nlohmann::ordered_json legacy_game_descriptor()
{
    return json_text::parse(R"({
  "id": "1.12.2",
  "type": "release",
  "assets": "1.12",
  "assetIndex": {"id": "1.12", "totalSize": 0},
  "mainClass": "net.minecraft.client.main.Main",
  "minecraftArguments": "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} --userType ${user_type} --versionType ${version_type}",
  "javaVersion": {"component": "jre-legacy", "majorVersion": 8, "tarvik": {"name": "tarvik-java-8"}},
  "libraries": [
    {"name": "com.mojang:patchy:1.3.9",
     "downloads": {"artifact": {"path": "com/mojang/patchy/1.3.9/patchy-1.3.9.jar", "size": 15817}}},
    {"name": "org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
     "downloads": {"artifact": {"url": "https://libraries.example.org/lwjgl-2.9.4-nightly-20150209.jar"}},
     "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
    {"name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209",
     "downloads": {"classifiers": {
       "natives-linux": {"path": "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"},
       "natives-windows": {"path": "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar"}}},
     "natives": {"linux": "natives-linux", "windows": "natives-windows", "osx": "natives-osx"},
     "extract": {"exclude": ["META-INF/"]},
     "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
    {"name": "net.java.jinput:jinput:2.0.5"},
    {"name": "net.java.jinput:jinput-platform:2.0.5",
     "natives": {"linux": "natives-linux", "windows": "natives-windows", "osx": "natives-osx"},
     "extract": {"exclude": ["META-INF/"]}},
    {"name": "ca.weblite:java-objc-bridge:1.0.0", "rules": [{"action": "allow", "os": {"name": "osx"}}]}
  ]
})");
}

// The Forge profile as its installer writes it: libraries by Maven coordinates only.
nlohmann::ordered_json legacy_forge_descriptor(const std::string& jar_digest)
{
    nlohmann::ordered_json d = json_text::parse(R"({
  "id": "1.12.2-forge-14.23.5.2859",
  "inheritsFrom": "1.12.2",
  "type": "release",
  "mainClass": "net.minecraft.launchwrapper.Launch",
  "minecraftArguments": "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} --userType ${user_type} --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker --versionType Forge",
  "libraries": [
    {"name": "net.minecraftforge:forge:1.12.2-14.23.5.2859", "url": "https://maven.minecraftforge.example/"},
    {"name": "net.minecraft:launchwrapper:1.12"},
    {"name": "org.ow2.asm:asm-all:5.2"}
  ]
})");
    d["hash"] = jar_digest;
    return d;
}

// Writes the legacy demo's version jar, both descriptors and its library files.
void write_legacy_version(const fs::path& launcher, const fs::path& scratch)
{
    write_bytes(launcher / "version.jar", jar_bytes(scratch, "minecraft-1.12.2", "net.minecraft.client.main.Main"));
    const std::vector<std::pair<std::string, std::string>> plain = {
        {"com/mojang/patchy/1.3.9/patchy-1.3.9.jar", "patchy"},
        {"org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar", "lwjgl"},
        {"net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar", "jinput"},
        {"ca/weblite/java-objc-bridge/1.0.0/java-objc-bridge-1.0.0.jar", "java-objc-bridge"},
        {"net/minecraftforge/forge/1.12.2-14.23.5.2859/forge-1.12.2-14.23.5.2859.jar", "forge"},
        {"net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar", "launchwrapper"},
        {"org/ow2/asm/asm-all/5.2/asm-all-5.2.jar", "asm-all"},
    };
    const std::string lwjgl = "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-";
    const std::string jinput = "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-";
    const std::vector<std::pair<std::string, std::vector<std::string>>> natives = {
        {lwjgl + "linux.jar", {"liblwjgl64.so", "libopenal64.so"}},
        {lwjgl + "windows.jar", {"lwjgl64.dll", "OpenAL64.dll"}},
        {jinput + "linux.jar", {"libjinput-linux64.so"}},
        {jinput + "windows.jar", {"jinput-raw_64.dll"}},
    };
    std::vector<ZipEntry> lib_entries;
    for (const auto& [path, title] : plain) {
        const std::string bytes = jar_bytes(scratch, title);
        write_bytes(launcher / "libs" / files::u8path(path), bytes);
        lib_entries.push_back({path, bytes, 0644});
    }
    for (const auto& [path, names] : natives) {
        const std::string bytes = natives_jar_bytes(scratch, names);
        write_bytes(launcher / "libs" / files::u8path(path), bytes);
        lib_entries.push_back({path, bytes, 0644});
    }
    write_zip(files::to_utf8(launcher / "libs.zip"), lib_entries);
    write_bytes(launcher / "versions/1.12.2.json", legacy_game_descriptor().dump(2, ' ', true) + "\n");
    write_bytes(launcher / "version.json",
                legacy_forge_descriptor(digest(launcher / "version.jar")).dump(2, ' ', true) + "\n");
}

void write_assembly_post(const fs::path& root, const std::string& id, const std::string& loader, bool legacy = false)
{
    using json = nlohmann::ordered_json;
    const fs::path post = root / "posts" / id;
    const fs::path launcher = post / ".launcher";
    const fs::path scratch = root / (".scratch-" + id + ".zip");
    const std::string game_dir = "assemblies/" + id;

    // The game version and its libraries.
    if (legacy) {
        write_legacy_version(launcher, scratch);
    } else {
        write_bytes(launcher / "version.jar", jar_bytes(scratch, "minecraft-1.20.1", "net.minecraft.client.main.Main"));
        const std::vector<Library> libraries = demo_libraries();
        std::vector<ZipEntry> lib_entries;
        for (const Library& l : libraries) {
            const std::string bytes = jar_bytes(scratch, l.name.substr(l.name.find(':') + 1));
            write_bytes(launcher / "libs" / files::u8path(l.path), bytes);
            lib_entries.push_back({l.path, bytes, 0644});
        }
        write_zip(files::to_utf8(launcher / "libs.zip"), lib_entries);
        write_bytes(launcher / "version.json",
                    version_descriptor(libraries, digest(launcher / "version.jar")).dump(2, ' ', true) + "\n");
    }

    // Assets: the index that marks the tree installed, and the objects it names.
    const std::string sound = "demo sound bytes\n";
    const std::string lang = "{\"menu.singleplayer\": \"Одиночная игра\"}\n";
    const std::string sound_hash = sha1_hex(sound), lang_hash = sha1_hex(lang);
    json index = {{"objects",
                   {{"minecraft/sounds/demo.ogg", {{"hash", sound_hash}, {"size", sound.size()}}},
                    {"minecraft/lang/ru_ru.json", {{"hash", lang_hash}, {"size", lang.size()}}}}}};
    write_zip(files::to_utf8(launcher / "assets.zip"),
              {{"indexes/", "", 0755},
               {std::string("indexes/") + (legacy ? "1.12" : "5") + ".json", index.dump() + "\n", 0644},
               {"objects/", "", 0755},
               {"objects/" + sound_hash.substr(0, 2) + "/" + sound_hash, sound, 0644},
               {"objects/" + lang_hash.substr(0, 2) + "/" + lang_hash, lang, 0644}});

    // The Java runtimes: the runtime directory at the top, its program executable.
    const std::string rt = std::string(legacy ? legacy_runtime_name : runtime_name) + "/";
    const std::string release = "JAVA_VERSION=\"17.0.9\"\nIMPLEMENTOR=\"tarvik demo stand-in\"\n";
    for (const char* platform : {"linux", "windows"}) {
        write_zip(files::to_utf8(launcher / (std::string("java-") + platform + ".zip")),
                  {{rt, "", 0755},
                   {rt + "bin/", "", 0755},
                   {rt + "bin/java", java_script, 0755},
                   {rt + "bin/javaw.exe", java_script, 0755},
                   {rt + "release", release, 0644}});
    }

    // The assembly itself, and the copies the integrity check restores from.
    const std::string mod = jar_bytes(scratch, "demo-mod-" + id);
    const std::string helper = jar_bytes(scratch, "demo-helper");
    const std::string config = "# Demo mod settings\nenabled = true\nloader = \"" + loader + "\"\n";
    write_zip(files::to_utf8(launcher / "assemble.zip"),
              {{"mods/", "", 0755},
               {"mods/demo-mod.jar", mod, 0644},
               {"mods/demo-helper.jar", helper, 0644},
               {"config/", "", 0755},
               {"config/demo.toml", config, 0644},
               {"natives/", "", 0755}});
    const std::map<std::string, std::string> recovered = {
        {"mods/demo-mod.jar", mod}, {"mods/demo-helper.jar", helper}, {"config/demo.toml", config}};
    json hash = json::object(), recovery = json::object();
    for (const char* name : {"mods/demo-mod.jar", "mods/demo-helper.jar", "config/demo.toml"}) {
        const std::string remote = std::string(".launcher/recovery/") + name;
        write_bytes(post / files::u8path(remote), recovered.at(name));
        // A leading "/" makes the check restore the file where it tested it.
        const std::string key = "/" + game_dir + "/" + name;
        hash[key] = digest(post / files::u8path(remote));
        recovery[key] = remote;
    }
    write_bytes(launcher / "files/options.txt", "lang:ru_ru\nrenderDistance:8\n");

    json info = json::object();
    info["name"] = legacy ? legacy_version_name : version_name;
    info["loader"] = loader;
    info["assemble"] = ".launcher/assemble.zip";
    info["files"] = {{game_dir + "/options.txt", ".launcher/files/options.txt"}};
    info["tarvikac"] = {{"enable", true}, {"hash", hash}, {"recovery", recovery}, {"other_mods", true}};
    write_bytes(launcher / "info.json", info.dump(2, ' ', true) + "\n");

    // Incremental updates, below the game root; the second set renames while it fetches.
    write_bytes(launcher / "updates/extra.toml", "# added by update 0\n");
    write_bytes(launcher / "updates/keys.toml", "# added by update 1\nkey.jump = space\n");
    auto update = [](const std::string& url, const std::string& name) {
        return json{{"mode", "update"}, {"url", url}, {"name", name}};
    };
    // Each set also ships the assembly's new update level: the library reads version.xt and
    // never writes it, so a set that is not to be applied again brings the number with it.
    write_bytes(launcher / "updates/version-0.xt", "0");
    write_bytes(launcher / "updates/version-1.xt", "1");
    const std::string level = game_dir + "/version.xt";
    json updates = json::array();
    updates.push_back({{game_dir + "/config/extra.toml", update(".launcher/updates/extra.toml", game_dir + "/config/extra.toml")},
                       {level, update(".launcher/updates/version-0.xt", level)}});
    updates.push_back({{game_dir + "/config/old-keys.toml", update(".launcher/updates/keys.toml", game_dir + "/config/keys.toml")},
                       {game_dir + "/config/obsolete.toml", {{"mode", "remove"}}},
                       {level, update(".launcher/updates/version-1.xt", level)}});
    write_bytes(launcher / "updates.json", updates.dump(2, ' ', true) + "\n");
}

void write_launcher_post(const fs::path& root, const fs::path& program)
{
    using json = nlohmann::ordered_json;
    const fs::path post = root / "posts" / launcher_post;
    std::string program_bytes;
    try {
        program_bytes = files::read_file(files::to_utf8(program));
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read the launcher program: " + std::string(e.what()));
    }
    struct File {
        std::string path;  // where the updater puts it
        std::string os;
        std::string url;   // where it lies in the post
        std::string content;
    };
    const std::vector<File> launcher_files = {
        {launcher_name, "linux", std::string("files/linux/") + launcher_name, program_bytes},
        {std::string(launcher_name) + ".exe", "windows", std::string("files/windows/") + launcher_name + ".exe", program_bytes},
        {"themes/default/style.qss", "all", "files/themes/default/style.qss", style_sheet},
        {"icons/hat.png", "all", "files/icons/hat.png", hat_picture()},
        {"icons/logo.png", "all", "files/icons/logo.png", logo_picture()},
        {"README.txt", "all", "files/README.txt", "Tarvik launcher, demo build.\n"},
    };
    json entries = json::object();
    for (const File& f : launcher_files) {
        const fs::path on_disk = post / files::u8path(f.url);
        write_bytes(on_disk, f.content);
        entries[f.path] = {{"os", f.os}, {"hash", digest(on_disk)}, {"url", f.url}};
    }
    fs::permissions(post / files::u8path(launcher_files[0].url), fs::perms(0755));
    json info = json::object();
    info["files"] = entries;
    info["start_command"] = {{"windows", json::array({std::string(launcher_name) + ".exe"})},
                             {"linux", json::array({std::string("./") + launcher_name})}};
    write_bytes(post / ".data/info.json", info.dump(2, ' ', true) + "\n");

    write_bytes(post / "updates/notes-1.txt", "Что нового: первая версия.\n");
    write_bytes(post / "updates/notes-2.txt", "Что нового: вторая версия.\n");
    write_bytes(post / "updates/changelog.txt", "2: заметки перенесены в docs/.\n");
    auto update = [](const std::string& url, const std::string& name) {
        return json{{"mode", "update"}, {"url", url}, {"name", name}};
    };
    json versions = json::array();
    versions.push_back({{"notes.txt", update("updates/notes-1.txt", "notes.txt")}});
    versions.push_back({{"notes.txt", update("updates/notes-2.txt", "notes.txt")},
                        {"old-notes.txt", {{"mode", "remove"}}}});
    versions.push_back({{"changelog.txt", update("updates/changelog.txt", "docs/changelog.txt")},
                        {"obsolete.dat", {{"mode", "remove"}}}});
    json updates = json::object();
    updates["version"] = static_cast<int>(versions.size()) - 1;
    updates["versions"] = versions;
    write_bytes(post / ".data/updates.json", updates.dump(2, ' ', true) + "\n");
}

}  // namespace

void make_demo(const DemoOptions& options)
{
    if (options.api_key.empty())
        throw std::runtime_error("the demo site needs an API key");
    const fs::path root = fs::absolute(options.root);
    fs::create_directories(root);
    // Posts are written afresh; accounts.json, if any, stays.
    for (const char* id : {launcher_post, "101", "102", legacy_post})
        fs::remove_all(root / "posts" / id);

    write_launcher_post(root, options.launcher_program);
    write_assembly_post(root, "101", "vanilla");
    write_assembly_post(root, "102", "forge");
    write_assembly_post(root, legacy_post, "forge", true);

    Settings s;
    s.api_key = options.api_key;
    s.launcher_post = launcher_post;
    s.posts = json::object();
    s.posts[launcher_post] = {{"title", "Лаунчер Tarvik"}, {"mode", "launcher"}};
    s.posts["101"] = {{"title", "Сборка Demo Vanilla 1.20.1"}, {"mode", "dev"}, {"version", "1.20.1"},
                      {"description", "Демонстрационная сборка без модлоадера: чистая игра 1.20.1.\n"
                                      "Нажмите «Установить», затем «Играть»."}};
    s.posts["102"] = {{"title", "Сборка Demo Forge 1.20.1"}, {"mode", "dev"}, {"version", "1.20.1"},
                      {"description", "Демонстрационная сборка с Forge 1.20.1: моды ставятся вместе со сборкой.\n"
                                      "Первый запуск Forge длится дольше обычного."}};
    s.posts["103"] = {{"title", "Сборка в работе (черновик)"}, {"mode", "draft"}};
    s.posts[legacy_post] = {{"title", "Сборка Demo Forge 1.12.2"}, {"mode", "dev"}, {"version", "1.12.2"},
                            {"description", "Демонстрационная сборка на Forge 1.12.2 (старый формат описания).\n"
                                            "Старые версии игры идут на своей Java, она скачивается сама."}};
    write_settings(root, s);
}

}  // namespace devsite
