#include "fake_game.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace launcher_test {

namespace {

// Modern in form: JVM arguments with the class path, and game arguments of which one pair
// asks for the window-size feature and one for the demo user, which stays off.
constexpr const char* DESCRIPTOR = R"({"id": "fake-1.0", "type": "release",
 "mainClass": "net.minecraft.client.main.Main", "libraries": [],
 "javaVersion": {"tarvik": {"name": "fake-rt"}}, "assetIndex": {"id": "5"},
 "arguments": {"jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"],
  "game": ["--username", "${auth_player_name}",
   {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
    "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
   {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"}]}})";

}  // namespace

void write_script(const std::string& path, const std::string& script)
{
    if (const fs::path parent = fs::path(path).parent_path(); !parent.empty())
        fs::create_directories(parent);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << script;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string make_fake_assembly(const std::string& id, const std::string& script)
{
    fs::create_directories("minecraft/versions/fake-1.0");
    fs::create_directories("minecraft/assemblies/" + id);
    std::ofstream("minecraft/versions.json")
        << R"({")" << id << R"(": {"title": "Тестовая", "version": "fake-1.0", "loader": "vanilla"}})";
    std::ofstream("minecraft/versions/fake-1.0/version.json") << DESCRIPTOR;
    std::ofstream("minecraft/versions/fake-1.0/version.jar") << "jar";
    fs::create_directories("minecraft/assets/indexes");
    std::ofstream("minecraft/assets/indexes/5.json") << R"({"objects": {}})";
    const std::string java = "minecraft/java/fake-rt/bin/java";
    write_script(java, script);
    return java;
}

}  // namespace launcher_test
