#include "settings.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "files.h"
#include "json_node.h"
#include "json_text.h"
#include "launcher_messages.h"

namespace launcher {

namespace {

using json = nlohmann::ordered_json;

constexpr int MB = 1024 * 1024;
// When the machine will not tell its memory, the slider still needs an end.
constexpr int UNKNOWN_MACHINE_MB = 65536;

bool is_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

bool is_control(char ch)
{
    const auto byte = static_cast<unsigned char>(ch);
    return byte < 0x20 || byte == 0x7f;
}

[[noreturn]] void damaged(const std::string& what)
{
    throw SettingsError(messages::settings_damaged(SETTINGS_PATH, what));
}

// The settings' members through the checked accessor, whose error names the member.
std::string text_member(const json_node::Node& doc, const char* member)
{
    return doc.has(member) ? doc.at(member).text() : std::string();
}

int side_member(const json_node::Node& doc, const char* member)
{
    if (!doc.has(member))
        return 0;
    const json_node::Node side = doc.at(member);
    if (!side.value().is_number_integer())
        side.wrong("a whole number");
    const auto value = side.value().get<std::int64_t>();
    if (value < 0 || value > MAX_WINDOW_SIDE)
        damaged(messages::side_member_out_of_range(member, std::to_string(MAX_WINDOW_SIDE)));
    return static_cast<int>(value);
}

// A whole number from 0 to max; 0 when missing.
int count_member(const json_node::Node& doc, const char* member, int max)
{
    if (!doc.has(member))
        return 0;
    const json_node::Node count = doc.at(member);
    if (!count.value().is_number_integer())
        count.wrong("a whole number");
    const auto value = count.value().get<std::int64_t>();
    if (value < 0 || value > max)
        damaged(messages::side_member_out_of_range(member, std::to_string(max)));
    return static_cast<int>(value);
}

}  // namespace

std::vector<std::string> split_jvm_arguments(const std::string& text)
{
    if (text.size() > MAX_JVM_ARGUMENTS_BYTES)
        throw SettingsError(messages::jvm_arguments_too_long(std::to_string(MAX_JVM_ARGUMENTS_BYTES)));
    std::vector<std::string> parts;
    std::string current;
    bool in_part = false;
    bool quoted = false;
    for (const char ch : text) {
        if (is_control(ch) && !is_space(ch))
            throw SettingsError(messages::JVM_CONTROL_CHARACTER);
        if (ch == '"') {
            quoted = !quoted;
            in_part = true;
        } else if (is_space(ch) && !quoted) {
            if (in_part)
                parts.push_back(std::move(current));
            current.clear();
            in_part = false;
        } else {
            current += ch;
            in_part = true;
        }
    }
    if (quoted)
        throw SettingsError(messages::JVM_UNCLOSED_QUOTE);
    if (in_part)
        parts.push_back(std::move(current));
    for (const std::string& part : parts)
        if (part.empty() || part.front() != '-')
            throw SettingsError(messages::jvm_argument_not_option(part));
    return parts;
}

void check_settings(const Settings& settings)
{
    if (!settings.java.empty()) {
        if (std::any_of(settings.java.begin(), settings.java.end(), is_control))
            throw SettingsError(messages::JAVA_CONTROL_CHARACTER);
        if (!files::u8path(settings.java).is_absolute())
            throw SettingsError(messages::java_not_absolute(settings.java));
    }
    split_jvm_arguments(settings.jvm_arguments);
    const bool width = settings.width != 0;
    const bool height = settings.height != 0;
    if (width != height)
        throw SettingsError(messages::WINDOW_SIZE_BOTH);
    for (const int side : {settings.width, settings.height})
        if (side < 0 || side > MAX_WINDOW_SIDE)
            throw SettingsError(messages::window_side_out_of_range(std::to_string(MAX_WINDOW_SIDE)));
    if (settings.parallel_downloads < 0 || settings.parallel_downloads > MAX_PARALLEL_DOWNLOADS)
        throw SettingsError(messages::parallel_downloads_out_of_range(std::to_string(MAX_PARALLEL_DOWNLOADS)));
    if (settings.speed_limit_kib < 0 || settings.speed_limit_kib > MAX_SPEED_LIMIT_KIB)
        throw SettingsError(messages::speed_limit_out_of_range(std::to_string(MAX_SPEED_LIMIT_KIB)));
}

void apply_transfer_settings(const network::CancelToken& token)
{
    Settings settings;
    try {
        settings = read_settings();
    } catch (const std::exception&) {
        // the defaults: a damaged file is told when the settings are opened or the game starts
    }
    token.set_parallel_downloads(static_cast<std::size_t>(settings.parallel_downloads));
    token.set_speed_limit(static_cast<std::uint64_t>(settings.speed_limit_kib) * 1024);
}

Settings read_settings()
{
    Settings settings;
    std::error_code ec;
    if (!std::filesystem::exists(files::u8path(SETTINGS_PATH), ec))
        return settings;
    json doc;
    try {
        doc = json_text::parse_file(SETTINGS_PATH);
    } catch (const std::exception&) {
        // The parser's own words (in English, with offsets) would not help the player.
        damaged(messages::NOT_JSON);
    }
    if (!doc.is_object())
        damaged(messages::NOT_JSON_OBJECT);
    try {
        const json_node::Node node(doc, SETTINGS_PATH);
        settings.java = text_member(node, "java");
        settings.jvm_arguments = text_member(node, "jvm_arguments");
        settings.width = side_member(node, "width");
        settings.height = side_member(node, "height");
        settings.parallel_downloads = count_member(node, "parallel_downloads", MAX_PARALLEL_DOWNLOADS);
        settings.speed_limit_kib = count_member(node, "speed_limit_kib", MAX_SPEED_LIMIT_KIB);
    } catch (const SettingsError&) {
        throw;  // already told as a damaged file
    } catch (const std::exception& e) {
        damaged(e.what());  // a member of the wrong kind, named by the accessor
    }
    try {
        check_settings(settings);
    } catch (const SettingsError& e) {
        damaged(e.what());
    }
    return settings;
}

void write_settings(const Settings& settings)
{
    check_settings(settings);
    json doc = json::object();
    doc["java"] = settings.java;
    doc["jvm_arguments"] = settings.jvm_arguments;
    doc["width"] = settings.width;
    doc["height"] = settings.height;
    doc["parallel_downloads"] = settings.parallel_downloads;
    doc["speed_limit_kib"] = settings.speed_limit_kib;
    const files::FileLock lock(SETTINGS_PATH);
    files::write_file_atomic(SETTINGS_PATH, json_text::dump(doc));
}

int read_ram()
{
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(files::u8path(CONFIG_PATH), ec))
            return 0;
        // The game's own reader: what the slider shows is what the launch command uses.
        const std::optional<minecraft::GameConfig> config = minecraft::read_game_config();
        if (!config)
            return 0;
        const json& ram = config->ram;
        std::int64_t value = 0;
        if (ram.is_number_integer()) {
            value = ram.get<std::int64_t>();
        } else if (ram.is_string()) {
            const std::string text = ram.get<std::string>();
            if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char ch) {
                    return ch >= '0' && ch <= '9';
                }))
                return 0;
            value = std::stoll(text);
        }
        return value > 0 && value <= 1024 * 1024 ? static_cast<int>(value) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void write_ram(int mb)
{
    if (mb < MIN_RAM_MB)
        throw SettingsError(messages::ram_too_small(std::to_string(MIN_RAM_MB)));
    json doc = json::object();
    // The other members of config.json stay, whoever else writes it meanwhile.
    const files::FileLock lock(CONFIG_PATH);
    std::error_code ec;
    if (std::filesystem::exists(files::u8path(CONFIG_PATH), ec)) {
        try {
            doc = json_text::parse_file(CONFIG_PATH);
        } catch (const std::exception& e) {
            throw SettingsError(messages::config_unreadable(CONFIG_PATH, e.what()));
        }
        if (!doc.is_object())
            throw SettingsError(messages::config_not_object(CONFIG_PATH));
    }
    doc["ram"] = mb;
    files::write_file_atomic(CONFIG_PATH, json_text::dump(doc));
}

MemoryRange memory_range(std::uint64_t machine_bytes, int configured_mb)
{
    MemoryRange range;
    const std::uint64_t machine_mb = machine_bytes / MB;
    std::uint64_t top = machine_mb == 0 ? UNKNOWN_MACHINE_MB : machine_mb;
    top = std::min<std::uint64_t>(top, 1024 * 1024);
    top -= top % RAM_STEP_MB;
    range.max_mb = std::max(MIN_RAM_MB, static_cast<int>(top));
    const int wanted = configured_mb > 0 ? configured_mb : DEFAULT_RAM_MB;
    range.value_mb = std::clamp(wanted, range.min_mb, range.max_mb);
    return range;
}

minecraft::LaunchOptions launch_options(const Settings& settings)
{
    check_settings(settings);
    minecraft::LaunchOptions options;
    if (!settings.java.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(files::u8path(settings.java), ec))
            throw SettingsError(messages::java_not_found(settings.java));
        options.java = settings.java;
    }
    options.jvm_extra = split_jvm_arguments(settings.jvm_arguments);
    options.width = settings.width;
    options.height = settings.height;
    return options;
}

minecraft::LaunchOptions launch_options()
{
    return launch_options(read_settings());
}

}  // namespace launcher
