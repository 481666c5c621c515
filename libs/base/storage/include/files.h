// Files: UTF-8 paths, whole-file reads and atomic writes, the landing of a file beside its target.
// Every function throws std::runtime_error naming the path, except where it says otherwise.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The one way from a UTF-8 text to a path, so that Cyrillic names work everywhere.
std::filesystem::path u8path(std::string_view utf8);
// And back: a path as UTF-8 text with "/" separators as the system writes them.
std::string to_utf8(const std::filesystem::path& path);

// Whether something exists at path, a link counting as what it points to.
bool exists(const std::string& path);
// Whether anything stands at path, a link that points nowhere too.
bool anything_at(const std::string& path);
// Whether path is a directory or a link to one.
bool is_directory(const std::string& path);
// None of the three throws: a path that cannot be examined answers false.

// Opens a file by its UTF-8 path with std::fopen's modes (the wide form on Windows);
// nullptr with errno set when it cannot.
std::FILE* open_file(const std::string& path, const char* mode);

// The whole file; a file of more than max_bytes bytes is an error, found after reading at
// most max_bytes + 1 of them (a size the file system reports is not trusted).
std::string read_file(const std::string& path, std::size_t max_bytes = static_cast<std::size_t>(-1));

// Writes a temporary file beside path and renames it over path, so a crash never leaves a
// half-written file. owner_only: the file is readable and writable by its owner alone.
void write_file_atomic(const std::string& path, std::string_view content, bool owner_only = false);

// An exclusive lock on a state file, held from construction to destruction: flock on POSIX,
// LockFileEx on Windows, on the file lock_path(path) beside it (the state file itself is
// replaced by every atomic write, so it cannot carry the lock). Processes and threads side by
// side take turns; the lock goes with the process that holds it, however that ends. The
// constructor waits for the lock; try_lock answers none when another holder has it.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    static std::optional<FileLock> try_lock(const std::string& path);

private:
    FileLock() = default;
    // Takes the lock, waiting for it or not; false when it is held elsewhere and wait is false.
    bool take(const std::string& path, bool wait);
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};
// The lock file of a state file: path + ".lock".
std::string lock_path(const std::string& path);
// FileLock(path), but when another holder has it: on_wait() once, then poll() between tries
// (a few times a second) until the lock is free; an error of either ends the wait and
// escapes. For locks held for a whole operation, whose wait the user sees and may end.
FileLock lock_waiting(const std::string& path, const std::function<void()>& on_wait,
                      const std::function<void()>& poll);

// Every read-modify-write of a state file: under its FileLock, change gets what the file
// holds (std::nullopt when there is none; at most max_bytes are read) and answers what it is
// to hold from now on, written by write_file_atomic; std::nullopt leaves the file as it is.
// An error of change escapes with the file unchanged.
void update_file_atomic(const std::string& path,
                        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change,
                        std::size_t max_bytes = static_cast<std::size_t>(-1), bool owner_only = false);

// Creates every missing directory on the way to path, each readable by all and writable by
// its owner only (0755 less the umask). Throws when one cannot be made or a file is in the way.
void make_directories(const std::string& path);

// The two halves of every landing of a file (downloads, extracted entries): a new file beside
// target, written whole and then moved over target, so that target is either what it was or
// complete, and a link at target is replaced, never written through.
// create_beside: a fresh file of a name of its own beside target (its parent must exist),
// mode `mode` less the umask; answers it open for writing bytes and sets temp_path.
std::FILE* create_beside(const std::string& target, std::string& temp_path, unsigned mode = 0644);
// place_file: moves the complete temporary file over target. When that fails (a directory at
// target, a parent gone) the temporary file is removed and the error names target.
void place_file(const std::string& temp_path, const std::string& target);

// The file system that holds path (or, when path does not exist yet, its nearest existing
// ancestor): its size and free space in bytes, its block size, and its free inodes where it
// reports them (never on Windows). std::nullopt when it cannot be learnt. Never throws.
struct DiskSpace {
    std::uintmax_t capacity = 0;
    std::uintmax_t available = 0;  // to an unprivileged writer
    std::uintmax_t block_size = 4096;
    std::optional<std::uintmax_t> free_inodes;
};
std::optional<DiskSpace> disk_space(const std::string& path);

// What every download keeps free on its file system: the smaller of 512 MiB and 5 % of it.
std::uintmax_t download_floor(std::uintmax_t capacity);

// Moves every entry of the directory tree `from` into the tree `to` and removes `from`: a file
// of the same name is replaced, directories are merged, what `to` holds that `from` lacks stays.
// The entry `last` (a path relative to both; empty for none) moves only after everything else,
// so that its presence means the whole tree arrived. When `to` does not exist and `last` is
// empty, `from` is renamed to `to` in one step. Both must lie on one file system.
void move_tree(const std::string& from, const std::string& to, const std::string& last = {});

}  // namespace files
