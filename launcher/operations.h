// The library's long operations as the launcher runs them, the same from the window and the
// command line: each ends with a line of its own through the label callback that says it is
// done. They run on the caller's thread and throw what the library throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace launcher {

using LabelFn = std::function<void(const std::string&)>;
using ProgressFn = std::function<void(std::int64_t, std::int64_t)>;

// The closing lines of an update run.
inline constexpr const char* UPDATED_TEXT = "Сборка обновлена";
inline constexpr const char* NO_UPDATES_TEXT = "Обновлений нет";
// The closing line of a descriptor refresh.
inline constexpr const char* REFRESHED_TEXT = "Описание версии обновлено";

// check_updates, then UPDATED_TEXT when it showed "Обновление найдено!", else NO_UPDATES_TEXT.
// When the library throws, no closing line is shown and the error escapes.
void update_assembly(const std::string& id, const ProgressFn& progress, const LabelFn& label);
// update_version, then REFRESHED_TEXT.
void refresh_descriptor(const std::string& id, const ProgressFn& progress, const LabelFn& label);

}  // namespace launcher
