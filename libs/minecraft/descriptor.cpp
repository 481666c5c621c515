#include "minecraft/descriptor.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "files.h"
#include "json_text.h"
#include "paths.h"
#include "unzip.h"

namespace fs = std::filesystem;

namespace minecraft {

namespace {

// What an allow rule without "arch" stands for, in both columns.
constexpr const char* ALLOW_ARCH_DEFAULT = "x86";

std::string optional_text(const Node& os, const std::string& key, std::string fallback)
{
    return os.has(key) ? os.at(key).text() : std::move(fallback);
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// Whether one rule clears the pass flag. An allow rule clears it when one of its conditions
// fails, any other rule when one of them matches; a rule only ever clears, never sets. A rule
// without "os" is weighed as one with an empty "os", as older descriptors write
// {"action": "allow"} for "everywhere".
bool rule_clears(const Node& rule, std::string_view arch, std::string_view osname, bool with_features,
                 const std::vector<std::string>& enabled)
{
    const bool allow = rule.at("action").text() == "allow";
    bool clears = false;
    if (with_features && rule.has("features")) {
        const Node features = rule.at("features");
        if (!features.value().is_object())
            features.wrong("an object");
        // The features hold when each one asked for is as the launcher has it: on when the
        // caller turned it on (a custom window size), off otherwise (no demo user, no quick play).
        bool hold = true;
        for (const auto& item : features.value().items()) {
            const Node flag = features.at(item.key());
            if (!flag.value().is_boolean())
                flag.wrong("a truth value");
            const bool on = std::find(enabled.begin(), enabled.end(), item.key()) != enabled.end();
            hold = hold && flag.value().get<bool>() == on;
        }
        clears = allow ? !hold : hold;
        // Feature rules, as real descriptors carry them, name no platform.
        if (!rule.has("os"))
            return clears;
    }
    static const json no_os = json::object();
    const Node os = rule.has("os") ? rule.at("os") : Node(no_os, DESCRIPTOR);
    if (!os.value().is_object())
        os.wrong("an object");
    const std::string name = optional_text(os, "name", allow ? std::string(osname) : std::string());
    const std::string rule_arch = optional_text(os, "arch", allow ? std::string(ALLOW_ARCH_DEFAULT) : std::string());
    if (allow)
        return clears || name != osname || rule_arch != arch;
    return clears || name == osname || rule_arch == arch;
}

}  // namespace

std::optional<std::string> library_key(const json& library)
{
    if (!library.is_object())
        return std::nullopt;
    std::optional<std::string> key;
    if (library.contains("name") && library.at("name").is_string()) {
        std::string name = library.at("name").get<std::string>();
        if (const std::size_t at = name.rfind('@'); at != std::string::npos)
            name.resize(at);
        const std::vector<std::string> parts = split(name, ':');
        if (parts.size() >= 3 && parts.size() <= 4 && !parts[0].empty() && !parts[1].empty())
            key = parts[0] + ":" + parts[1] + (parts.size() == 4 ? ":" + parts[3] : std::string());
    }
    if (!key) {
        try {
            key = artifact_path(Node(library, DESCRIPTOR));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // A natives entry names the same library as its plain entry (text2speech in 1.12.2), and
    // brings other files.
    if (key && library.contains("natives"))
        *key = "natives " + *key;
    return key;
}

namespace {

json merged_arguments(const json& child, const json& parent)
{
    json merged = json::object();
    for (const char* kind : {"game", "jvm"}) {
        const bool in_parent = parent.is_object() && parent.contains(kind);
        const bool in_child = child.is_object() && child.contains(kind);
        if (!in_parent && !in_child)
            continue;
        if (in_parent && in_child && parent.at(kind).is_array() && child.at(kind).is_array()) {
            json sequence = parent.at(kind);
            for (const json& element : child.at(kind))
                sequence.push_back(element);
            merged[kind] = std::move(sequence);
        } else if (in_child && (!in_parent || !child.at(kind).is_array())) {
            // One side only, or a side that is no sequence, which the launch command names.
            merged[kind] = child.at(kind);
        } else {
            merged[kind] = parent.at(kind);
        }
    }
    return merged;
}

std::string descriptor_file(const std::string& version)
{
    return paths::require("minecraft/versions", version, paths::Form::name) + "/version.json";
}

// The parent a descriptor names, when it names one.
std::optional<std::string> parent_of(const json& descriptor, const std::string& version)
{
    const Node node(descriptor, std::string(DESCRIPTOR) + " " + version);
    if (!node.has("inheritsFrom"))
        return std::nullopt;
    return node.at("inheritsFrom").text();
}

}  // namespace

std::string maven_path(const std::string& coordinates, const std::string& classifier)
{
    std::string name = coordinates;
    std::string extension = "jar";
    if (const std::size_t at = name.rfind('@'); at != std::string::npos) {
        extension = name.substr(at + 1);
        name.resize(at);
    }
    const std::vector<std::string> parts = split(name, ':');
    const bool complete = parts.size() >= 3 && parts.size() <= 4 &&
                          std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
    if (!complete || extension.empty())
        throw std::runtime_error("not Maven coordinates (group:artifact:version[:classifier][@extension]): " +
                                 coordinates);
    std::string group = parts[0];
    replace_all(group, ".", "/");
    const std::string& artifact = parts[1];
    const std::string& version = parts[2];
    const std::string suffix = !classifier.empty() ? classifier : parts.size() == 4 ? parts[3] : std::string();
    return group + "/" + artifact + "/" + version + "/" + artifact + "-" + version +
           (suffix.empty() ? "" : "-" + suffix) + "." + extension;
}

std::optional<std::string> artifact_path(const Node& library)
{
    const bool has_artifact = library.has("downloads") && library.at("downloads").has("artifact");
    if (has_artifact && library.at("downloads").at("artifact").has("path"))
        return library.at("downloads").at("artifact").at("path").text();
    if (!has_artifact && library.has("natives"))
        return std::nullopt;
    const Node name = library.at("name");
    try {
        return maven_path(name.text());
    } catch (const std::runtime_error&) {
        name.wrong("Maven coordinates");
    }
}

std::optional<std::string> natives_classifier(const Node& library, std::string_view osname,
                                              std::string_view arch_bits)
{
    if (!library.has("natives"))
        return std::nullopt;
    const Node natives = library.at("natives");
    if (!natives.has(std::string(osname)))
        return std::nullopt;
    std::string classifier = natives.at(std::string(osname)).text();
    replace_all(classifier, "${arch}", arch_bits);
    return classifier;
}

std::optional<std::string> natives_path(const Node& library, std::string_view osname)
{
    const std::optional<std::string> classifier = natives_classifier(library, osname);
    if (!classifier)
        return std::nullopt;
    if (library.has("downloads") && library.at("downloads").has("classifiers")) {
        const Node classifiers = library.at("downloads").at("classifiers");
        if (classifiers.has(*classifier) && classifiers.at(*classifier).has("path"))
            return classifiers.at(*classifier).at("path").text();
    }
    const Node name = library.at("name");
    try {
        return maven_path(name.text(), *classifier);
    } catch (const std::runtime_error&) {
        name.wrong("Maven coordinates");
    }
}

bool rules_pass(const Node& element, std::string_view arch, std::string_view osname, bool with_features,
                const std::vector<std::string>& enabled)
{
    if (!element.has("rules"))
        return true;
    const Node rules = element.at("rules");
    bool pass = true;
    // Every rule is weighed, so a malformed later rule fails even after an earlier one cleared.
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (rule_clears(rules.at(i), arch, osname, with_features, enabled))
            pass = false;
    return pass;
}

bool library_passes(const Node& library, std::string_view osname)
{
    return rules_pass(library, platform::named(osname).library_arch, osname);
}

std::string asset_index_file(const json& descriptor)
{
    const Node node(descriptor, DESCRIPTOR);
    const std::string id = node.has("assetIndex") ? node.at("assetIndex").at("id").text() : std::string("5");
    return paths::require(std::string(ASSET_DIR) + "/indexes", id + ".json", paths::Form::name);
}

json merge_descriptors(const json& child, const json& parent)
{
    if (!child.is_object())
        Node(child, DESCRIPTOR).wrong("an object");
    if (!parent.is_object())
        Node(parent, DESCRIPTOR).wrong("an object");
    json merged = parent;
    for (const auto& [key, value] : child.items())
        if (key != "libraries" && key != "arguments")
            merged[key] = value;
    merged.erase("inheritsFrom");

    if (child.contains("libraries") || parent.contains("libraries")) {
        const json none = json::array();
        const json& own = child.contains("libraries") ? child.at("libraries") : none;
        const json& inherited = parent.contains("libraries") ? parent.at("libraries") : none;
        if (!own.is_array() || !inherited.is_array()) {
            merged["libraries"] = own.is_array() ? inherited : own;  // the launch command names it
        } else {
            std::set<std::string> listed;
            for (const json& library : own)
                if (const auto key = library_key(library))
                    listed.insert(*key);
            json libraries = own;
            for (const json& library : inherited) {
                const auto key = library_key(library);
                if (!key || !listed.count(*key))
                    libraries.push_back(library);
            }
            merged["libraries"] = std::move(libraries);
        }
    }
    if (child.contains("arguments") || parent.contains("arguments")) {
        const json none = json::object();
        merged["arguments"] = merged_arguments(child.contains("arguments") ? child.at("arguments") : none,
                                               parent.contains("arguments") ? parent.at("arguments") : none);
    }
    return merged;
}

namespace {

json read_counted(const std::string& version, json_text::Budget& budget)
{
    const std::string path = descriptor_file(version);
    try {
        return json_text::parse_file(path, budget);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string(DESCRIPTOR) + " " + path + ": not a JSON document: " + e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot read the ") + DESCRIPTOR + ": " + e.what());
    }
}

}  // namespace

json read_version_file(const std::string& version)
{
    json_text::Budget budget;
    return read_counted(version, budget);
}

namespace {

// One file of a chain as it was read: its document, and what parsing it took of one
// document's limits.
struct ChainFile {
    std::string version;
    json document;
    json_text::Budget used;
};

ChainFile read_chain_file(const std::string& version)
{
    json_text::Budget budget;
    const json_text::Budget whole = budget;
    json document = read_counted(version, budget);
    return {version, std::move(document), {whole.bytes - budget.bytes, whole.values - budget.values}};
}

// read_descriptor's merge of a chain already read (child first, then its parents nearest
// first), in its order: the child, the top, then each level down, merged as it comes.
// Together the files keep to one document's limits, counted in that order.
json merge_chain(std::vector<ChainFile>& chain)
{
    if (chain.size() == 1)
        return std::move(chain.front().document);
    json_text::Budget left;
    const auto take = [&left](const ChainFile& file) {
        if (file.used.bytes > left.bytes || file.used.values > left.values) {
            // Over what the others left: read again within it, for the text that says so.
            read_counted(file.version, left);
            throw std::logic_error("the descriptor " + file.version + " changed while it was read");
        }
        left.bytes -= file.used.bytes;
        left.values -= file.used.values;
    };
    take(chain.front());
    take(chain.back());
    json merged = std::move(chain.back().document);
    for (std::size_t i = chain.size() - 2; i > 0; --i) {
        take(chain[i]);
        merged = merge_descriptors(chain[i].document, merged);
    }
    return merge_descriptors(chain.front().document, merged);
}

// The files of version's chain, child first, then each parent nearest first, each read once:
// a parent whose file is missing is first handed to fetch_missing (when given). Throws for a
// missing parent, a loop, or more than MAX_PARENTS parents.
std::vector<ChainFile> read_chain(const std::string& version,
                                  const std::function<void(const std::string&)>& fetch_missing)
{
    std::vector<ChainFile> chain = {read_chain_file(version)};
    std::set<std::string> seen = {version};
    for (;;) {
        const std::string current = chain.back().version;
        const std::optional<std::string> parent = parent_of(chain.back().document, current);
        if (!parent)
            return chain;
        if (seen.count(*parent))
            throw std::runtime_error(std::string(DESCRIPTOR) + " " + version + ": \"inheritsFrom\" loops back to " +
                                     *parent);
        if (chain.size() - 1 == MAX_PARENTS)
            throw std::runtime_error(std::string(DESCRIPTOR) + " " + version + ": more than " +
                                     std::to_string(MAX_PARENTS) + " descriptors above it");
        const std::string file = descriptor_file(*parent);
        if (!files::exists(file) && fetch_missing)
            fetch_missing(*parent);
        if (!files::exists(file))
            throw std::runtime_error(std::string(DESCRIPTOR) + " " + current + " inherits from " + *parent +
                                     ", whose descriptor " + file + " is missing");
        seen.insert(*parent);
        chain.push_back(read_chain_file(*parent));
    }
}

std::vector<std::string> exclude_prefixes(const Node& library)
{
    std::vector<std::string> exclude;
    if (library.has("extract") && library.at("extract").has("exclude")) {
        const Node prefixes = library.at("extract").at("exclude");
        for (std::size_t j = 0; j < prefixes.size(); ++j)
            exclude.push_back(prefixes.at(j).text());
    }
    return exclude;
}

}  // namespace

std::vector<Library> read_libraries(const json& document, std::string_view osname)
{
    const Node libraries = Node(document, DESCRIPTOR).at("libraries");
    std::vector<Library> read;
    read.reserve(libraries.size());
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const Node library = libraries.at(i);
        read.push_back({library, library_key(library.value()),
                        Checked<std::optional<std::string>>::of([&] { return artifact_path(library); }),
                        Checked<std::optional<std::string>>::of([&] { return natives_path(library, osname); }),
                        Checked<bool>::of([&] { return library_passes(library, osname); }),
                        Checked<std::vector<std::string>>::of([&] { return exclude_prefixes(library); })});
    }
    return read;
}

Descriptor load_descriptor(const std::string& version, std::string_view osname,
                           const std::function<void(const std::string&)>& fetch_missing)
{
    std::vector<ChainFile> chain = read_chain(version, fetch_missing);
    Descriptor descriptor;
    descriptor.version = version;
    descriptor.osname = std::string(osname);
    for (std::size_t i = 1; i < chain.size(); ++i)
        descriptor.parents.push_back(chain[i].version);
    descriptor.document = Checked<json>::of([&] { return merge_chain(chain); });
    const json* merged = descriptor.document.if_read();
    const auto from_document = [&](auto read) {
        using T = decltype(read(*merged));
        return merged ? Checked<T>::of([&] { return read(*merged); })
                      : Checked<T>::of([&]() -> T { descriptor.document.get(); return T(); });
    };
    descriptor.libraries = from_document([&](const json& d) { return read_libraries(d, osname); });
    descriptor.asset_index = from_document([](const json& d) { return asset_index_file(d); });
    descriptor.runtime = from_document(
        [](const json& d) { return Node(d, DESCRIPTOR).at("javaVersion").at("tarvik").at("name").text(); });
    return descriptor;
}

std::vector<std::string> parent_versions(const std::string& version,
                                         const std::function<void(const std::string&)>& fetch_missing)
{
    std::vector<std::string> parents;
    const std::vector<ChainFile> chain = read_chain(version, fetch_missing);
    for (std::size_t i = 1; i < chain.size(); ++i)
        parents.push_back(chain[i].version);
    return parents;
}

json read_descriptor(const std::string& version)
{
    std::vector<ChainFile> chain = read_chain(version, {});
    return merge_chain(chain);
}

void extract_natives(const Descriptor& descriptor, const std::string& assembly_dir)
{
    for (const Library& library : descriptor.libraries.get()) {
        if (!library.passes.get())
            continue;
        const std::optional<std::string>& path = library.natives.get();
        if (!path)
            continue;
        const std::string jar = paths::require("minecraft/libs", *path);
        if (!files::exists(jar))
            continue;
        // assembly_dir is the launcher's own, checked path.
        unzip::extract_zip(jar, assembly_dir + "/natives", library.exclude.get());
    }
}

void extract_natives(const std::string& version, const std::string& assembly_dir, std::string_view osname)
{
    extract_natives(load_descriptor(version, osname), assembly_dir);
}

}  // namespace minecraft
