#include "zip_writer.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "files.h"

namespace devsite {

void write_zip(const std::string& archive, const std::vector<ZipEntry>& entries)
{
    std::error_code ec;
    std::filesystem::create_directories(files::u8path(archive).parent_path(), ec);
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string message = "cannot create " + archive + ": " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error(message);
    }
    auto fail = [&](const std::string& what) {
        const std::string message = "cannot write " + archive + " (" + what + "): " + zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error(message);
    };
    for (const ZipEntry& e : entries) {
        const bool directory = !e.name.empty() && e.name.back() == '/';
        zip_int64_t index;
        if (directory) {
            index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer at zip_close, so it gets a copy it frees itself.
            void* copy = std::malloc(e.content.size() ? e.content.size() : 1);
            if (!copy)
                fail(e.name);
            std::memcpy(copy, e.content.data(), e.content.size());
            zip_source_t* source = zip_source_buffer(zip, copy, e.content.size(), 1);
            if (!source) {
                std::free(copy);
                fail(e.name);
            }
            index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            fail(e.name);
        const unsigned mode = directory ? (S_IFDIR | (e.mode == 0644 ? 0755u : e.mode)) : (S_IFREG | e.mode);
        if (zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(mode) << 16) != 0)
            fail(e.name);
    }
    if (zip_close(zip) != 0)
        fail("close");
}

}  // namespace devsite
