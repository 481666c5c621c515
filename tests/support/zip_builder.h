// Builds ZIP archives for tests with libzip: any entry name, content, unix mode (including
// the file type bits) and compression.
#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

struct ZipEntry {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> unix_mode;  // full st_mode, e.g. 0100644, 0120777, 040755
    bool directory = false;                  // added as a directory entry (name ends in "/")
    bool store = false;                      // no compression
};

inline ZipEntry zfile(std::string name, std::string data, std::optional<std::uint32_t> unix_mode = std::nullopt)
{
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.unix_mode = unix_mode;
    return e;
}
inline ZipEntry zstored(std::string name, std::string data)
{
    ZipEntry e = zfile(std::move(name), std::move(data));
    e.store = true;
    return e;
}
inline ZipEntry zdir(std::string name)
{
    ZipEntry e;
    e.name = std::move(name);
    e.directory = true;
    return e;
}
inline ZipEntry zlink(std::string name, std::string target)
{
    return zfile(std::move(name), std::move(target), 0120777);
}

inline void make_zip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + path);
    for (const ZipEntry& e : entries) {
        zip_int64_t index;
        if (e.directory) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer_create(e.data.data(), e.data.size(), 0, nullptr);
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(archive));
        if (e.store)
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (e.unix_mode)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             *e.unix_mode << 16);
        else
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0);
    }
    // The buffers above must live until the archive is written: they do, entries is const&.
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path + ": " + message);
    }
}

}  // namespace test_support
