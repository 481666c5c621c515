#include "files.h"

#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "paths.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace files {

fs::path u8path(std::string_view utf8)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string to_utf8(const fs::path& path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::FILE* open_file(const std::string& path, const char* mode)
{
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return ::_wfopen(u8path(path).c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string compute_file_hash(const std::string& file_path, const std::string& algorithm)
{
    const EVP_MD* md = EVP_get_digestbyname(algorithm.c_str());
    if (!md)
        throw std::runtime_error("unknown digest algorithm: " + algorithm);
    const fs::path path = u8path(file_path);
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw std::runtime_error("cannot compute the digest of a directory: " + file_path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_file(file_path, "rb"), &std::fclose);
    if (!file)
        throw std::runtime_error("cannot open " + file_path + ": " + std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw std::runtime_error("cannot start the digest " + algorithm);
    // Unbuffered stdio: we read in our own pieces of 8192 bytes.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    unsigned char buffer[8192];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n > 0)
            EVP_DigestUpdate(ctx.get(), buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(file.get()))
                throw std::runtime_error("cannot read " + file_path + ": " + std::strerror(errno));
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return to_hex(digest, length);
}

std::string to_hex(const unsigned char* data, std::size_t size)
{
    static const char hex[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = hex[data[i] >> 4];
        text[2 * i + 1] = hex[data[i] & 15];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot compute a SHA-256 digest");
    return to_hex(digest, length);
}

std::string read_file(const std::string& path, std::size_t max_bytes)
{
    const fs::path p = u8path(path);
    std::error_code ec;
    if (fs::is_directory(p, ec))
        throw std::runtime_error("cannot read " + path + ": it is a directory");
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::string content;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (!ec)
        content.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_bytes)));
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > max_bytes - content.size())
            throw std::runtime_error("cannot read " + path + ": it is larger than " + std::to_string(max_bytes) + " bytes");
        content.append(buffer, n);
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + path);
    return content;
}

namespace {

// ".tmp" and eight random hexadecimal digits: no game or loader takes such a name for its own.
std::string temp_suffix()
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08llx", static_cast<unsigned long long>(rng() & 0xffffffffu));
    return suffix;
}

// A path, not a narrow text: on Windows a narrow text would pass through the ANSI code
// page and lose every name outside it.
fs::path temp_name_beside(const fs::path& target)
{
    fs::path temp = target;
    temp += temp_suffix();
    return temp;
}

#ifdef _WIN32

std::string windows_error(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = "error " + std::to_string(code);
    if (n > 0 && text) {
        std::wstring wide(text, n);
        while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
            wide.pop_back();
        message = to_utf8(fs::path(wide));
    }
    LocalFree(text);
    return message;
}

// A security descriptor whose protected DACL grants the current user alone full access:
// nothing is inherited from the folder, so no other account can read the file.
class OwnerOnly {
public:
    OwnerOnly()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            throw std::runtime_error("cannot open the process token: " + windows_error(GetLastError()));
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool ok = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!ok)
            throw std::runtime_error("cannot read the current user: " + windows_error(error));
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            throw std::runtime_error("cannot build an owner-only access list: " + windows_error(GetLastError()));
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

#endif

}  // namespace

void write_file_atomic(const std::string& path, std::string_view content, bool owner_only)
{
    const fs::path target = u8path(path);
    const fs::path temp = temp_name_beside(target);
#ifndef _WIN32
    const mode_t mode = owner_only ? 0600 : 0644;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
#else
    // The access list comes with the file's creation, so the content is never readable by
    // others, not even before the rename; the rename keeps it.
    std::unique_ptr<OwnerOnly> security = owner_only ? std::make_unique<OwnerOnly>() : nullptr;
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security ? security->attributes() : nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + path + ": " + windows_error(GetLastError()));
    auto fail = [&](DWORD error) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(temp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + windows_error(error));
    };
    std::size_t done = 0;
    while (done < content.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, piece, &written, nullptr))
            fail(GetLastError());
        done += written;
    }
    // On disk before the rename, so a crash leaves the old file or the whole new one.
    if (!FlushFileBuffers(file))
        fail(GetLastError());
    const BOOL closed = CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!closed)
        fail(GetLastError());
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(GetLastError());
#endif
}

void make_directories(const std::string& path)
{
    const fs::path target = u8path(path);
    fs::path built;
    for (const fs::path& part : target) {
        built /= part;
        std::error_code ec;
        if (fs::is_directory(built, ec))
            continue;
#ifndef _WIN32
        if (::mkdir(built.c_str(), 0755) == 0)
            continue;
        const int err = errno;
        if (err == EEXIST && fs::is_directory(built, ec))
            continue;  // made meanwhile by someone else
        throw std::runtime_error("cannot create " + to_utf8(built) + ": " + std::strerror(err));
#else
        fs::create_directory(built, ec);
        if (ec && !fs::is_directory(built))
            throw std::runtime_error("cannot create " + to_utf8(built) + ": " + ec.message());
#endif
    }
}

std::FILE* create_beside(const std::string& target, std::string& temp_path, unsigned mode)
{
    // A clash with a leftover of a killed run is possible in theory: take another name.
    for (int attempt = 0;; ++attempt) {
        temp_path = target + temp_suffix();
        // A name near the file system's limit of 255 bytes has no room for the suffix: then
        // the temporary file takes a short name of its own in the same directory.
        const std::size_t slash = target.find_last_of("/\\");
        if (target.size() - (slash == std::string::npos ? 0 : slash + 1) > 240)
            temp_path = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + temp_suffix();
#ifndef _WIN32
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              static_cast<mode_t>(mode));
        if (fd >= 0) {
            if (std::FILE* file = ::fdopen(fd, "wb"))
                return file;
            const int err = errno;
            ::close(fd);
            ::unlink(temp_path.c_str());
            throw std::runtime_error("cannot write " + target + ": " + std::strerror(err));
        }
#else
        (void)mode;
        const int fd = ::_wopen(u8path(temp_path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            if (std::FILE* file = ::_fdopen(fd, "wb"))
                return file;
            const int err = errno;
            ::_close(fd);
            ::_wremove(u8path(temp_path).c_str());
            throw std::runtime_error("cannot write " + target + ": " + std::strerror(err));
        }
#endif
        if (errno != EEXIST || attempt >= 8)
            throw std::runtime_error("cannot write " + target + ": " + std::strerror(errno));
    }
}

void place_file(const std::string& temp_path, const std::string& target)
{
    std::error_code ec;
    fs::rename(u8path(temp_path), u8path(target), ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(u8path(temp_path), ignored);
        throw std::runtime_error("cannot write " + target + ": " + ec.message());
    }
}

namespace {

void move_entry(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw std::runtime_error("cannot move " + to_utf8(from) + " to " + to_utf8(to) + ": " + ec.message());
}

// Moves what the directory `from` holds into the directory `to`, leaving out `skip` (a path
// relative to both).
void merge_into(const fs::path& from, const fs::path& to, const fs::path& skip)
{
    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
        names.push_back(entry.path().filename());
    const fs::path skip_head = skip.empty() ? fs::path() : *skip.begin();
    fs::path skip_rest;
    if (!skip.empty())
        for (auto it = std::next(skip.begin()); it != skip.end(); ++it)
            skip_rest /= *it;
    for (const fs::path& name : names) {
        const fs::path source = from / name;
        const fs::path dest = to / name;
        const bool on_skip = !skip.empty() && name == skip_head;
        if (on_skip && skip_rest.empty())
            continue;
        std::error_code ec;
        const bool source_dir = fs::is_directory(fs::symlink_status(source, ec));
        const fs::file_status dest_status = fs::symlink_status(dest, ec);
        if (source_dir && fs::is_directory(dest_status)) {
            merge_into(source, dest, on_skip ? skip_rest : fs::path());
        } else if (source_dir && on_skip) {
            make_directories(to_utf8(dest));
            merge_into(source, dest, skip_rest);
        } else {
            move_entry(source, dest);
        }
    }
}

}  // namespace

void move_tree(const std::string& from, const std::string& to, const std::string& last)
{
    const fs::path source = u8path(from);
    const fs::path dest = u8path(to);
    const fs::path mark = u8path(last);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dest, ec))) {
        if (mark.empty()) {
            move_entry(source, dest);
            return;
        }
        make_directories(to);
    }
    if (!fs::is_directory(dest, ec))
        throw std::runtime_error("cannot move " + from + " into " + to + ": it is not a directory");
    merge_into(source, dest, mark);
    if (!mark.empty() && fs::exists(fs::symlink_status(source / mark, ec))) {
        if (mark.has_parent_path())
            make_directories(to_utf8(dest / mark.parent_path()));
        move_entry(source / mark, dest / mark);
    }
    fs::remove_all(source, ec);
}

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
void write_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const fs::path& out, unsigned mode,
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
        written += static_cast<std::uint64_t>(n);
    }
#ifndef _WIN32
    if (::fchmod(::fileno(file.get()), static_cast<mode_t>(mode)) != 0)
        fail("cannot set permissions of " + target + ": " + std::strerror(errno));
#else
    (void)mode;
#endif
    if (std::fclose(file.release()) != 0) {
        const int err = errno;
        std::error_code ec;
        fs::remove(u8path(temp), ec);
        throw std::runtime_error("cannot write " + target + ": " + std::strerror(err));
    }
    place_file(temp, target);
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
                   const std::string& archive_name, const std::vector<std::string>& exclude)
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
    write_entry(archive, index, st, out, mode, archive_name);
}

std::string mebibytes(std::uintmax_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

// Refuses the archive before anything is written when what it declares would not fit.
void check_declared_sizes(zip_t* zip, zip_int64_t count, const fs::path& target, const std::string& archive)
{
    std::uintmax_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            throw std::runtime_error("cannot read the archive " + archive + ": " + zip_strerror(zip));
        if (!(st.valid & ZIP_STAT_SIZE))
            throw std::runtime_error("the archive " + archive + " does not declare the size of " +
                                     (st.name ? st.name : "an entry"));
        // Saturating: a hostile directory may declare sizes that overflow any sum.
        declared = st.size > UINTMAX_MAX - declared ? UINTMAX_MAX : declared + st.size;
    }
    // The target may not exist yet: its nearest existing ancestor lies on the same disk.
    fs::path probe = target.empty() ? fs::path(".") : target;
    std::error_code ec;
    while (!fs::exists(probe, ec) && probe.has_relative_path() && probe.has_parent_path())
        probe = probe.parent_path();
    if (!fs::exists(probe, ec))
        probe = ".";
    const fs::space_info space = fs::space(probe, ec);
    if (ec)
        throw std::runtime_error("cannot learn the free space of " + to_utf8(target) + ": " + ec.message());
    const std::uintmax_t margin = extraction_margin(declared);
    if (declared > space.available || space.available - declared < margin)
        throw std::runtime_error("the archive " + archive + " declares " + mebibytes(declared) + ", more than the " +
                                 mebibytes(space.available) + " free in " + to_utf8(target) +
                                 " can hold with a margin of " + mebibytes(margin));
}

}  // namespace

std::uintmax_t extraction_margin(std::uintmax_t declared)
{
    // 64 MiB, or a sixteenth of the archive when that is more: room for what else the game
    // tree and the system write meanwhile.
    return std::max<std::uintmax_t>(std::uintmax_t{64} << 20, declared / 16);
}

void extract_zip(const std::string& archive, const std::string& target_dir, const std::vector<std::string>& exclude)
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
            extract_entry(zip.get(), static_cast<zip_uint64_t>(i), st, target, archive, exclude);
        } catch (const std::exception& e) {
            const std::string what = e.what();
            if (what.find(archive) != std::string::npos)
                throw;
            throw std::runtime_error(what + " (extracting " + archive + ")");
        }
    }
}

}  // namespace files
