#include "minecraft/launch.h"

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "files.h"
#include "paths.h"
#include "json_text.h"

namespace fs = std::filesystem;

namespace minecraft {

namespace {

constexpr const char* DESCRIPTOR = "version descriptor";
constexpr const char* LIBRARY_TREE = "../../libs";
constexpr std::string_view LIBRARY_DIR = "minecraft/libs";
constexpr const char* ASSET_TREE = "../../assets/";
constexpr const char* LAUNCHER_NAME = "didevererirozi";
constexpr const char* LAUNCHER_VERSION = "42";
constexpr const char* DEFAULT_HEAP = "-Xmx4096m";
constexpr const char* USER_TYPE = "msa";
// Libraries and JVM arguments are weighed against different architectures; the launcher's
// rule tables were written that way and descriptors are tuned to it.
constexpr const char* LIBRARY_ARCH = "x86";
constexpr const char* ARGUMENT_ARCH = "x86_64";
// What an allow rule without "arch" stands for, in both columns.
constexpr const char* ALLOW_ARCH_DEFAULT = "x86";

// A value inside a document together with where it sits, so that every error names the
// document and the member ("version descriptor: missing \"mainClass\"") instead of
// surfacing as a bare JSON type error.
class Node {
public:
    Node(const json& value, std::string doc) : value_(&value), doc_(std::move(doc)) {}

    const json& value() const { return *value_; }

    bool has(const std::string& key) const
    {
        require_object();
        return value_->contains(key);
    }

    Node at(const std::string& key) const
    {
        require_object();
        const auto it = value_->find(key);
        std::string where = path_.empty() ? "" : path_ + " → ";
        where += "\"" + key + "\"";
        if (it == value_->end())
            throw std::runtime_error(doc_ + ": missing " + where);
        return Node(*it, doc_, std::move(where));
    }

    std::size_t size() const
    {
        if (!value_->is_array())
            wrong("a sequence");
        return value_->size();
    }

    Node at(std::size_t index) const
    {
        size();
        return Node((*value_)[index], doc_, path_ + "[" + std::to_string(index) + "]");
    }

    const std::string& text() const
    {
        if (!value_->is_string())
            wrong("a text");
        return value_->get_ref<const std::string&>();
    }

    [[noreturn]] void wrong(const char* kind) const
    {
        throw std::runtime_error(doc_ + ": " + (path_.empty() ? std::string("the document") : path_) +
                                 " is not " + kind);
    }

private:
    Node(const json& value, std::string doc, std::string path)
        : value_(&value), doc_(std::move(doc)), path_(std::move(path))
    {
    }

    void require_object() const
    {
        if (!value_->is_object())
            wrong("an object");
    }

    const json* value_;
    std::string doc_;
    std::string path_;
};

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string optional_text(const Node& os, const std::string& key, std::string fallback)
{
    return os.has(key) ? os.at(key).text() : std::move(fallback);
}

// Whether one rule clears the pass flag. An allow rule clears it when one of its conditions
// fails, any other rule when one of them matches; a rule only ever clears, never sets.
// Feature conditions belong to game arguments only: a library or JVM-argument rule is judged
// by its "os" alone, which it must have.
bool rule_clears(const Node& rule, std::string_view arch, std::string_view osname, bool with_features)
{
    const bool allow = rule.at("action").text() == "allow";
    bool clears = false;
    if (with_features && rule.has("features")) {
        const Node features = rule.at("features");
        if (!features.value().is_object())
            features.wrong("an object");
        bool all_off = true;
        for (const auto& item : features.value().items()) {
            const Node flag = features.at(item.key());
            if (!flag.value().is_boolean())
                flag.wrong("a truth value");
            all_off = all_off && !flag.value().get<bool>();
        }
        // This launcher turns on no feature (no demo user, no custom window size, no quick
        // play), so the features hold exactly when every one asked for is off.
        clears = allow ? !all_off : all_off;
        // Feature rules, as real descriptors carry them, name no platform.
        if (!rule.has("os"))
            return clears;
    }
    const Node os = rule.at("os");
    const std::string name = optional_text(os, "name", allow ? std::string(osname) : std::string());
    const std::string rule_arch = optional_text(os, "arch", allow ? std::string(ALLOW_ARCH_DEFAULT) : std::string());
    if (allow)
        return clears || name != osname || rule_arch != arch;
    return clears || name == osname || rule_arch == arch;
}

// Every rule is weighed, so a malformed later rule fails even after an earlier one cleared.
bool rules_pass(const Node& element, std::string_view arch, std::string_view osname, bool with_features = false)
{
    if (!element.has("rules"))
        return true;
    const Node rules = element.at("rules");
    bool pass = true;
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (rule_clears(rules.at(i), arch, osname, with_features))
            pass = false;
    return pass;
}

// The texts an argument element contributes: a text itself; a map that passes its rules its
// "value", one text or a sequence of texts (older descriptors give "-Dos.name=Windows 10"
// and "-Dos.version=10.0" in one map); nothing for a map that does not pass.
std::vector<std::string> element_texts(const Node& element, std::string_view osname, bool game)
{
    if (element.value().is_string())
        return {element.text()};
    if (!element.value().is_object())
        element.wrong("a text or a map");
    if (!rules_pass(element, ARGUMENT_ARCH, osname, game))
        return {};
    const Node value = element.at("value");
    if (value.value().is_string())
        return {value.text()};
    if (!value.value().is_array())
        value.wrong("a text or a sequence of texts");
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < value.size(); ++i)
        texts.push_back(value.at(i).text());
    return texts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

std::string heap_argument()
{
    const std::string config_path = "config.json";
    std::error_code ec;
    if (!fs::exists(files::u8path(config_path), ec))
        return DEFAULT_HEAP;
    json config;
    try {
        config = json_text::parse_file(config_path);
    } catch (const json::exception& e) {
        throw std::runtime_error(config_path + ": not a JSON document: " + e.what());
    }
    const Node ram = Node(config, config_path).at("ram");
    if (ram.value().is_string())
        return "-Xmx" + ram.text() + "m";
    if (!ram.value().is_number())
        ram.wrong("a number or a text");
    return "-Xmx" + ram.value().dump() + "m";
}

std::string game_placeholder(const std::string& element, const Node& descriptor, const Node& paths,
                             const std::string& username)
{
    if (element == "${auth_player_name}")
        return username;
    if (element == "${version_name}")
        return descriptor.at("id").text();
    if (element == "${game_directory}")
        return ".";
    if (element == "${assets_root}")
        return paths.at("assets").text();
    if (element == "${assets_index_name}")
        return descriptor.at("assetIndex").at("id").text();
    if (element == "${auth_uuid}")
        return offline_uuid(username);
    if (element == "${auth_access_token}")
        return std::string();
    if (element == "${user_type}")
        return USER_TYPE;
    if (element == "${version_type}")
        return descriptor.at("type").text();
    return element;
}

// The working directory as the platform writes it, for the one absolute path of the command.
std::string working_directory()
{
    const std::u8string text = fs::current_path().u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

std::string offline_uuid(const std::string& nickname)
{
    const std::string name = "OfflinePlayer:" + nickname;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(name.data(), name.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 || size != 16)
        throw std::runtime_error("cannot compute the player's UUID: MD5 is not available");
    // The version and variant bits as java.util.UUID.nameUUIDFromBytes sets them.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x30);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::vector<std::string> get_libraries(const std::string& path, const json& version, const std::string& versionjar,
                                       std::string_view osname)
{
    const Node libraries = Node(version, DESCRIPTOR).at("libraries");
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const Node library = libraries.at(i);
        if (!rules_pass(library, LIBRARY_ARCH, osname))
            continue;
        const std::string& artifact = library.at("downloads").at("artifact").at("path").text();
        // The class-path entry is built from the checked parts, as the file tested is.
        const std::string file = paths::require(LIBRARY_DIR, artifact);
        std::error_code ec;
        if (fs::exists(files::u8path(file), ec))
            entries.push_back(path + file.substr(LIBRARY_DIR.size()));
    }
    if (!versionjar.empty())
        entries.push_back(versionjar);
    return entries;
}

std::vector<std::string> get_args(const json& path, const json& version, const std::string& username,
                                  const std::vector<std::string>& libs, std::string_view osname)
{
    const std::string separator = osname == "windows" ? ";" : ":";
    const std::string classpath = join(libs, separator);
    const Node descriptor(version, DESCRIPTOR);
    const Node paths(path, "path map");
    const std::string& version_path = paths.at("version").text();

    std::vector<std::string> args;
    const Node jvm = descriptor.at("arguments").at("jvm");
    for (std::size_t i = 0; i < jvm.size(); ++i) {
        for (std::string text : element_texts(jvm.at(i), osname, false)) {
            replace_all(text, "${natives_directory}", "natives");
            replace_all(text, "${launcher_name}", LAUNCHER_NAME);
            replace_all(text, "${launcher_version}", LAUNCHER_VERSION);
            replace_all(text, "${classpath}", classpath);
            replace_all(text, "${library_directory}", LIBRARY_TREE);
            replace_all(text, "${version_name}", version_path);
            replace_all(text, "${classpath_separator}", separator);
            args.push_back(std::move(text));
        }
    }
    args.push_back(heap_argument());
    args.push_back(descriptor.at("mainClass").text());

    const Node game = descriptor.at("arguments").at("game");
    for (std::size_t i = 0; i < game.size(); ++i)
        for (const std::string& text : element_texts(game.at(i), osname, true))
            args.push_back(game_placeholder(text, descriptor, paths, username));
    return args;
}

std::vector<std::string> get_start_command(const std::string& version, const json& /*post*/, const json& user,
                                           const std::string& loader, std::string_view osname)
{
    const std::string version_local = paths::require("minecraft/versions", version, paths::Form::name);
    const std::string descriptor_path = version_local + "/version.json";
    json descriptor;
    try {
        descriptor = json_text::parse_file(descriptor_path);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string(DESCRIPTOR) + " " + descriptor_path + ": not a JSON document: " +
                                 e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot read the ") + DESCRIPTOR + ": " + e.what());
    }

    // From the assembly directory minecraft/assemblies/<id>, two levels below the game root.
    const std::string version_dir = "../../" + version_local.substr(paths::GAME_ROOT.size() + 1);
    const std::vector<std::string> libs =
        get_libraries(LIBRARY_TREE, descriptor, loader == "forge" ? std::string() : version_dir + "/version.jar",
                      osname);
    const std::string& username = Node(user, "user record").at("data").at("minecraft").at("nickname").text();
    const json paths = {{"assets", ASSET_TREE}, {"version", version_dir + "/version"}};
    std::vector<std::string> args = get_args(paths, descriptor, username, libs, osname);

    const std::string& runtime = Node(descriptor, DESCRIPTOR).at("javaVersion").at("tarvik").at("name").text();
    const std::string program = paths::require("minecraft/java", runtime, paths::Form::name) + "/bin/" +
                                (osname == "windows" ? "javaw.exe" : "java");

    std::vector<std::string> command;
    command.reserve(args.size() + 1);
    command.push_back(working_directory() + "/" + program);
    for (std::string& arg : args)
        command.push_back(std::move(arg));
    return command;
}

}  // namespace minecraft
