#include "operations.h"

#include "minecraft/updates.h"

namespace launcher {

namespace {

// The library's own line for a run that found pending sets.
constexpr const char* FOUND_TEXT = "Обновление найдено!";

void show(const LabelFn& label, const std::string& text)
{
    if (label)
        label(text);
}

}  // namespace

void update_assembly(const std::string& id, const ProgressFn& progress, const LabelFn& label)
{
    bool found = false;
    minecraft::check_updates(id, progress, [&](const std::string& text) {
        if (text == FOUND_TEXT)
            found = true;
        show(label, text);
    });
    show(label, found ? UPDATED_TEXT : NO_UPDATES_TEXT);
}

void refresh_descriptor(const std::string& id, const ProgressFn& progress, const LabelFn& label)
{
    minecraft::update_version(id, progress, label);
    show(label, REFRESHED_TEXT);
}

}  // namespace launcher
