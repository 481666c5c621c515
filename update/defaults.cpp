#include "defaults.h"

#include "files.h"
#include "process.h"

namespace updater {

std::string default_file(const std::string& relative, const std::string& program_dir)
{
    if (files::exists(relative) || program_dir.empty())
        return relative;
    for (const std::string& candidate : {program_dir + "/" + relative, program_dir + "/../share/tarvik/" + relative})
        if (files::exists(candidate))
            return candidate;
    return ":/" + relative;
}

std::string default_file(const std::string& relative)
{
    return default_file(relative, process::program_directory());
}

}  // namespace updater
