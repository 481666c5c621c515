#include "minecraft/launch.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "files.h"
#include "paths.h"
#include "json_text.h"
#include "minecraft/descriptor.h"

namespace fs = std::filesystem;

namespace minecraft {

namespace {

constexpr const char* LIBRARY_TREE = "../../libs";
constexpr std::string_view LIBRARY_DIR = "minecraft/libs";
constexpr const char* ASSET_TREE = "../../assets/";
constexpr const char* LAUNCHER_NAME = "didevererirozi";
constexpr const char* LAUNCHER_VERSION = "42";
constexpr const char* DEFAULT_HEAP = "-Xmx4096m";
constexpr const char* USER_TYPE = "msa";
// Tweaker-based loaders (legacy Forge, LiteLoader) load the game from the class path.
constexpr const char* LAUNCHWRAPPER = "net.minecraft.launchwrapper.Launch";
// The one launcher feature this launcher can turn on: the player's window size.
constexpr const char* CUSTOM_RESOLUTION = "has_custom_resolution";

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// The texts an argument element contributes: a text itself; a map that passes its rules its
// "value", one text or a sequence of texts (older descriptors give "-Dos.name=Windows 10"
// and "-Dos.version=10.0" in one map); nothing for a map that does not pass.
std::vector<std::string> element_texts(const Node& element, std::string_view osname, bool game,
                                       const std::vector<std::string>& features = {})
{
    if (element.value().is_string())
        return {element.text()};
    if (!element.value().is_object())
        element.wrong("a text or a map");
    if (!rules_pass(element, platform::named(osname).argument_arch, osname, game, features))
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

// Whether a game-argument element carries a rule that asks for the custom window size.
bool asks_for_size(const json& element)
{
    if (!element.is_object() || !element.contains("rules") || !element.at("rules").is_array())
        return false;
    for (const json& rule : element.at("rules"))
        if (rule.is_object() && rule.contains("features") && rule.at("features").is_object() &&
            rule.at("features").contains(CUSTOM_RESOLUTION))
            return true;
    return false;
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

// The parts of an argument text; runs of spaces separate as one space does.
std::vector<std::string> split_on_spaces(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ' ') {
            if (i > start)
                parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

std::string heap_argument()
{
    const std::optional<GameConfig> config = read_game_config();
    return config ? "-Xmx" + config->ram_text() + "m" : DEFAULT_HEAP;
}

std::string game_placeholder(const std::string& element, const Node& descriptor, const Node& paths,
                             const std::string& username, const LaunchOptions& options)
{
    if (element == "${resolution_width}" && options.width > 0)
        return std::to_string(options.width);
    if (element == "${resolution_height}" && options.height > 0)
        return std::to_string(options.height);
    if (element == "${auth_player_name}")
        return username;
    if (element == "${version_name}")
        return descriptor.at("id").text();
    if (element == "${game_directory}")
        return ".";
    if (element == "${assets_root}" || element == "${game_assets}")
        return paths.at("assets").text();
    if (element == "${assets_index_name}")
        return descriptor.at("assetIndex").at("id").text();
    if (element == "${auth_uuid}")
        return offline_uuid(username);
    // Offline play: no access token, and older versions ask for it as a session; no Xbox
    // account and no client id either (their arguments stay, with empty values).
    if (element == "${auth_access_token}" || element == "${auth_session}" || element == "${auth_xuid}" ||
        element == "${clientid}")
        return std::string();
    // 1.7.10 stops without it; there are no properties offline.
    if (element == "${user_properties}")
        return "{}";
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

// Modern Forge loads the game jar itself and must not find it on the class path; tweaker-based
// loaders find the game only there.
bool keeps_version_jar(const json& descriptor, const std::string& loader)
{
    if (loader != "forge")
        return true;
    const Node node(descriptor, DESCRIPTOR);
    return node.has("mainClass") && node.at("mainClass").value().is_string() &&
           node.at("mainClass").text() == LAUNCHWRAPPER;
}

std::string sha1_of_file(const std::string& path)
{
    // A log configuration is a few kilobytes; a larger file is no configuration of ours.
    const std::string bytes = files::read_file(path, 4u << 20);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("cannot compute SHA-1: not available");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

constexpr std::string_view LOG_CONFIG_DIR = "minecraft/assets/log_configs";
constexpr const char* DEFAULT_LOG_ARGUMENT = "-Dlog4j.configurationFile=${path}";
constexpr const char* NO_LOOKUPS = "-Dlog4j2.formatMsgNoLookups=true";

}  // namespace

std::string own_log_configuration_text()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- Written by the launcher: console output, no lookups in messages. -->\n"
           "<Configuration status=\"WARN\">\n"
           "  <Appenders>\n"
           "    <Console name=\"SysOut\" target=\"SYSTEM_OUT\">\n"
           "      <PatternLayout pattern=\"[%d{HH:mm:ss}] [%t/%level]: %msg{nolookups}%n\"/>\n"
           "    </Console>\n"
           "  </Appenders>\n"
           "  <Loggers>\n"
           "    <Root level=\"info\">\n"
           "      <AppenderRef ref=\"SysOut\"/>\n"
           "    </Root>\n"
           "  </Loggers>\n"
           "</Configuration>\n";
}

void write_own_log_configuration()
{
    const std::string text = own_log_configuration_text();
    try {
        if (files::exists(OWN_LOG_CONFIGURATION) && files::read_file(OWN_LOG_CONFIGURATION, text.size()) == text)
            return;
    } catch (const std::exception&) {
        // larger or unreadable: written anew
    }
    files::make_directories(std::string(LOG_CONFIG_DIR));
    files::write_file_atomic(OWN_LOG_CONFIGURATION, text);
}

LogConfiguration log_configuration(const json& descriptor)
{
    LogConfiguration config;
    std::string argument = DEFAULT_LOG_ARGUMENT;
    const Node node(descriptor, DESCRIPTOR);
    if (node.has("logging") && node.at("logging").has("client")) {
        const Node client = node.at("logging").at("client");
        if (client.has("argument"))
            argument = client.at("argument").text();
        if (client.has("file")) {
            const Node file = client.at("file");
            const std::optional<std::string> path =
                paths::local_path(LOG_CONFIG_DIR, file.at("id").text(), paths::Form::name);
            try {
                if (path && files::exists(*path) && file.has("sha1") && sha1_of_file(*path) == file.at("sha1").text())
                    config.file = *path;
            } catch (const std::runtime_error&) {
                // unreadable or too large: the launcher's own serves
            }
        }
    }
    if (config.file.empty()) {
        config.file = OWN_LOG_CONFIGURATION;
        config.own = true;
    }
    // From the assembly directory, two levels below the game root.
    replace_all(argument, "${path}", "../../" + config.file.substr(paths::GAME_ROOT.size() + 1));
    config.arguments = {argument, NO_LOOKUPS};
    return config;
}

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

std::string GameConfig::ram_text() const
{
    return ram.is_string() ? ram.get<std::string>() : ram.dump();
}

std::optional<GameConfig> read_game_config()
{
    const std::string config_path = GAME_CONFIG_PATH;
    if (!files::exists(config_path))
        return std::nullopt;
    json config;
    try {
        config = json_text::parse_file(config_path);
    } catch (const json::exception& e) {
        throw std::runtime_error(config_path + ": not a JSON document: " + e.what());
    }
    const Node ram = Node(config, config_path).at("ram");
    if (!ram.value().is_string() && !ram.value().is_number())
        ram.wrong("a number or a text");
    return GameConfig{ram.value()};
}

namespace {

std::vector<std::string> class_path(const std::string& path, const std::vector<Library>& libraries,
                                    const std::string& versionjar)
{
    std::vector<std::string> entries;
    std::set<std::string> keys;
    std::set<std::string> added;
    for (const Library& library : libraries) {
        if (!library.passes.get())
            continue;
        // A library listed again keeps the place it had first.
        if (library.key && !keys.insert(*library.key).second)
            continue;
        // The natives classifier jar is extracted before the launch, never put on the class path.
        const std::optional<std::string>& artifact = library.artifact.get();
        if (!artifact)
            continue;
        // The class-path entry is built from the checked parts, as the file tested is. A
        // natives entry may name its plain entry's jar as its artifact too: once on the path.
        const std::string file = paths::require(LIBRARY_DIR, *artifact);
        if (files::exists(file) && added.insert(file).second)
            entries.push_back(path + file.substr(LIBRARY_DIR.size()));
    }
    if (!versionjar.empty())
        entries.push_back(versionjar);
    return entries;
}

}  // namespace

std::vector<std::string> get_libraries(const std::string& path, const json& version, const std::string& versionjar,
                                       std::string_view osname)
{
    return class_path(path, read_libraries(version, osname), versionjar);
}

std::vector<std::string> get_args(const json& path, const json& version, const std::string& username,
                                  const std::vector<std::string>& libs, std::string_view osname,
                                  const LaunchOptions& options)
{
    const std::string separator(1, platform::named(osname).class_path_separator);
    const std::string classpath = join(libs, separator);
    const Node descriptor(version, DESCRIPTOR);
    const Node paths(path, "path map");
    const std::string& version_path = paths.at("version").text();

    std::vector<std::string> args;
    // Descriptors before 1.13 carry one text of game arguments and no JVM arguments; the
    // runtime then gets the pair such versions were always started with.
    const bool legacy = !descriptor.has("arguments") && descriptor.has("minecraftArguments");
    std::vector<std::string> jvm_texts;
    if (legacy) {
        jvm_texts = {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"};
    } else {
        const Node jvm = descriptor.at("arguments").at("jvm");
        for (std::size_t i = 0; i < jvm.size(); ++i)
            for (std::string& text : element_texts(jvm.at(i), osname, false))
                jvm_texts.push_back(std::move(text));
    }
    for (std::string text : jvm_texts) {
        replace_all(text, "${natives_directory}", "natives");
        replace_all(text, "${launcher_name}", LAUNCHER_NAME);
        replace_all(text, "${launcher_version}", LAUNCHER_VERSION);
        replace_all(text, "${classpath}", classpath);
        replace_all(text, "${library_directory}", LIBRARY_TREE);
        replace_all(text, "${version_name}", version_path);
        replace_all(text, "${classpath_separator}", separator);
        args.push_back(std::move(text));
    }
    if (options.log_configuration) {
        const LogConfiguration config = log_configuration(version);
        args.insert(args.end(), config.arguments.begin(), config.arguments.end());
    }
    args.push_back(heap_argument());
    args.insert(args.end(), options.jvm_extra.begin(), options.jvm_extra.end());
    args.push_back(descriptor.at("mainClass").text());

    const bool sized = options.width > 0 && options.height > 0;
    const std::size_t game_start = args.size();
    bool size_rule = false;
    if (legacy) {
        for (const std::string& text : split_on_spaces(descriptor.at("minecraftArguments").text()))
            args.push_back(game_placeholder(text, descriptor, paths, username, options));
    } else {
        std::vector<std::string> features;
        if (sized)
            features.push_back(CUSTOM_RESOLUTION);
        const Node game = descriptor.at("arguments").at("game");
        for (std::size_t i = 0; i < game.size(); ++i) {
            size_rule = size_rule || asks_for_size(game.at(i).value());
            for (const std::string& text : element_texts(game.at(i), osname, true, features))
                args.push_back(game_placeholder(text, descriptor, paths, username, options));
        }
    }
    // Versions without the feature rule (all before 1.13) take the size as plain arguments.
    const bool has_width = std::find(args.begin() + static_cast<std::ptrdiff_t>(game_start), args.end(), "--width") != args.end();
    if (sized && !size_rule && !has_width) {
        for (const std::string& text : {std::string("--width"), std::to_string(options.width), std::string("--height"),
                                        std::to_string(options.height)})
            args.push_back(text);
    }
    return args;
}

std::vector<std::string> launch_files(const Descriptor& d, const LaunchOptions& options)
{
    const std::string version_local = paths::require("minecraft/versions", d.version, paths::Form::name);
    d.document.get();
    std::vector<std::string> files = {version_local + "/version.jar"};
    std::set<std::string> keys;
    for (const Library& library : d.libraries.get()) {
        if (!library.passes.get())
            continue;
        if (library.key && !keys.insert(*library.key).second)
            continue;
        const std::optional<std::string>& artifact = library.artifact.get();
        const std::optional<std::string>& natives = library.natives.get();
        for (const std::optional<std::string>* path : {&artifact, &natives})
            if (*path)
                files.push_back(paths::require(LIBRARY_DIR, **path));
    }
    if (options.java.empty()) {
        files.push_back(paths::require("minecraft/java", d.runtime.get(), paths::Form::name) + "/bin/" +
                        (d.osname == "windows" ? "javaw.exe" : "java"));
    } else {
        files.push_back(options.java);
    }
    files.push_back(d.asset_index.get());
    return files;
}

std::vector<std::string> launch_files(const std::string& version, std::string_view osname, const LaunchOptions& options)
{
    paths::require("minecraft/versions", version, paths::Form::name);
    return launch_files(load_descriptor(version, osname), options);
}

std::vector<std::string> get_start_command(const Descriptor& d, const json& /*post*/, const json& user,
                                           const std::string& loader, const LaunchOptions& options)
{
    const std::string version_local = paths::require("minecraft/versions", d.version, paths::Form::name);
    const json& descriptor = d.document.get();
    // From the assembly directory minecraft/assemblies/<id>, two levels below the game root.
    const std::string version_dir = "../../" + version_local.substr(paths::GAME_ROOT.size() + 1);
    const std::string versionjar = keeps_version_jar(descriptor, loader) ? version_dir + "/version.jar" : "";
    const std::vector<std::string> libs = class_path(LIBRARY_TREE, d.libraries.get(), versionjar);
    const std::string& username = Node(user, "user record").at("data").at("minecraft").at("nickname").text();
    const json paths = {{"assets", ASSET_TREE}, {"version", version_dir + "/version"}};
    std::vector<std::string> args = get_args(paths, descriptor, username, libs, d.osname, options);

    const std::string program = paths::require("minecraft/java", d.runtime.get(), paths::Form::name) + "/bin/" +
                                std::string(platform::named(d.osname).java_program);

    std::vector<std::string> command;
    command.reserve(args.size() + 1);
    command.push_back(options.java.empty() ? working_directory() + "/" + program : options.java);
    for (std::string& arg : args)
        command.push_back(std::move(arg));
    return command;
}

std::vector<std::string> get_start_command(const std::string& version, const json& post, const json& user,
                                           const std::string& loader, std::string_view osname,
                                           const LaunchOptions& options)
{
    paths::require("minecraft/versions", version, paths::Form::name);
    return get_start_command(load_descriptor(version, osname), post, user, loader, options);
}

}  // namespace minecraft
