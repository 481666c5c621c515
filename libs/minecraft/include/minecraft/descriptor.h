// Version descriptors as the launcher reads them: one descriptor merged with the parents it
// inherits from ("inheritsFrom"), the libraries' artifact and natives paths (from "downloads"
// or from their Maven coordinates), and the extraction of natives before a launch.
// Functions throw std::runtime_error naming the descriptor and the member that is missing or
// of the wrong kind, or the path that cannot be read or is refused.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_node.h"
#include "minecraft/game.h"
#include "platform.h"

namespace minecraft {

// How many descriptors may stand above a child in an "inheritsFrom" chain.
inline constexpr std::size_t MAX_PARENTS = 8;

// Descriptors are read through the checked accessor, so errors name the member; this is how
// they name the descriptor.
using json_node::Node;
inline constexpr const char* DESCRIPTOR = "version descriptor";

// The path below the library tree that Maven coordinates "group:artifact:version[:classifier]
// [@extension]" name: group with "." as "/", then artifact/version/artifact-version
// [-classifier].extension ("jar" by default). classifier, when not empty, takes the place of
// the coordinates' own. Throws for coordinates without group, artifact and version.
std::string maven_path(const std::string& coordinates, const std::string& classifier = {});

// The library's plain artifact path: "downloads" -> "artifact" -> "path", or the Maven path
// of its "name" when the artifact names no path (or when there is no "downloads" ->
// "artifact" and no "natives"). A library with "natives" and no artifact holds native code
// only: it has none, and the answer is empty.
std::optional<std::string> artifact_path(const Node& library);

// The natives classifier of the library for the platform ("natives" -> osname, "${arch}"
// replaced by arch_bits), or empty when it names none.
std::optional<std::string> natives_classifier(const Node& library, std::string_view osname,
                                              std::string_view arch_bits = platform::current.arch_bits);
// The path of that classifier's jar below the library tree: "downloads" -> "classifiers" ->
// classifier -> "path", or the Maven path of "name" with the classifier. Empty when the
// library has no natives for the platform.
std::optional<std::string> natives_path(const Node& library, std::string_view osname);

// The key a library is known by when descriptors are merged and the class path is built: the
// Maven "group:artifact[:classifier]" of its "name" (the version left out, so a newer one
// replaces an older one), or its artifact path when it has no such name; "natives " in front
// for an entry with "natives". Empty for an entry that names nothing.
std::optional<std::string> library_key(const json& library);

// child with parent merged in the way launchers merge an inheriting profile: the child's
// libraries first, then the parent's but those whose library_key the child already lists;
// "arguments" -> "game" and "jvm" concatenated, the parent's first; every other member
// ("mainClass", "minecraftArguments", "assetIndex", "javaVersion", "hash", ...) the child's
// when it has it, else the parent's. "inheritsFrom" is not kept.
json merge_descriptors(const json& child, const json& parent);

// The asset tree, and the index a descriptor names in it:
// minecraft/assets/indexes/<"assetIndex" -> "id">.json ("5" for a descriptor without
// "assetIndex"). Throws for an id that is no plain file name.
inline constexpr const char* ASSET_DIR = "minecraft/assets";
std::string asset_index_file(const json& descriptor);

// minecraft/versions/<version>/version.json, parsed.
json read_version_file(const std::string& version);

// The names of the parents of version, nearest first, read from "inheritsFrom" of each
// descriptor in turn. fetch_missing, when given, is called with a parent's name when its
// descriptor file is missing and may bring it. Throws for a missing parent, a loop, or more
// than MAX_PARENTS parents.
std::vector<std::string> parent_versions(const std::string& version,
                                         const std::function<void(const std::string&)>& fetch_missing = {});

// The descriptor of version with every parent merged in: the one the launch command, the
// installation and the integrity check read. A descriptor without "inheritsFrom" comes back
// as it lies on disk.
json read_descriptor(const std::string& version);

// A value read from a document once, with the check its readers make: the value, or what the
// reading failed with, which is thrown where an operation takes the value. So an operation that
// reads a document up front still fails at the step, and with the text, it always failed with.
template <typename T>
class Checked {
public:
    template <typename Read>
    static Checked of(Read&& read)
    {
        Checked checked;
        try {
            checked.value_.emplace(read());
        } catch (...) {
            checked.error_ = std::current_exception();
        }
        return checked;
    }
    // The value; throws what reading it failed with.
    const T& get() const
    {
        if (error_)
            std::rethrow_exception(error_);
        return *value_;
    }
    // The value, or nullptr when reading it failed.
    const T* if_read() const { return value_ ? &*value_ : nullptr; }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

// One entry of a descriptor's "libraries", read once for one platform.
struct Library {
    Node entry;                                      // the entry itself, in the merged document
    std::optional<std::string> key;                  // library_key
    Checked<std::optional<std::string>> artifact;    // artifact_path
    Checked<std::optional<std::string>> natives;     // natives_path for the platform
    Checked<bool> passes;                            // library_passes for the platform
    Checked<std::vector<std::string>> exclude;       // "extract" -> "exclude", the prefixes natives leave out
};

// A version's descriptor with its "inheritsFrom" chain, each file of the chain read and parsed
// once, merged as read_descriptor merges it, and its members read once for one platform.
// Move only: its libraries point into its document.
struct Descriptor {
    Descriptor() = default;
    Descriptor(Descriptor&&) = default;
    Descriptor& operator=(Descriptor&&) = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    std::string version;
    std::string osname;
    std::vector<std::string> parents;       // nearest first, as parent_versions answers them
    Checked<json> document;                 // read_descriptor's answer (its errors with it)
    Checked<std::vector<Library>> libraries;  // "libraries", each entry read
    Checked<std::string> asset_index;       // asset_index_file
    Checked<std::string> runtime;           // "javaVersion" -> "tarvik" -> "name"
};

// The entries of a descriptor document's "libraries", each read for a platform. Throws when
// "libraries" is missing or no sequence.
std::vector<Library> read_libraries(const json& document, std::string_view osname);

// Reads version's descriptor and its parents, fails as parent_versions(version, fetch_missing)
// fails (fetch_missing may bring a parent whose file is missing); what read_descriptor would
// fail with beyond that (the chain over one document's limits, a member that cannot be merged)
// is the document's error.
Descriptor load_descriptor(const std::string& version, std::string_view osname = platform::current.os,
                           const std::function<void(const std::string&)>& fetch_missing = {});

// Extracts the natives of the version for the platform into assembly_dir/natives: the
// classifier jar of every library with "natives" that passes its rules and lies in the
// library tree, leaving out the entries under its "extract" -> "exclude" prefixes, through
// the safe ZIP extraction, over what the directory holds. A missing jar is passed over as the
// class path passes over a missing library.
void extract_natives(const std::string& version, const std::string& assembly_dir, std::string_view osname = platform::current.os);
// The same for a descriptor already read, for its platform.
void extract_natives(const Descriptor& descriptor, const std::string& assembly_dir);

// Rule weighing (libraries against "x86", JVM arguments against "x86_64"), shared with the
// launch command. with_features: game-argument rules, whose "features" hold when each one
// asked for is on exactly when it is among enabled (e.g. "has_custom_resolution").
bool library_passes(const Node& library, std::string_view osname);
bool rules_pass(const Node& element, std::string_view arch, std::string_view osname, bool with_features = false,
                const std::vector<std::string>& enabled = {});

}  // namespace minecraft
