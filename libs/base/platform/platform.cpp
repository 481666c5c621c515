#include "platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace platform {

std::tm utc_parts(std::time_t t)
{
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &t);
#else
    gmtime_r(&t, &parts);
#endif
    return parts;
}

bool set_file_mode(std::FILE* file, unsigned mode)
{
#ifndef _WIN32
    return ::fchmod(::fileno(file), static_cast<mode_t>(mode)) == 0;
#else
    (void)file;
    (void)mode;
    return true;
#endif
}

}  // namespace platform
