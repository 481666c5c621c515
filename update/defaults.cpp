#include "defaults.h"

#include <filesystem>
#include <system_error>

#include "files.h"
#include "process.h"

namespace updater {

std::string default_file(const std::string& relative, const std::string& program_dir)
{
    std::error_code ec;
    if (std::filesystem::exists(files::u8path(relative), ec) || program_dir.empty())
        return relative;
    for (const std::string& candidate : {program_dir + "/" + relative, program_dir + "/../share/tarvik/" + relative})
        if (std::filesystem::exists(files::u8path(candidate), ec))
            return candidate;
    return relative;
}

std::string default_file(const std::string& relative)
{
    return default_file(relative, process::program_directory());
}

}  // namespace updater
