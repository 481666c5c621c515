#include "files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(u8path(path), ec);
}

bool anything_at(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(u8path(path), ec));
}

bool is_directory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(u8path(path), ec);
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

std::string lock_path(const std::string& path)
{
    return path + ".lock";
}

FileLock::FileLock(const std::string& path)
{
    take(path, true);
}

std::optional<FileLock> FileLock::try_lock(const std::string& path)
{
    FileLock lock;
    if (!lock.take(path, false))
        return std::nullopt;
    return std::optional<FileLock>(std::move(lock));
}

FileLock::FileLock(FileLock&& other) noexcept
{
#ifdef _WIN32
    std::swap(handle_, other.handle_);
#else
    std::swap(fd_, other.fd_);
#endif
}

#ifndef _WIN32

bool FileLock::take(const std::string& path, bool wait)
{
    const std::string file = lock_path(path);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        throw std::runtime_error("cannot lock " + path + ": " + std::strerror(errno));
    for (;;) {
        if (::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
            return true;
        const int err = errno;
        if (err == EINTR)
            continue;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK && !wait)
            return false;
        throw std::runtime_error("cannot lock " + path + ": " + std::strerror(err));
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // releases the flock with the last descriptor of its open file
}

#else

bool FileLock::take(const std::string& path, bool wait)
{
    const std::string file = lock_path(path);
    HANDLE handle = CreateFileW(u8path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot lock " + path + ": " + windows_error(GetLastError()));
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(handle, flags, 0, 1, 0, &at)) {
        handle_ = handle;
        return true;
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!wait && (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING))
        return false;
    throw std::runtime_error("cannot lock " + path + ": " + windows_error(error));
}

FileLock::~FileLock()
{
    if (handle_) {
        OVERLAPPED at{};
        UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
        CloseHandle(static_cast<HANDLE>(handle_));
    }
}

#endif

FileLock lock_waiting(const std::string& path, const std::function<void()>& on_wait,
                      const std::function<void()>& poll)
{
    if (std::optional<FileLock> lock = FileLock::try_lock(path))
        return std::move(*lock);
    if (on_wait)
        on_wait();
    for (;;) {
        if (poll)
            poll();
        // Short enough that a cancel or the end of the other operation shows at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::optional<FileLock> lock = FileLock::try_lock(path))
            return std::move(*lock);
    }
}

void update_file_atomic(const std::string& path,
                        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change,
                        std::size_t max_bytes, bool owner_only)
{
    const FileLock lock(path);
    std::optional<std::string> old;
    if (anything_at(path))
        old = read_file(path, max_bytes);
    const std::optional<std::string> next = change(old);
    if (next)
        write_file_atomic(path, *next, owner_only);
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

std::optional<DiskSpace> disk_space(const std::string& path)
{
    fs::path probe = u8path(path.empty() ? "." : path);
    std::error_code ec;
    while (!fs::exists(probe, ec) && probe.has_relative_path() && probe.has_parent_path())
        probe = probe.parent_path();
    if (!fs::exists(probe, ec))
        probe = ".";
    DiskSpace space;
#ifdef _WIN32
    const fs::space_info info = fs::space(probe, ec);
    if (ec)
        return std::nullopt;
    space.capacity = info.capacity;
    space.available = info.available;
#else
    struct statvfs st {};
    if (::statvfs(probe.c_str(), &st) != 0)
        return std::nullopt;
    const std::uintmax_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    space.capacity = static_cast<std::uintmax_t>(st.f_blocks) * unit;
    space.available = static_cast<std::uintmax_t>(st.f_bavail) * unit;
    if (unit)
        space.block_size = unit;
    // A file system that keeps no inode count (some report none at all) sets no bound.
    if (st.f_files != 0)
        space.free_inodes = static_cast<std::uintmax_t>(st.f_favail);
#endif
    return space;
}

std::uintmax_t download_floor(std::uintmax_t capacity)
{
    return std::min<std::uintmax_t>(std::uintmax_t{512} << 20, capacity / 20);
}

}  // namespace files
