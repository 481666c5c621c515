// The library's long operations as the launcher runs them, the one dispatcher of the window
// and the command line: the checks before an operation, the operation, and the closing line
// through the label callback that says it is done. They run on the caller's thread and throw
// what the library throws, network::Cancelled included.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "connection.h"
#include "launcher_messages.h"
#include "network.h"

namespace launcher {

using LabelFn = std::function<void(const std::string&)>;
using ProgressFn = std::function<void(std::int64_t, std::int64_t)>;

enum class Operation { install, check, update, refresh, play };

// The closing lines of an update run.
inline constexpr const char* UPDATED_TEXT = messages::UPDATED;
inline constexpr const char* NO_UPDATES_TEXT = messages::NO_UPDATES;
// The closing line of a descriptor refresh.
inline constexpr const char* REFRESHED_TEXT = messages::REFRESHED;

// A failure told in a line of the launcher's own, shown as it stands (the site unreachable),
// with the English detail for the log.
struct LineError : std::runtime_error {
    explicit LineError(const std::string& sentence) : std::runtime_error(sentence) {}
    explicit LineError(const messages::Told& told) : std::runtime_error(told.sentence), detail(told.detail) {}
    std::string detail;
};

// The check did not pass while the site answers: the files are to blame. Each front end
// words it in its own way.
struct CheckFailed : std::runtime_error {
    CheckFailed() : std::runtime_error("the check did not pass") {}
};

// What an operation runs with.
struct OperationContext {
    SiteState site;  // offline, every operation here fails at once
    ProgressFn progress;
    LabelFn label;
    network::CancelToken cancel;  // cancelled: network::Cancelled escapes
};

// Runs install, check, update or refresh (not play, which each front end starts its own
// way) of the assembly id. First it refuses an id that names no directory of ours, an
// assembly not installed (all but install), the site offline (LineError) and, for install,
// an id the catalogue does not offer.
void run_operation(Operation op, const std::string& id, const OperationContext& context);

// check_updates, then UPDATED_TEXT when it showed "Обновление найдено!", else NO_UPDATES_TEXT.
// When the library throws, no closing line is shown and the error escapes.
void update_assembly(const std::string& id, const ProgressFn& progress, const LabelFn& label,
                     const network::CancelToken& cancel = {});
// update_version, then REFRESHED_TEXT.
void refresh_descriptor(const std::string& id, const ProgressFn& progress, const LabelFn& label,
                        const network::CancelToken& cancel = {});

// The line that tells an operation was cancelled: "Установка отменена", ...
std::string cancelled_text(Operation op);

}  // namespace launcher
