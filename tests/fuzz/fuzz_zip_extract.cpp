// ZIP extraction of arbitrary bytes: it may refuse the archive, but whatever it writes
// stays below the target directory under a name every platform holds as it is, and it never
// creates a link or a setuid file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"
#include "paths.h"

#include "unzip.h"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch()
{
    static const fs::path dir = [] {
        char name[] = "/tmp/tarvik-fuzz-zip-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return fs::path(name);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path root = scratch();
    const fs::path target = root / "target";
    const fs::path archive = root / "in.zip";
    std::error_code ec;
    fs::remove_all(target, ec);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        unzip::extract_zip(archive.string(), target.string());
    } catch (const std::exception&) {
    }
    // Nothing beside the target and the archive may appear in the scratch directory.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != target && entry.path() != archive)
            std::abort();
    if (fs::exists(target)) {
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            struct stat st;
            if (::lstat(entry.path().c_str(), &st) != 0)
                std::abort();
            if (S_ISLNK(st.st_mode) || (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)))
                std::abort();
            const std::string inside = entry.path().lexically_relative(target).generic_string();
            if (paths::relative(inside) != inside)
                std::abort();
        }
    }
    return 0;
}
