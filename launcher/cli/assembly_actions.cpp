#include "assembly_actions.h"

#include <filesystem>
#include <stdexcept>

#include "assemblies.h"
#include "files.h"
#include "launcher_messages.h"
#include "minecraft/game.h"
#include "minecraft/updates.h"

namespace launcher {

namespace fs = std::filesystem;

std::string not_installed_text(const std::string& id)
{
    return messages::not_installed(id);
}

std::string unknown_assembly_text(const std::string& id)
{
    return messages::unknown_assembly(id);
}

void remove_assembly(const std::string& id, const std::function<void(const std::string&)>& label)
{
    const std::string dir = assembly_dir(id);
    const minecraft::TreeOperation operation(label);
    {
        const files::FileLock lock = minecraft::lock_registry();
        json registry = minecraft::read_registry();
        if (!registry.contains(id))
            throw std::runtime_error(not_installed_text(id));
        // The entry goes first: should the directory then resist, the assembly reads as not
        // installed, and installing it again puts back what is missing.
        registry.erase(id);
        minecraft::write_registry(registry);
    }
    // remove_all looks at each entry itself (symlink_status): a link, the directory's own
    // included, is unlinked and its target left alone.
    std::error_code ec;
    fs::remove_all(files::u8path(dir), ec);
    if (ec)
        throw std::runtime_error(messages::removed_partly(id, dir, ec.message()));
}

std::uintmax_t assembly_size(const std::string& id)
{
    const fs::path dir = files::u8path(assembly_dir(id));
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec)))
        return 0;
    std::uintmax_t total = 0;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec))
            continue;
        const std::uintmax_t size = it->file_size(entry_ec);
        if (!entry_ec)
            total += size;
    }
    return total;
}

std::optional<std::size_t> pending_updates(const std::string& id)
{
    try {
        return minecraft::pending_update_count(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace launcher
