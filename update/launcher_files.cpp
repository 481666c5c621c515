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

Node file_entry(const json& entry, const std::string& path)
{
    return Node(entry, "the file entry " + path);
}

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
std::map<std::string, EarlyDigest> digests_ahead(const json& files_member, const std::string& os)
{
    std::vector<std::string> local;
    for (const auto& [path, entry] : files_member.items()) {
        if (!entry.is_object() || !entry.contains("os") || !entry["os"].is_string())
            continue;
        const std::string& entry_os = entry["os"].get_ref<const std::string&>();
        if (entry_os != os && entry_os != "all")
            continue;
        if (std::optional<std::string> target = paths::in_working_directory(path); target && stamp_of(*target))
            local.push_back(std::move(*target));
    }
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

// The primary origin, then the mirror: true once one of them serves. A refusal of the signed
// index counts as a failed attempt; it ends the run only when neither origin served. Only the
// primary's first attempt may have been made ahead.
bool from_either_origin(const std::function<bool(const std::string& origin, network::FetchAhead* ahead)>& attempt,
                        network::FetchAhead* ahead)
{
    std::optional<signing::Refusal> refused;
    for (const std::string* origin : {&tarvikapi::PRIMARY_ORIGIN, &tarvikapi::MIRROR_ORIGIN}) {
        try {
            if (attempt(*origin, origin == &tarvikapi::PRIMARY_ORIGIN ? ahead : nullptr))
                return true;
        } catch (const signing::Refusal& refusal) {
            refused = refusal;  // the other origin may still serve the signed one
        }
    }
    if (refused)
        throw *refused;
    return false;
}

// One download of a file of the post from one origin, landing only with the digest expected
// (when given). A file the signed index refuses throws signing::Refusal; one whose signed
// digest is not the expected one is not fetched at all.
bool fetch_from(const std::string& origin, const std::string& post_id, const std::string& url,
                const std::string& target, const network::LabelFn& label, const network::ProgressFn& progress,
                const std::string& expected, const signing::Index* index, network::FetchAhead* ahead = nullptr)
{
    const std::string address = tarvikapi::download_url(origin, post_id, url);
    if (!index)
        return network::try_download_ahead(ahead, address, target, progress, label, expected);
    if (!expected.empty() && index->digest_of(url) != expected)
        return false;
    return signing::try_download(*index, url, address, target, progress, label, network::unlimited, ahead);
}

// One fetch of `url` into `target` counts only when it arrived and matches the entry's "hash";
// the transfer layer lands nothing else. "hash" is needed only once something arrived: an
// entry without one fails only then. path is the manifest's, for the texts.
bool fetch_verified(const std::string& origin, const std::string& post_id, const std::string& url,
                    const std::string& path, const std::string& target, const json& entry,
                    const network::LabelFn& label, const network::ProgressFn& progress, const signing::Index* index,
                    network::FetchAhead* ahead)
{
    const bool has_hash = entry.contains("hash") && entry.at("hash").is_string();
    if (!has_hash) {
        if (fetch_from(origin, post_id, url, target, label, progress, {}, index)) {
            discard(target);  // nothing to check it by
            file_entry(entry, path).at("hash").text();  // throws
        }
        return false;
    }
    bool ok = false;
    try {
        ok = fetch_from(origin, post_id, url, target, label, progress, entry.at("hash").get_ref<const std::string&>(),
                        index, ahead);
    } catch (const signing::Refusal&) {
        discard(target);
        throw;
    }
    if (!ok)
        discard(target);
    return ok;
}

bool verified_download(const std::string& post_id, const std::string& path, const std::string& target,
                       const json& entry, const network::LabelFn& label, const network::ProgressFn& progress,
                       const signing::Index* index, network::FetchAhead* ahead)
{
    const std::string& url = file_entry(entry, path).at("url").text();
    return from_either_origin(
        [&](const std::string& origin, network::FetchAhead* primary_ahead) {
            return fetch_verified(origin, post_id, url, path, target, entry, label, progress, index, primary_ahead);
        },
        ahead);
}

bool is_text(const json& entry, const char* name)
{
    return entry.is_object() && entry.contains(name) && entry.at(name).is_string();
}

// The primary-origin downloads the repair loop will make, as far as the digests taken ahead
// tell: the entries of the platform that are missing or differ, up to the first entry the
// loop would stop at. Whatever is unsure stays the loop's own.
std::vector<network::FetchAhead::Item> repair_plan(const std::string& post_id, const json& listed,
                                                   const std::string& os,
                                                   const std::map<std::string, EarlyDigest>& early,
                                                   const signing::Index* index)
{
    std::vector<network::FetchAhead::Item> plan;
    for (const auto& [path, entry] : listed.items()) {
        if (!entry.is_object() || !entry.contains("os"))
            break;
        const json& entry_os = entry.at("os");
        if (!entry_os.is_string() || (entry_os != os && entry_os != "all"))
            continue;
        const std::optional<std::string> target = paths::in_working_directory(path);
        if (!target)
            continue;
        if (!is_text(entry, "url") || !is_text(entry, "hash"))
            break;
        const std::string& hash = entry.at("hash").get_ref<const std::string&>();
        if (exists(*target)) {
            const auto it = early.find(*target);
            if (it == early.end() || it->second.digest == hash)
                continue;
        }
        const std::string& url = entry.at("url").get_ref<const std::string&>();
        const std::string address = tarvikapi::download_url(tarvikapi::PRIMARY_ORIGIN, post_id, url);
        if (!index)
            plan.push_back({address, *target, hash});
        else if (auto item = signing::plan_item(*index, url, address, *target, hash))
            plan.push_back(std::move(*item));
    }
    return network::without_shared_targets(std::move(plan));
}

void show(const network::LabelFn& label, const std::string& text)
{
    if (label)
        label(text);
}

// One line, and inert on a terminal: the texts carry what the site sent.
std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return diagnostics::inert(text);
}

std::vector<std::string> command_of(const json& info, const std::string& os)
{
    if (!info.is_object() || !info.contains("start_command"))
        throw std::runtime_error("the launcher manifest has no \"start_command\"");
    const json& commands = info.at("start_command");
    if (!commands.is_object() || !commands.contains(os))
        throw std::runtime_error("the launcher manifest has no start command for " + os);
    const json& command = commands.at(os);
    if (!command.is_array() || command.empty())
        throw std::runtime_error("the start command for " + os + " is empty");
    std::vector<std::string> argv;
    for (const json& part : command) {
        if (!part.is_string())
            throw std::runtime_error("the start command for " + os + " holds something that is not a text");
        argv.push_back(part.get<std::string>());
    }
    return argv;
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
bool launcher_program_present(const json& info, const std::string& os)
{
    std::vector<std::string> command;
    try {
        command = command_of(info, os);
    } catch (const std::exception&) {
        return true;
    }
    try {
        paths::start_program(command.front());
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

json fetch_document(const std::string& post_id, const std::string& path, const signing::Index* index)
{
    std::optional<json> doc;
    const bool served = from_either_origin(
        [&](const std::string& origin, network::FetchAhead*) {
            const std::string address = tarvikapi::download_url(origin, post_id, path);
            doc = index ? signing::get_json(*index, path, address) : network::get_json(address);
            return doc.has_value();
        },
        nullptr);
    if (served)
        return std::move(*doc);
    throw failures::NotFetched(path, "neither origin yields " + path + " of the post " + post_id);
}

std::optional<signing::Index> fetch_index(const std::string& post_id)
{
    if (!signing::enabled())
        return std::nullopt;
    auto at = [&post_id](const std::string& origin) {
        return [&post_id, &origin](const std::string& path) { return tarvikapi::download_url(origin, post_id, path); };
    };
    return signing::fetch_index({at(tarvikapi::PRIMARY_ORIGIN), at(tarvikapi::MIRROR_ORIGIN)}, post_id,
                                signing::trust_xt(post_id));
}

void repair_files(const std::string& post_id, const json& info, const network::LabelFn& label,
                  const network::ProgressFn& progress, const std::string& os, const signing::Index* index,
                  std::vector<std::string>* not_fetched)
{
    if (!info.is_object() || !info.contains("files") || !info.at("files").is_object())
        throw std::runtime_error("the launcher manifest has no \"files\"");
    const json& listed = info.at("files");
    // The loop writes no path but its own entry's, so a digest taken now is the one it would take.
    const auto early = digests_ahead(listed, os);
    network::FetchAhead ahead(repair_plan(post_id, listed, os, early, index));
    for (const auto& [path, entry] : listed.items()) {
        if (!entry.is_object() || !entry.contains("os"))
            throw std::runtime_error("the file entry " + path + " has no \"os\"");
        // An "os" that is no text names no platform: the entry is another platform's.
        const json& entry_os = entry.at("os");
        if (!entry_os.is_string() || (entry_os != os && entry_os != "all"))
            continue;
        const std::optional<std::string> target = paths::in_working_directory(path);
        if (!target) {
            paths::report_refused(path);
            continue;
        }
        if (exists(*target)) {
            const std::string digest = digest_of(*target, early);
            if (digest == file_entry(entry, path).at("hash").text())
                continue;
            show(label, messages::file_damaged(path));
            remove_path_file(*target);
        } else {
            show(label, messages::file_missing(path));
        }
        if (!verified_download(post_id, path, *target, entry, label, progress, index, &ahead) && not_fetched)
            not_fetched->push_back(path);
    }
}

void incremental_update(const std::string& post_id, const network::LabelFn& label,
                        const network::ProgressFn& progress, const signing::Index* index)
{
    show(label, messages::CHECKING_UPDATES);
    const json list = fetch_document(post_id, ".data/updates.json", index);
    if (!list.is_object() || !list.contains("versions"))
        throw std::runtime_error("the launcher update list has no \"versions\"");
    const long long number = update_sets::read_version_number("ver.xt");
    const json& sets = list.at("versions");
    const json merged = update_sets::merge_pending(sets, number);

    std::vector<network::FetchAhead::Item> plan;
    for (const auto& [url, target] : update_sets::planned_downloads(merged, "")) {
        const std::string address = tarvikapi::download_url(tarvikapi::PRIMARY_ORIGIN, post_id, url);
        if (!index)
            plan.push_back({address, target, ""});
        else if (auto item = signing::plan_item(*index, url, address, target))
            plan.push_back(std::move(*item));
    }
    network::FetchAhead ahead(std::move(plan));

    update_sets::Applier applier;
    applier.label = label;
    applier.stop_at_failed_download = true;
    applier.download = [&](const std::string& url, const std::string& target) {
        return from_either_origin(
            [&](const std::string& origin, network::FetchAhead* primary_ahead) {
                return fetch_from(origin, post_id, url, target, label, progress, {}, index, primary_ahead);
            },
            &ahead);
    };
    if (const std::optional<std::size_t> stopped = update_sets::apply(merged, applier)) {
        // A set with a file that could not be fetched is not applied: ver.xt keeps the last set
        // applied whole, so the next run fetches what is missing, and the run says so.
        const long long whole = update_sets::last_whole_set(sets, number, merged, *stopped);
        if (whole > number)
            files::write_file_atomic("ver.xt", std::to_string(whole));
        const std::string& key = std::next(merged.begin(), static_cast<std::ptrdiff_t>(*stopped)).key();
        throw failures::NotFetched(key, messages::update_download_failed(key));
    }

    if (!list.contains("version") || !list.at("version").is_number_integer())
        throw std::runtime_error("the launcher update list has no whole number \"version\"");
    // The number as the list wrote it: one beyond signed 64 bits must not wrap around.
    files::write_file_atomic("ver.xt", list.at("version").dump());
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

std::optional<process::Child> spawn_launcher(const json& info, const std::string& os)
{
    try {
        const std::vector<std::string> command = command_of(info, os);
        const process::Child child = spawn_command(command, os);
        try {
            write_start_command(command);
        } catch (const std::exception& e) {
            // The launcher runs; only the way to start it without updating is not kept.
            std::cout << one_line(messages::cannot_keep(START_COMMAND_PATH, e.what())) << std::endl;
        }
        return child;
    } catch (const std::exception& e) {
        std::cout << one_line(messages::launcher_start_failed(e.what())) << std::endl;
    } catch (...) {
        std::cout << messages::LAUNCHER_START_FAILED << std::endl;
    }
    return std::nullopt;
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
    const std::string post_id = post_id_of(tarvikapi::get_launcher());
    // Once the post is named, its documents go out side by side; each is still taken, checked
    // and told in its turn below.
    std::vector<std::string> early;
    if (signing::enabled())
        for (const char* path : {signing::INDEX_PATH, signing::SIGNATURE_PATH})
            early.push_back(tarvikapi::download_url(tarvikapi::PRIMARY_ORIGIN, post_id, path));
    for (const char* path : {".data/info.json", ".data/updates.json"})
        early.push_back(tarvikapi::download_url(tarvikapi::PRIMARY_ORIGIN, post_id, path));
    const network::DocumentsAhead documents(early);
    // With signing keys, one index for the whole run, whichever origin serves each file.
    const std::optional<signing::Index> index = fetch_index(post_id);
    const signing::Index* signed_index = index ? &*index : nullptr;
    json info = fetch_document(post_id, ".data/info.json", signed_index);
    std::vector<std::string> not_fetched;
    repair_files(post_id, info, callbacks.label, callbacks.progress, os, signed_index, &not_fetched);
    incremental_update(post_id, callbacks.label, callbacks.progress, signed_index);
    // A launcher whose program did not arrive cannot start: the run failed on that file.
    if (!not_fetched.empty() && !launcher_program_present(info, os))
        throw failures::NotFetched(not_fetched.front(), "neither origin served " + not_fetched.front() +
                                                            ", and the launcher's program is missing");
    // Отмена after the last transfer still starts nothing.
    network::throw_if_cancelled();
    show(callbacks.label, messages::STARTING_LAUNCHER);

    // The window goes only once the launcher's process exists: with the window gone the
    // updater's process may end at any moment.
    auto created = std::make_shared<std::promise<void>>();
    std::future<void> launcher_created = created->get_future();
    std::thread([info = std::move(info), os, created] {
        const auto child = spawn_launcher(info, os);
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
        std::cerr << one_line(detail) << std::endl;
        if (callbacks.failed)
            callbacks.failed(detail + "\n" + sentence, false);
        return;
    }
    // One write: whoever waits for the sentence finds the detail with it.
    std::cerr << (sentence + "\n(" + one_line(detail) + ")\n") << std::flush;
    if (callbacks.failed)
        callbacks.failed(sentence, true);
}

}  // namespace updater
