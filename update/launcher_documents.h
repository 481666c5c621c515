// The updater's documents, each read and checked once into a model: the launcher manifest
// (".data/info.json": the files of each platform and the start commands) and the update list
// (".data/updates.json"). Later steps take the model, never the text. What a document lacks
// is kept as the failure its check met, thrown where the run first needs that member, so a
// run still stops where and as it always stopped.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "signing.h"

namespace updater {

using json = nlohmann::ordered_json;

// A member read and checked once: its value, or the failure its check met.
template <class T>
class Checked {
public:
    Checked() = default;
    explicit Checked(T value) : value_(std::move(value)) {}
    explicit Checked(std::exception_ptr failure) : failure_(std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    // The value, or the failure thrown.
    const T& get() const
    {
        if (!value_)
            std::rethrow_exception(failure_);
        return *value_;
    }

private:
    std::optional<T> value_;
    std::exception_ptr failure_;
};

// One entry of the manifest's "files" for the platform.
struct LauncherFile {
    std::string path;                   // as the manifest names it (the key)
    std::optional<std::string> target;  // its checked local path; none: refused (paths::in_working_directory)
    Checked<std::string> url;           // "url", the path the post serves it at
    Checked<std::string> hash;          // "hash", its SHA-256
    std::uint64_t size;                 // from the signed index; network::unknown_size without one
};

// The launcher manifest for one platform.
struct LauncherManifest {
    std::string os;
    // The platform's entries ("os" the platform's or "all") in the manifest's order, up to the
    // first entry without "os".
    std::vector<LauncherFile> files;
    // The failure of that entry (none when every entry has one): the repair meets it after
    // the files before it.
    std::exception_ptr files_end;
    // The platform's "start_command".
    Checked<std::vector<std::string>> start_command;
};

// The start command of the manifest for os: a non-empty sequence of texts.
Checked<std::vector<std::string>> start_command_of(const json& info, const std::string& os);

// Reads the manifest for os; index: the run's signed index (the files' sizes), or nullptr.
// Throws when it has no "files" object.
LauncherManifest read_launcher_manifest(const json& info, const std::string& os, const signing::Index* index);

// The update list above the installed update number.
struct UpdateList {
    long long number = -1;  // ver.xt's when the list was read (-1: none)
    json sets;              // "versions"
    json merged;            // the sets above number, merged (update_sets::merge_pending)
    // "version" as the list writes it (a whole number, one beyond 64 bits too).
    Checked<std::string> version;
};

// Reads the list against the installed number. Throws when it has no "versions", or they
// are no sequence of objects.
UpdateList read_update_list(const json& list, long long number);

}  // namespace updater
