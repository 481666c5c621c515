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

void remember_nickname(const std::string& nickname)
{
    LauncherState state = read_state();
    if (state.nickname == nickname)
        return;
    state.nickname = nickname;
    try {
        write_state(state);
    } catch (const std::exception&) {
    }
}

void remember_selected(const std::string& id)
{
    LauncherState state = read_state();
    if (state.selected == id)
        return;
    state.selected = id;
    try {
        write_state(state);
    } catch (const std::exception&) {
    }
}

}  // namespace launcher
