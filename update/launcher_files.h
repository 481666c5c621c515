// The worker's procedure: the launcher manifest, the file repair, the incremental update and
// the launcher start. Everything runs on the caller's thread and reports through callbacks;
// nothing here touches a widget. Functions throw std::runtime_error (or nlohmann's
// json::exception) unless they say otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher_documents.h"
#include "network.h"
#include "platform.h"
#include "process.h"
#include "signing.h"
#include "tarvikapi/post_files.h"

namespace updater {

using json = nlohmann::ordered_json;

// The platform's name in the launcher manifest (the Platform's, kept under the name the
// updater's functions take as their default).
inline const std::string OSNAME{platform::current.os};

// What the worker may do with the window; each call only posts to the GUI thread.
struct Callbacks {
    network::LabelFn label;
    network::ProgressFn progress;
    std::function<void()> release;  // the window's deletion
    // The run stopped: the status line to show, and whether starting the launcher without
    // updating may be offered.
    std::function<void(const std::string& line, bool offer_start)> failed;
};

// The start command of the last successful launcher start, beside ver.xt.
inline constexpr const char* START_COMMAND_PATH = "start_command.json";
// The lock two updaters in one folder take turns on (the file "update.lock").
inline constexpr const char* UPDATER_LOCK = "update";

// Restores every file of the manifest that is missing or whose digest differs, from the post
// (primary origin, then mirror), told on the post's label line. A file that fails at both
// origins is left absent; with the post's index, one that neither origin served as signed and
// that one of them served otherwise throws signing::Refusal. not_fetched, when given, receives
// the path of every file that neither origin served. An entry without "os" (files_end) throws
// once the files before it are done.
void repair_files(const tarvikapi::PostFiles& post, const LauncherManifest& manifest,
                  std::vector<std::string>* not_fetched = nullptr);

// Applies the pending sets of the post's ".data/updates.json" and writes its "version" to
// ver.xt. A download that fails at both origins stops the updates there: ver.xt then holds the
// last set applied whole (last_whole_set), or stays as it was, and a runtime_error
// (update_download_failed) ends the run. With the post's index, as repair_files: a refused
// file throws signing::Refusal before ver.xt is written.
void incremental_update(const tarvikapi::PostFiles& post);

// Creates the launcher's process from the manifest's "start_command" for `os` (spawn_command),
// then records the command in start_command.json. Never throws: a failure is one line on
// standard output and no child.
std::optional<process::Child> spawn_launcher(const json& info, const std::string& os = OSNAME);
// The same for a start command read already (the manifest's model).
std::optional<process::Child> spawn_launcher(const Checked<std::vector<std::string>>& start_command,
                                             const std::string& os);
// Creates the process of a command. Its program is resolved once (paths::start_program): a
// file inside the working directory, a bare name being the file of that name there; on linux
// that file is made 755, and that same file is started. Throws when it cannot.
process::Child spawn_command(const std::vector<std::string>& command, const std::string& os = OSNAME);

// The command in start_command.json: a non-empty JSON array of texts; nullopt when the file
// is missing or holds anything else. Never throws.
std::optional<std::vector<std::string>> read_start_command();
// Whether start_command.json holds a command whose program is a file in the working directory.
bool saved_launcher_available();
// Writes start_command.json whole, atomically. Throws when it cannot.
void write_start_command(const std::vector<std::string>& command);
// Starts the launcher with the command of start_command.json, without updating, then
// releases the window once the launcher's process exists. Throws when there is no saved
// command or it cannot be started; the window then stays.
void start_saved_launcher(const Callbacks& callbacks, const std::string& os = OSNAME);
// spawn_launcher, then waits for the launcher to end; its exit status is ignored.
void start_launcher(const json& info, const std::string& os = OSNAME);

// The whole run: get_launcher, the manifest, repair, update, "Запуск лаунчера!", the
// launcher thread, and the window's release once the launcher's process exists (or its
// start failed). Throws on any failure the run does not pass over (failures::NotFetched when
// the launcher's program did not arrive, failures::Refused for an unusable service answer),
// and network::Cancelled when the thread's token was cancelled before the launcher started.
void update_launcher(const Callbacks& callbacks, const std::string& os = OSNAME);
// The two transfer settings of the launcher's settings file (parallel_downloads,
// speed_limit_kib), when it is there and readable, for the run's token.
void apply_transfer_settings(const network::CancelToken& token, const std::string& path = "launcher-settings.json");
// update_launcher with every failure reported on standard error and to callbacks.failed: the
// Russian sentence of its kind (a refused signature's own text first), then the English detail
// in brackets on standard error only; after a refused signature no start without updating is
// offered. A cancelled run (network::Cancelled) reports nothing. Never throws.
void run_worker(const Callbacks& callbacks);

}  // namespace updater
