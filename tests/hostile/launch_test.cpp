// The launch command from hostile documents: descriptors nested 100,000 levels deep, members
// of the wrong kind, names that climb out of the game tree. Each ends in a std::runtime_error
// that names the document and the member, never in a crash or a bare JSON error, and
// nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "confinement.h"
#include "json_text.h"
#include "minecraft/launch.h"
#include "support/hostile_server.h"

namespace fs = std::filesystem;
namespace hostile = test_support::hostile;
using hostile_test::Confinement;
using hostile_test::read_all;
using json = nlohmann::ordered_json;

namespace {

const std::string deep_a = hostile::deep_array(100000);
const std::string deep_o = hostile::deep_object(100000);

// A sound descriptor with one member's text replaced.
std::string descriptor(const std::string& libraries = R"([{"downloads": {"artifact": {"path": "a/a.jar"}}}])",
                       const std::string& jvm = R"(["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"])",
                       const std::string& game = R"(["--username", "${auth_player_name}"])",
                       const std::string& main_class = R"("net.minecraft.client.main.Main")",
                       const std::string& java = R"({"tarvik": {"name": "jre17"}})")
{
    return R"({"id": "1.20.1", "libraries": )" + libraries + R"(, "arguments": {"jvm": )" + jvm + R"(, "game": )" +
           game + R"(}, "mainClass": )" + main_class + R"(, "javaVersion": )" + java + "}";
}

const std::string deep_error = "the document is nested deeper than 512 levels";

struct Case {
    const char* name;
    std::string text;  // the descriptor
    std::string error;  // part of the message
};

std::vector<Case> cases()
{
    const std::string dflt_lib = R"([{"downloads": {"artifact": {"path": "a/a.jar"}}}])";
    const std::string dflt_jvm = R"(["-cp", "${classpath}"])";
    const std::string dflt_game = R"(["--username", "${auth_player_name}"])";
    return {
        // Nested 100,000 levels deep anywhere: refused before parsing, as ordered_json's parser
        // itself copies a deep member when a sibling follows it.
        {"whole document nested arrays", deep_a, deep_error},
        {"whole document nested objects", deep_o, deep_error},
        {"libraries nested arrays", descriptor(deep_a), deep_error},
        {"libraries nested objects", descriptor(deep_o), deep_error},
        {"rules nested arrays", descriptor("[{\"rules\": " + deep_a + "}]"), deep_error},
        {"os nested objects", descriptor(R"([{"rules": [{"action": "allow", "os": )" + deep_o + "}]}]"), deep_error},
        {"jvm nested arrays", descriptor(dflt_lib, deep_a), deep_error},
        {"jvm element nested objects", descriptor(dflt_lib, "[" + deep_o + "]"), deep_error},
        {"game nested arrays", descriptor(dflt_lib, dflt_jvm, deep_a), deep_error},
        {"mainClass nested arrays", descriptor(dflt_lib, dflt_jvm, dflt_game, deep_a), deep_error},
        {"javaVersion nested objects", descriptor(dflt_lib, dflt_jvm, dflt_game, "\"M\"", deep_o), deep_error},
        // Just inside the limit a deep member is read and refused for its kind.
        {"libraries 500 levels", descriptor(hostile::deep_array(500)), "\"libraries\"[0] is not an object"},
        {"mainClass 500 levels", descriptor(dflt_lib, dflt_jvm, dflt_game, hostile::deep_object(500)),
         "\"mainClass\" is not a text"},
        {"libraries a text", descriptor("\"libs\""), "\"libraries\" is not a sequence"},
        {"artifact path a number", descriptor(R"([{"downloads": {"artifact": {"path": 5}}}])"),
         "\"path\" is not a text"},
        {"rules an object", descriptor(R"([{"rules": {}, "downloads": {}}])"), "\"rules\" is not a sequence"},
        {"action a number", descriptor(R"([{"rules": [{"action": 1, "os": {}}]}])"), "\"action\" is not a text"},
        {"os a text", descriptor(R"([{"rules": [{"action": "allow", "os": "windows"}]}])"), "\"os\" is not an object"},
        {"no artifact path, no name", descriptor(R"([{"rules": [{"action": "allow"}]}])"), "missing \"libraries\"[0] → \"name\""},
        {"name no coordinates", descriptor(R"([{"name": "a:b"}])"), "\"libraries\"[0] → \"name\" is not Maven coordinates"},
        {"Maven path climbs out", descriptor(R"([{"name": "x:..:../../../../etc"}])"), "Недопустимый путь"},
        {"inheritsFrom a number", R"({"inheritsFrom": 3})", "\"inheritsFrom\" is not a text"},
        {"inheritsFrom climbs out", R"({"inheritsFrom": "../../../x"})", "Недопустимый путь"},
        {"minecraftArguments a sequence", R"({"libraries": [], "minecraftArguments": [], "mainClass": "M"})",
         "\"minecraftArguments\" is not a text"},
        {"arch a sequence", descriptor(R"([{"rules": [{"action": "allow", "os": {"arch": []}}]}])"), "\"arch\" is not a text"},
        {"arguments a sequence", R"({"libraries": [], "arguments": [], "mainClass": "M"})", "\"arguments\" is not an object"},
        {"jvm element a number", descriptor(dflt_lib, "[5]"), "\"jvm\"[0] is not a text or a map"},
        {"jvm value a number", descriptor(dflt_lib, R"([{"value": 5}])"), "\"value\" is not a text or a sequence of texts"},
        {"mainClass null", descriptor(dflt_lib, dflt_jvm, dflt_game, "null"), "\"mainClass\" is not a text"},
        {"game element true", descriptor(dflt_lib, dflt_jvm, "[true]"), "\"game\"[0] is not a text or a map"},
        {"version_name asked, id a number", R"({"id": 7, "libraries": [], "arguments": {"jvm": [], "game": ["${version_name}"]}, "mainClass": "M"})",
         "\"id\" is not a text"},
        {"runtime name a number", descriptor(dflt_lib, dflt_jvm, dflt_game, "\"M\"", R"({"tarvik": {"name": 1.5}})"),
         "\"name\" is not a text"},
        {"runtime name climbs out", descriptor(dflt_lib, dflt_jvm, dflt_game, "\"M\"", R"({"tarvik": {"name": "../../../x"}})"),
         "Недопустимый путь"},
        {"artifact path climbs out", descriptor(R"([{"downloads": {"artifact": {"path": "../../../etc/passwd"}}}])"),
         "Недопустимый путь"},
        {"not JSON", "{\"libraries\": [", "not a JSON document"},
        {"larger than the size cap", descriptor() + std::string(json_text::max_bytes, ' '),
         "it is larger than 16777216 bytes"},
    };
}

const json user = {{"data", {{"minecraft", {{"nickname", "Игрок"}}}}}};

std::string failure(const std::string& version, const json& user_record = user)
{
    try {
        minecraft::get_start_command(version, json::object(), user_record, "fabric", "windows");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HostileLaunch, HostileDescriptorsFailWithANamedMember)
{
    Confinement confinement;
    fs::create_directories("minecraft/versions/v");
    fs::create_directories("minecraft/libs/a");
    std::ofstream("minecraft/libs/a/a.jar") << "jar";
    // The sound descriptor builds a command, so each case fails by its own member alone.
    std::ofstream("minecraft/versions/v/version.json", std::ios::trunc) << descriptor();
    ASSERT_EQ(minecraft::get_start_command("v", json::object(), user, "fabric", "windows").size(), 8u);
    for (const Case& c : cases()) {
        std::ofstream("minecraft/versions/v/version.json", std::ios::trunc) << c.text;
        const std::string error = failure("v");
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(read_all("minecraft/versions/v/version.json"), c.text) << c.name;
        confinement.check(c.name);
    }
}

TEST(HostileLaunch, HostileUserRecordsAndConfigFailClearly)
{
    Confinement confinement;
    fs::create_directories("minecraft/versions/v");
    std::ofstream("minecraft/versions/v/version.json") << descriptor();
    const json deep_user = json::parse(deep_o);
    EXPECT_NE(failure("v", deep_user).find("user record: missing \"data\""), std::string::npos);
    const json wrong_user = {{"data", {{"minecraft", {{"nickname", 42}}}}}};
    EXPECT_NE(failure("v", wrong_user).find("\"nickname\" is not a text"), std::string::npos);

    for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
             {deep_a, "config.json: not a JSON document"},
             {"{\"ram\": 4096, \"x\": " + deep_o + "}", "nested deeper than 512 levels"},
             {R"({"ram": [4096]})", "\"ram\" is not a number or a text"},
             {"{\"ram\": ", "config.json: not a JSON document"},
             {"{\"ram\": 4096}" + std::string(json_text::max_bytes, ' '), "cannot read config.json: it is larger than 16777216 bytes"}}) {
        std::ofstream("config.json", std::ios::trunc) << text;
        const std::string got = failure("v");
        EXPECT_NE(got.find(error), std::string::npos) << got;
    }
    fs::remove("config.json");
    for (const std::string version : {"../../../x", "../../..", "a/../../../.."})
        EXPECT_NE(failure(version).find("Недопустимый путь"), std::string::npos) << version;
    confinement.check("user records");
}

}  // namespace
