#include "launcher_files.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics.h"
#include "digest.h"
#include "failures.h"
#include "fetch_ahead.h"
#include "files.h"
#include "json_node.h"
#include "json_text.h"
#include "paths.h"
#include "tarvikapi/config.h"
#include "update_sets.h"
#include "messages.h"
#include "updater_messages.h"

namespace fs = std::filesystem;

namespace updater {

namespace {

using json_node::Node;

// Anything at a listed path counts, a dangling link too: it is replaced, not written through.
bool exists(const std::string& path)
{
    return files::anything_at(path);
}

void remove_path_file(const std::string& path)
{
    std::error_code ec;
    fs::remove(files::u8path(path), ec);
    if (ec)
        throw std::runtime_error("cannot delete " + path + ": " + ec.message());
}

// Removes whatever a failed fetch left; a leftover that cannot go is no reason to stop.
void discard(const std::string& path)
{
    std::error_code ec;
    fs::remove(files::u8path(path), ec);
}

// Identity of a file's content as far as the file system tells: a digest computed early is
// used only when this is still the same, so aliases of one file ("a" and "./a") stay right.
struct Stamp {
    std::uintmax_t size = 0;
    fs::file_time_type mtime;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const std::string& path)
{
    std::error_code ec;
    const fs::path p = files::u8path(path);
    if (!fs::is_regular_file(p, ec))
        return std::nullopt;
    Stamp stamp;
    stamp.size = fs::file_size(p, ec);
    if (ec)
        return std::nullopt;
    stamp.mtime = fs::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    return stamp;
}

struct EarlyDigest {
    Stamp stamp;
    std::string digest;
};

// Digests of every existing file of the platform, computed on all cores before the repair
// loop; the loop still decides, in order, what to show and fetch. Keyed by local path.
std::map<std::string, EarlyDigest> digests_ahead(const LauncherManifest& manifest)
{
    std::vector<std::string> local;
    for (const LauncherFile& file : manifest.files)
        if (file.target && stamp_of(*file.target))
            local.push_back(*file.target);
    std::sort(local.begin(), local.end());
    local.erase(std::unique(local.begin(), local.end()), local.end());
    std::vector<std::optional<EarlyDigest>> results(local.size());
    // As many threads as cores, at most one a file; a failure is the loop's to report.
    digest::pool(local.size(), local.size(), [&](std::size_t i) {
        const auto before = stamp_of(local[i]);
        std::string digest = digest::compute_file_hash(local[i]);
        if (before && before == stamp_of(local[i]))
            results[i] = EarlyDigest{*before, std::move(digest)};
    });
    std::map<std::string, EarlyDigest> out;
    for (std::size_t i = 0; i < local.size(); ++i)
        if (results[i])
            out.emplace(local[i], std::move(*results[i]));
    return out;
}

std::string digest_of(const std::string& path, const std::map<std::string, EarlyDigest>& early)
{
    const auto it = early.find(path);
    if (it != early.end() && stamp_of(path) == it->second.stamp)
        return it->second.digest;
    return digest::compute_file_hash(path);
}

// One file of the platform as the repair takes it, decided from the manifest's model before
// anything is fetched: its entry, its download, and whether the fetch-ahead starts that.
struct RepairStep {
    const LauncherFile* file;
    // url into target, checked by the entry's hash (and the index's digest and size); none
    // while the entry lacks url or hash.
    std::optional<tarvikapi::Fetch> fetch;
    // Started ahead: missing or damaged as far as the digests taken ahead tell, up to the first
    // entry the loop would stop at (one without url or hash). What is unsure stays the loop's.
    bool ahead = false;
};

// The repair's one list: every file of the platform in the manifest's order. The fetch-ahead
// gets the downloads marked ahead, the loop walks the whole list.
std::vector<RepairStep> repair_plan(const LauncherManifest& manifest, const std::map<std::string, EarlyDigest>& early)
{
    std::vector<RepairStep> steps;
    bool planning = true;
    for (const LauncherFile& file : manifest.files) {
        RepairStep step{&file, std::nullopt, false};
        if (file.target && file.url.ok() && file.hash.ok())
            step.fetch = tarvikapi::Fetch{file.url.get(), *file.target,
                                          tarvikapi::Checks{file.hash.get(), network::unlimited, file.size}};
        if (planning && file.target) {
            if (!step.fetch) {
                planning = false;
            } else if (!exists(*file.target)) {
                step.ahead = true;
            } else {
                const auto it = early.find(*file.target);
                step.ahead = it != early.end() && it->second.digest != file.hash.get();
            }
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<network::FetchAhead::Item> ahead_of(const tarvikapi::PostFiles& post, const std::vector<RepairStep>& steps)
{
    std::vector<tarvikapi::Fetch> fetches;
    for (const RepairStep& step : steps)
        if (step.ahead)
            fetches.push_back(*step.fetch);
    return network::without_shared_targets(post.plan(fetches));
}

// The download of one step: it counts only when it arrived and matches the entry's "hash"; the
// transfer layer lands nothing else. "hash" is needed only once something arrived: an entry
// without one fails only then (nothing to check it by, so it does not stay).
bool repair_download(const tarvikapi::PostFiles& post, const RepairStep& step, network::FetchAhead& ahead)
{
    const LauncherFile& file = *step.file;
    const std::string& url = file.url.get();  // throws
    const std::string& target = *file.target;
    if (!file.hash.ok()) {
        if (post.download(tarvikapi::Fetch{url, target, {}})) {
            discard(target);
            file.hash.get();  // throws
        }
        return false;
    }
    bool ok = false;
    try {
        ok = post.download(*step.fetch, &ahead);
    } catch (const signing::Refusal&) {
        discard(target);
        throw;
    }
    if (!ok)
        discard(target);
    return ok;
}

void show(const network::LabelFn& label, const std::string& text)
{
    if (label)
        label(text);
}

std::string post_id_of(const json& answer)
{
    try {
        return Node(answer, "the service's answer to get_launcher").at("postid").text_or_number();
    } catch (const std::exception& e) {
        throw failures::Refused(e.what());
    }
}

// Whether the program of the manifest's start command stands in the working directory; a
// command that names none is the launcher start's to report.
bool launcher_program_present(const LauncherManifest& manifest)
{
    if (!manifest.start_command.ok())
        return true;
    try {
        paths::start_program(manifest.start_command.get().front());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}


void wait_quietly(process::Child child)
{
    try {
        process::wait(child);
    } catch (const std::exception&) {
        // the launcher runs on by itself; its end is not ours to report
    }
}

}  // namespace

void repair_files(const tarvikapi::PostFiles& post, const LauncherManifest& manifest,
                  std::vector<std::string>* not_fetched)
{
    // The loop writes no path but its own entry's, so a digest taken now is the one it would take.
    const auto early = digests_ahead(manifest);
    const std::vector<RepairStep> steps = repair_plan(manifest, early);
    network::FetchAhead ahead(ahead_of(post, steps));
    for (const RepairStep& step : steps) {
        const LauncherFile& file = *step.file;
        if (!file.target) {
            paths::report_refused(file.path);
            continue;
        }
        if (exists(*file.target)) {
            const std::string digest = digest_of(*file.target, early);
            if (digest == file.hash.get())
                continue;
            show(post.label(), messages::file_damaged(file.path));
            remove_path_file(*file.target);
        } else {
            show(post.label(), messages::file_missing(file.path));
        }
        if (!repair_download(post, step, ahead) && not_fetched)
            not_fetched->push_back(file.path);
    }
    if (manifest.files_end)
        std::rethrow_exception(manifest.files_end);
}

void incremental_update(const tarvikapi::PostFiles& post)
{
    show(post.label(), messages::CHECKING_UPDATES);
    const json document = post.required_document(".data/updates.json");
    const UpdateList list = read_update_list(document, update_sets::read_version_number("ver.xt"));

    // The one list of the update's downloads: the fetch-ahead plans it, the applier takes its
    // entries in turn.
    std::vector<tarvikapi::Fetch> fetches;
    for (auto& [url, target] : update_sets::planned_downloads(list.merged, ""))
        fetches.push_back(tarvikapi::Fetch{std::move(url), std::move(target), {}});
    network::FetchAhead ahead(post.plan(fetches));

    update_sets::Applier applier;
    applier.label = post.label();
    applier.stop_at_failed_download = true;
    std::size_t next = 0;
    applier.download = [&](const std::string& url, const std::string& target) {
        if (next < fetches.size() && fetches[next].remote == url && fetches[next].target == target)
            return post.download(fetches[next++], &ahead);
        return post.download(tarvikapi::Fetch{url, target, {}}, &ahead);
    };
    if (const std::optional<std::size_t> stopped = update_sets::apply(list.merged, applier)) {
        // A set with a file that could not be fetched is not applied: ver.xt keeps the last set
        // applied whole, so the next run fetches what is missing, and the run says so.
        const long long whole = update_sets::last_whole_set(list.sets, list.number, list.merged, *stopped);
        if (whole > list.number)
            files::write_file_atomic("ver.xt", std::to_string(whole));
        const std::string& key = std::next(list.merged.begin(), static_cast<std::ptrdiff_t>(*stopped)).key();
        throw failures::NotFetched(key, messages::update_download_failed(key));
    }
    files::write_file_atomic("ver.xt", list.version.get());
}


process::Child spawn_command(const std::vector<std::string>& command, const std::string& os)
{
    if (command.empty())
        throw std::runtime_error("the start command is empty");
    // Resolved once: the file made executable is the file started, and a bare name is the
    // file of that name here, never one found on PATH.
    std::vector<std::string> argv = command;
    const std::string program = paths::start_program(argv.front());
    if (os == platform::linux_platform.os)
        process::set_permissions(program, 0755);
    argv.front() = program;
    return process::spawn_file(program, argv);
}

std::optional<std::vector<std::string>> read_start_command()
{
    try {
        if (!exists(START_COMMAND_PATH))
            return std::nullopt;
        const json saved = json_text::parse_file(START_COMMAND_PATH);
        if (!saved.is_array() || saved.empty())
            return std::nullopt;
        std::vector<std::string> command;
        for (const json& part : saved) {
            if (!part.is_string())
                return std::nullopt;
            command.push_back(part.get<std::string>());
        }
        return command;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_start_command(const std::vector<std::string>& command)
{
    files::write_file_atomic(START_COMMAND_PATH, json_text::dump(json(command)));
}

std::optional<process::Child> spawn_launcher(const Checked<std::vector<std::string>>& start_command,
                                             const std::string& os)
{
    try {
        const std::vector<std::string>& command = start_command.get();
        const process::Child child = spawn_command(command, os);
        try {
            write_start_command(command);
        } catch (const std::exception& e) {
            // The launcher runs; only the way to start it without updating is not kept.
            std::cout << diagnostics::one_line(messages::cannot_keep(START_COMMAND_PATH, e.what())) << std::endl;
        }
        return child;
    } catch (const std::exception& e) {
        std::cout << diagnostics::one_line(messages::launcher_start_failed(e.what())) << std::endl;
    } catch (...) {
        std::cout << messages::LAUNCHER_START_FAILED << std::endl;
    }
    return std::nullopt;
}

std::optional<process::Child> spawn_launcher(const json& info, const std::string& os)
{
    return spawn_launcher(start_command_of(info, os), os);
}

void start_launcher(const json& info, const std::string& os)
{
    if (const auto child = spawn_launcher(info, os))
        wait_quietly(*child);
}

void update_launcher(const Callbacks& callbacks, const std::string& os)
{
    // One updater at a time in a folder: a second one waits, and says so, until the first has
    // started its launcher. Closing the window ends the wait with the process.
    const files::FileLock running = files::lock_waiting(
        UPDATER_LOCK, [&callbacks] { show(callbacks.label, ::messages::WAITING_FOR_OPERATION); }, {});
    // Once the post is named, its documents go out side by side (with signing keys, the index
    // and its signature first); each is still taken, checked and told in its turn below. With
    // keys, one index for the whole run, whichever origin serves each file.
    tarvikapi::PostSource source = tarvikapi::launcher_post(post_id_of(tarvikapi::get_launcher()));
    source.documents_ahead = {".data/info.json", ".data/updates.json"};
    const tarvikapi::PostFiles post(std::move(source), callbacks.progress, callbacks.label);
    LauncherManifest manifest = read_launcher_manifest(post.required_document(".data/info.json"), os, post.index());
    std::vector<std::string> not_fetched;
    repair_files(post, manifest, &not_fetched);
    incremental_update(post);
    // A launcher whose program did not arrive cannot start: the run failed on that file.
    if (!not_fetched.empty() && !launcher_program_present(manifest))
        throw failures::NotFetched(not_fetched.front(), "neither origin served " + not_fetched.front() +
                                                            ", and the launcher's program is missing");
    // Отмена after the last transfer still starts nothing.
    network::throw_if_cancelled();
    show(callbacks.label, messages::STARTING_LAUNCHER);

    // The window goes only once the launcher's process exists: with the window gone the
    // updater's process may end at any moment.
    auto created = std::make_shared<std::promise<void>>();
    std::future<void> launcher_created = created->get_future();
    std::thread([command = manifest.start_command, os = manifest.os, created] {
        const auto child = spawn_launcher(command, os);
        created->set_value();
        if (child)
            wait_quietly(*child);
    }).detach();
    launcher_created.wait();
    if (callbacks.release)
        callbacks.release();
}

void start_saved_launcher(const Callbacks& callbacks, const std::string& os)
{
    const auto command = read_start_command();
    if (!command)
        throw std::runtime_error(std::string("no saved start command in ") + START_COMMAND_PATH);
    const process::Child child = spawn_command(*command, os);
    std::thread([child] { wait_quietly(child); }).detach();
    if (callbacks.release)
        callbacks.release();
}

void apply_transfer_settings(const network::CancelToken& token, const std::string& path)
{
    // The launcher's own settings, when the player saved any: how many downloads go side by
    // side and how fast they all may be together. Anything unreadable leaves the defaults.
    try {
        if (!exists(path))
            return;
        const json doc = json_text::parse_file(path);
        if (!doc.is_object())
            return;
        auto count = [&](const char* member, std::int64_t max) -> std::int64_t {
            const auto it = doc.find(member);
            if (it == doc.end() || !it->is_number_integer())
                return 0;
            const auto value = it->get<std::int64_t>();
            return value >= 0 && value <= max ? value : 0;
        };
        token.set_parallel_downloads(static_cast<std::size_t>(count("parallel_downloads", 64)));
        token.set_speed_limit(static_cast<std::uint64_t>(count("speed_limit_kib", std::int64_t{1} << 30)) * 1024);
    } catch (const std::exception&) {
    }
}

bool saved_launcher_available()
{
    const auto command = read_start_command();
    if (!command)
        return false;
    try {
        paths::start_program(command->front());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void run_worker(const Callbacks& callbacks)
{
    std::string detail;
    failures::Failure failure;
    const network::CancelToken control;
    apply_transfer_settings(control);
    // Отмена cancels the token of the caller's thread (the window's): it reaches this one.
    const network::CancelLink cancelled_by_caller([control] { control.cancel(); });
    const network::CancelScope scope(control);
    try {
        update_launcher(callbacks);
        return;
    } catch (const network::Cancelled&) {
        return;  // Отмена: the window decides what follows
    } catch (const std::exception& e) {
        detail = e.what();
        failure = failures::classify(e);
    } catch (...) {
        detail = "unknown error";
    }
    const std::string sentence = messages::failure_sentence(failure);
    if (failure.kind == failures::Kind::signature) {
        // The refusal's own reason, already the player's language, goes first; nothing
        // unverified is offered to start.
        if (callbacks.label)
            callbacks.label(detail);
        std::cerr << diagnostics::one_line(detail) << std::endl;
        if (callbacks.failed)
            callbacks.failed(detail + "\n" + sentence, false);
        return;
    }
    // One write: whoever waits for the sentence finds the detail with it.
    std::cerr << (sentence + "\n(" + diagnostics::one_line(detail) + ")\n") << std::flush;
    if (callbacks.failed)
        callbacks.failed(sentence, true);
}

}  // namespace updater
