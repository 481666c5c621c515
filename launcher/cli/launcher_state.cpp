#include "launcher_state.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "files.h"
#include "json_text.h"

namespace launcher {

namespace {

using json = nlohmann::ordered_json;

std::string text_of(const json& doc, const char* member)
{
    const auto it = doc.find(member);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

LauncherState read_state()
{
    LauncherState state;
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(files::u8path(STATE_PATH), ec))
            return state;
        const json doc = json_text::parse_file(STATE_PATH);
        if (!doc.is_object())
            return state;
        state.nickname = text_of(doc, "nickname");
        state.selected = text_of(doc, "selected");
    } catch (const std::exception&) {
        // an unreadable state is no state
    }
    return state;
}

void write_state(const LauncherState& state)
{
    json doc = json::object();
    doc["nickname"] = state.nickname;
    doc["selected"] = state.selected;
    files::write_file_atomic(STATE_PATH, json_text::dump(doc));
}

namespace {

// One member changed under the file's lock, so that a second launcher in the folder that
// remembers the other member at the same time keeps it.
void remember(std::string LauncherState::*member, const std::string& value)
{
    try {
        const files::FileLock lock(STATE_PATH);
        LauncherState state = read_state();
        if (state.*member == value)
            return;
        state.*member = value;
        write_state(state);
    } catch (const std::exception&) {
        // remembering is a convenience: a folder that cannot keep it still plays
    }
}

}  // namespace

void remember_nickname(const std::string& nickname)
{
    remember(&LauncherState::nickname, nickname);
}

void remember_selected(const std::string& id)
{
    remember(&LauncherState::selected, id);
}

}  // namespace launcher
