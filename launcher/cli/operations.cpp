#include "operations.h"

#include "settings.h"

#include "assemblies.h"
#include "launcher_messages.h"
#include "messages.h"
#include "minecraft/install.h"
#include "minecraft/integrity.h"
#include "minecraft/updates.h"

namespace launcher {

namespace {

// The library's own line for a run that found pending sets.
constexpr const char* FOUND_TEXT = ::messages::UPDATE_FOUND;

void show(const LabelFn& label, const std::string& text)
{
    if (label)
        label(text);
}

// Operations that fetch from the site end at once when the catalogue could not be had.
void need_site(const SiteState& site)
{
    if (!site.online)
        throw LineError(unreachable_told(site.detail));
}

void install(const std::string& id, const OperationContext& c)
{
    need_site(c.site);
    catalogue_post(id);
    minecraft::install_version(id, c.progress, [](bool) {}, c.label, c.cancel);
}

void check(const std::string& id, const OperationContext& c)
{
    need_site(c.site);
    if (minecraft::check_tac(id, c.progress, c.label, c.cancel))
        return;
    // The check answers only false: a site that is down must not be told as bad files.
    if (const auto detail = site_unreachable())
        throw LineError(unreachable_told(*detail));
    throw CheckFailed();
}

}  // namespace

void run_operation(Operation op, const std::string& id, const OperationContext& context)
{
    assembly_dir(id);
    apply_transfer_settings(context.cancel);
    if (op != Operation::install)
        registry_entry(id);
    switch (op) {
    case Operation::install:
        install(id, context);
        return;
    case Operation::check:
        check(id, context);
        return;
    case Operation::update:
        need_site(context.site);
        update_assembly(id, context.progress, context.label, context.cancel);
        return;
    case Operation::refresh:
        need_site(context.site);
        refresh_descriptor(id, context.progress, context.label, context.cancel);
        return;
    case Operation::play:
        break;
    }
    throw std::logic_error("play is not run here");
}

void update_assembly(const std::string& id, const ProgressFn& progress, const LabelFn& label,
                     const network::CancelToken& cancel)
{
    bool found = false;
    minecraft::check_updates(
        id, progress,
        [&](const std::string& text) {
            if (text == FOUND_TEXT)
                found = true;
            show(label, text);
        },
        cancel);
    show(label, found ? UPDATED_TEXT : NO_UPDATES_TEXT);
}

void refresh_descriptor(const std::string& id, const ProgressFn& progress, const LabelFn& label,
                        const network::CancelToken& cancel)
{
    minecraft::update_version(id, progress, label, cancel);
    show(label, REFRESHED_TEXT);
}

std::string cancelled_text(Operation op)
{
    switch (op) {
    case Operation::install:
        return messages::INSTALL_CANCELLED;
    case Operation::check:
        return messages::CHECK_CANCELLED;
    case Operation::update:
        return messages::UPDATE_CANCELLED;
    case Operation::refresh:
        return messages::REFRESH_CANCELLED;
    case Operation::play:
        break;
    }
    return messages::PLAY_CANCELLED;
}

}  // namespace launcher
