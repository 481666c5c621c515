// Rule weighing of libraries and JVM arguments on arbitrary "rules" values: a malformed rule is
// a std::runtime_error naming the descriptor (never a bare JSON error, never a crash), and a
// well-formed list without feature rules is decided exactly by the rule table, for both
// platforms and both architectures.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "minecraft/launch.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

enum class Verdict { pass, drop, malformed, unknown };

std::optional<std::string> optional_text(const json& os, const char* key, bool& malformed)
{
    const auto it = os.find(key);
    if (it == os.end())
        return std::nullopt;
    if (!it->is_string()) {
        malformed = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// The rule table, written out independently of the library.
Verdict reference(const json& rules, std::string_view arch, std::string_view osname)
{
    if (!rules.is_array())
        return Verdict::malformed;
    bool pass = true;
    bool unknown = false;
    for (const json& rule : rules) {
        if (!rule.is_object())
            return Verdict::malformed;
        const auto action = rule.find("action");
        if (action == rule.end() || !action->is_string())
            return Verdict::malformed;
        if (rule.contains("features")) {
            unknown = true;  // feature rules follow the launcher's own switches: not judged here
            continue;
        }
        // A rule without "os" counts as one with an empty "os".
        static const json no_os = json::object();
        const auto found = rule.find("os");
        const json& os = found == rule.end() ? no_os : *found;
        if (!os.is_object())
            return Verdict::malformed;
        bool malformed = false;
        const auto name = optional_text(os, "name", malformed);
        const auto rule_arch = optional_text(os, "arch", malformed);
        if (malformed)
            return Verdict::malformed;
        const bool allow = action->get<std::string>() == "allow";
        const bool clears = allow ? name.value_or(std::string(osname)) != osname || rule_arch.value_or("x86") != arch
                                  : name.value_or("") == osname || rule_arch.value_or("") == arch;
        if (clears)
            pass = false;
    }
    if (unknown)
        return Verdict::unknown;
    return pass ? Verdict::pass : Verdict::drop;
}

void check(Verdict expected, bool threw, bool passed)
{
    if (expected == Verdict::malformed && !threw)
        std::abort();
    if ((expected == Verdict::pass || expected == Verdict::drop) && (threw || passed != (expected == Verdict::pass)))
        std::abort();
}

}  // namespace

namespace {

// A game tree holding the one library file, entered only while the library runs, so that
// libFuzzer's own relative paths (corpus, artifacts) keep their meaning.
const fs::path& game_tree()
{
    static const fs::path dir = [] {
        char name[] = "/tmp/tarvik-fuzz-rules-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        fs::create_directories(fs::path(name) / "minecraft/libs");
        std::ofstream(fs::path(name) / "minecraft/libs/a.jar") << "jar";
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(game_tree(), ec);
        });
        return fs::path(name);
    }();
    return dir;
}

struct InGameTree {
    fs::path previous = fs::current_path();
    InGameTree() { fs::current_path(game_tree()); }
    ~InGameTree() { fs::current_path(previous); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    json rules = json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (rules.is_discarded())
        return 0;
    const Verdict library_expect[] = {reference(rules, "x86", "windows"), reference(rules, "x86", "linux")};
    const Verdict argument_expect[] = {reference(rules, "x86_64", "windows"), reference(rules, "x86_64", "linux")};

    // Built whole before taking references: ordered_json's members live in a vector.
    json descriptor = {
        {"libraries", json::array({{{"downloads", {{"artifact", {{"path", "a.jar"}}}}}}})},
        {"arguments", {{"jvm", json::array({{{"value", "-Dv"}}})}, {"game", json::array()}}},
        {"mainClass", "Main"},
    };
    json& library = descriptor["libraries"][0];
    json& argument = descriptor["arguments"]["jvm"][0];
    const json paths = {{"assets", "../../assets/"}, {"version", "../../versions/v/version"}};

    // The rules are swapped in and out, never copied: they may be nested tens of thousands
    // of levels deep, and only the weighing itself is under test.
    auto weigh = [&rules](json& element, auto&& run) {
        element["rules"] = json();
        std::swap(element["rules"], rules);
        bool threw = false;
        bool passed = false;
        try {
            passed = run();
        } catch (const std::runtime_error&) {
            threw = true;
        }
        std::swap(element["rules"], rules);
        element.erase("rules");
        return std::pair(threw, passed);
    };
    const InGameTree inside;
    const char* platforms[] = {"windows", "linux"};
    for (int p = 0; p < 2; ++p) {
        const auto [lib_threw, lib_passed] =
            weigh(library, [&] { return !minecraft::get_libraries("L", descriptor, "", platforms[p]).empty(); });
        check(library_expect[p], lib_threw, lib_passed);
        const auto [arg_threw, arg_passed] =
            weigh(argument, [&] { return minecraft::get_args(paths, descriptor, "player", {}, platforms[p]).size() == 3; });
        check(argument_expect[p], arg_threw, arg_passed);
    }
    return 0;
}
