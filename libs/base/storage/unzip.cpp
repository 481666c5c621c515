#include "unzip.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "digest.h"
#include "files.h"
#include "paths.h"
#include "platform.h"


namespace fs = std::filesystem;

namespace unzip {

using files::create_beside;
using files::make_directories;
using files::place_file;
using files::to_utf8;
using files::u8path;

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

constexpr std::uint8_t zip_host_unix = 3;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Copies one entry into a temporary file beside `out`, never more than it declares, and
// moves it into place with `mode` once it is complete.
std::string write_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const fs::path& out, unsigned mode,
                        const std::string& archive_name)
{
    const std::string name = st.name ? st.name : "";
    const std::string target = to_utf8(out);
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        throw std::runtime_error("cannot read " + name + " in " + archive_name + ": " + zip_strerror(archive));
    std::string temp;
    std::unique_ptr<std::FILE, FileCloser> file(create_beside(target, temp, 0600));
    auto fail = [&](const std::string& why) {
        file.reset();
        std::error_code ec;
        fs::remove(u8path(temp), ec);
        throw std::runtime_error(why);
    };
    std::vector<char> buffer(64 * 1024);
    std::uint64_t written = 0;
    digest::Sha256Stream sha;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0)
            fail("cannot read " + name + " in " + archive_name + ": " + zip_file_strerror(entry.get()));
        if (n == 0)
            break;
        // The declared size is what the free-space check counted on.
        if (written + static_cast<std::uint64_t>(n) > st.size)
            fail("the entry " + name + " of the archive " + archive_name + " holds more than the " +
                 std::to_string(st.size) + " bytes it declares");
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), file.get()) != static_cast<std::size_t>(n))
            fail("cannot write " + target + ": " + std::strerror(errno));
        sha.update(buffer.data(), static_cast<std::size_t>(n));
        written += static_cast<std::uint64_t>(n);
    }
    if (!platform::set_file_mode(file.get(), mode))
        fail("cannot set permissions of " + target + ": " + std::strerror(errno));
    if (std::fclose(file.release()) != 0) {
        const int err = errno;
        std::error_code ec;
        fs::remove(u8path(temp), ec);
        throw std::runtime_error("cannot write " + target + ": " + std::strerror(err));
    }
    place_file(temp, target);
    return sha.finish();
}

bool excluded(const fs::path& relative, bool is_dir, const std::vector<std::string>& exclude)
{
    if (exclude.empty())
        return false;
    const std::string name = to_utf8(relative) + (is_dir ? "/" : "");
    return std::any_of(exclude.begin(), exclude.end(),
                       [&](const std::string& prefix) { return name.compare(0, prefix.size(), prefix) == 0; });
}

void extract_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const fs::path& target,
                   const std::string& archive_name, const std::vector<std::string>& exclude,
                   std::map<std::string, std::string>* digests)
{
    const std::string name = st.name ? st.name : "";
    const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    const fs::path relative = u8path(paths::archive_entry(name));
    if (relative.empty() || excluded(relative, is_dir, exclude))
        return;
    const fs::path out = target / relative;

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    bool has_unix_mode = zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
                         opsys == zip_host_unix && (attributes >> 16) != 0;
    const unsigned unix_mode = attributes >> 16;
    const bool unix_dir = has_unix_mode && (unix_mode & 0170000) == 0040000;

    if (is_dir || unix_dir) {
        make_directories(to_utf8(out));
        return;
    }
    make_directories(to_utf8(out.parent_path()));
    // Links arrive as plain files holding the link's text. Group and others never get write
    // (a world-writable mod is anyone's code), and no setuid, setgid or sticky bit.
    const bool is_link = has_unix_mode && (unix_mode & 0170000) == 0120000;
    const unsigned mode = (has_unix_mode && !is_link) ? (unix_mode & 0755) : 0644;
    // Whatever file or link stands at the path is replaced by the rename, never written
    // through, and a read-only file from an earlier extraction does not stop it.
    const std::string sha = write_entry(archive, index, st, out, mode, archive_name);
    if (digests)
        (*digests)[to_utf8(relative)] = sha;
}

std::string mebibytes(std::uintmax_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

// Refuses the archive before anything is written when what it declares would not fit: each
// entry takes whole blocks of the file system, at least one (a directory or an empty file
// too), and an inode, of which the file system may have fewer free than the archive has entries.
void check_declared_sizes(zip_t* zip, zip_int64_t count, const fs::path& target, const std::string& archive)
{
    const std::optional<files::DiskSpace> space = files::disk_space(to_utf8(target));
    if (!space)
        throw std::runtime_error("cannot learn the free space of " + to_utf8(target) + " (extracting " + archive + ")");
    const std::uintmax_t block = std::max<std::uintmax_t>(space->block_size, 1);
    if (space->free_inodes && static_cast<std::uintmax_t>(count) > *space->free_inodes)
        throw std::runtime_error("the archive " + archive + " holds " + std::to_string(count) + " entries, more than the " +
                                 std::to_string(*space->free_inodes) + " files the file system of " + to_utf8(target) +
                                 " can still take");
    std::uintmax_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            throw std::runtime_error("cannot read the archive " + archive + ": " + zip_strerror(zip));
        if (!(st.valid & ZIP_STAT_SIZE))
            throw std::runtime_error("the archive " + archive + " does not declare the size of " +
                                     (st.name ? st.name : "an entry"));
        // Saturating: a hostile directory may declare sizes that overflow any sum.
        const std::uintmax_t blocks = st.size / block + (st.size % block != 0 || st.size == 0 ? 1 : 0);
        const std::uintmax_t bytes = blocks > UINTMAX_MAX / block ? UINTMAX_MAX : blocks * block;
        declared = bytes > UINTMAX_MAX - declared ? UINTMAX_MAX : declared + bytes;
    }
    const std::uintmax_t margin = extraction_margin(declared);
    if (declared > space->available || space->available - declared < margin)
        throw std::runtime_error("the archive " + archive + " declares " + mebibytes(declared) + ", more than the " +
                                 mebibytes(space->available) + " free in " + to_utf8(target) +
                                 " can hold with a margin of " + mebibytes(margin));
}

}  // namespace

std::uintmax_t extraction_margin(std::uintmax_t declared)
{
    // 64 MiB, or a sixteenth of the archive when that is more: room for what else the game
    // tree and the system write meanwhile.
    return std::max<std::uintmax_t>(std::uintmax_t{64} << 20, declared / 16);
}

void extract_zip(const std::string& archive, const std::string& target_dir, const std::vector<std::string>& exclude,
                 std::map<std::string, std::string>* digests)
{
    int error = 0;
    // libzip takes UTF-8 names on every platform (wide calls inside on Windows).
    // No ZIP_CHECKCONS: it refuses sound archives that other tools write, such as those
    // of a streaming "zip -r -", whose local headers leave the sizes to a data descriptor.
    // Names come from the central directory and are sanitised; CRCs are checked on read.
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string message = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error("cannot open the archive " + archive + ": " + message);
    }
    const fs::path target = u8path(target_dir);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    check_declared_sizes(zip.get(), count, target, archive);
    try {
        make_directories(target_dir);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + " (extracting " + archive + ")");
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
            throw std::runtime_error("cannot read the archive " + archive + ": " + zip_strerror(zip.get()));
        try {
            extract_entry(zip.get(), static_cast<zip_uint64_t>(i), st, target, archive, exclude, digests);
        } catch (const std::exception& e) {
            const std::string what = e.what();
            if (what.find(archive) != std::string::npos)
                throw;
            throw std::runtime_error(what + " (extracting " + archive + ")");
        }
    }
}

}  // namespace unzip
