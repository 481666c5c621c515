#include "unzip.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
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

// Copies one entry into a temporary file beside `out`, never more than it declares, with
// `mode`; answers the temporary file (complete, now the caller's to place) and its SHA-256.
// stop, when it turns true, ends the copy (the file goes; what it throws then is not read).
std::pair<std::string, std::string> write_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st,
                                                const fs::path& out, unsigned mode, const std::string& archive_name,
                                                const std::atomic<bool>& stop)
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
        if (stop.load(std::memory_order_relaxed))
            fail("stopped");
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
    return {temp, sha.finish()};
}

bool excluded(const fs::path& relative, bool is_dir, const std::vector<std::string>& exclude)
{
    if (exclude.empty())
        return false;
    const std::string name = to_utf8(relative) + (is_dir ? "/" : "");
    return std::any_of(exclude.begin(), exclude.end(),
                       [&](const std::string& prefix) { return name.compare(0, prefix.size(), prefix) == 0; });
}

// A path as the check for entries in flight compares it: ASCII case folded, as a file system
// that ignores case would (a needless wait elsewhere costs nothing).
std::string folded(const fs::path& path)
{
    std::string text = to_utf8(path.lexically_normal());
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One file entry whose bytes are copied beside its path, on a thread of the extraction, and
// moved into place by the extraction's own thread, in the archive's order.
struct Copy {
    zip_uint64_t index = 0;
    zip_stat_t st{};
    fs::path out;
    std::string relative;
    unsigned mode = 0644;
    std::vector<fs::path> created;  // the directories made for it, which a failure before it takes back
    bool done = false;
    std::string temp;
    std::string sha;
    std::exception_ptr error;
};

// The extraction of one archive: entries are read, their directories made and their files
// moved into place in the archive's order, on the calling thread, exactly as one entry after
// the other would; only the copying of file bytes (inflating, checking, digesting, writing
// beside the path) runs ahead on several threads. Whatever fails first in the archive's order
// is what the extraction fails with, and nothing of a later entry stays behind.
class Extraction {
public:
    Extraction(const std::string& archive, zip_t* zip, const fs::path& target, const std::vector<std::string>& exclude,
               std::map<std::string, std::string>* digests, std::size_t threads)
        : archive_(archive), zip_(zip), target_(target), exclude_(exclude), digests_(digests), threads_(threads)
    {
    }
    ~Extraction() { stop_threads(); }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    void run(zip_int64_t count)
    {
        try {
            for (zip_int64_t i = 0; i < count; ++i)
                entry(static_cast<zip_uint64_t>(i));
            while (!copies_.empty())
                place_first();
        } catch (...) {
            abandon();
            throw;
        }
        stop_threads();
    }

private:
    [[noreturn]] void rethrow_named(std::exception_ptr error) const
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            const std::string what = e.what();
            if (what.find(archive_) != std::string::npos)
                throw;
            throw std::runtime_error(what + " (extracting " + archive_ + ")");
        }
    }

    // Makes the directory path and its parents, noting in created those it made. The
    // directories this extraction saw or made are not looked at again: none of its entries
    // can take a directory's place.
    void make_noted(const fs::path& path, std::vector<fs::path>& created)
    {
        std::vector<fs::path> missing;
        fs::path built;
        for (const fs::path& part : path) {
            built /= part;
            if (directories_.count(built.native()))
                continue;
            std::error_code ec;
            if (fs::is_directory(built, ec))
                directories_.insert(built.native());
            else
                missing.push_back(built);
        }
        if (missing.empty())
            return;
        try {
            make_directories(to_utf8(path));
        } catch (...) {
            for (const fs::path& p : missing) {
                std::error_code ec;
                if (fs::is_directory(p, ec))
                    created.push_back(p);
            }
            throw;
        }
        created.insert(created.end(), missing.begin(), missing.end());
        for (const fs::path& p : missing)
            directories_.insert(p.native());
    }

    // Whether an entry in flight is to land at path or at one of its parents.
    bool in_flight(const fs::path& path) const
    {
        fs::path built;
        for (const fs::path& part : path) {
            built /= part;
            if (targets_.count(folded(built)))
                return true;
        }
        return false;
    }

    void entry(zip_uint64_t index)
    {
        auto copy = std::make_unique<Copy>();
        try {
            zip_stat_t st;
            if (zip_stat_index(zip_, index, 0, &st) != 0)
                throw std::runtime_error("cannot read the archive " + archive_ + ": " + zip_strerror(zip_));
            const std::string name = st.name ? st.name : "";
            const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
            const fs::path relative = u8path(paths::archive_entry(name));
            if (relative.empty() || excluded(relative, is_dir, exclude_))
                return;
            const fs::path out = target_ / relative;

            zip_uint8_t opsys = 0;
            zip_uint32_t attributes = 0;
            const bool has_unix_mode = zip_file_get_external_attributes(zip_, index, 0, &opsys, &attributes) == 0 &&
                                       opsys == zip_host_unix && (attributes >> 16) != 0;
            const unsigned unix_mode = attributes >> 16;
            const bool unix_dir = has_unix_mode && (unix_mode & 0170000) == 0040000;
            const fs::path dir = is_dir || unix_dir ? out : out.parent_path();
            // A file of an earlier entry that stands where this one needs a directory is in
            // place first, so that this one meets it there.
            if (in_flight(dir))
                while (!copies_.empty())
                    place_first();
            if (is_dir || unix_dir) {
                make_noted(out, copy->created);
                // What it made goes again should an entry still in flight before it fail.
                if (!copy->created.empty() && !copies_.empty()) {
                    copy->done = true;  // nothing to copy: it only keeps the directories it made
                    copies_.push_back(std::move(copy));
                }
                return;
            }
            make_noted(out.parent_path(), copy->created);
            // Links arrive as plain files holding the link's text. Group and others never get
            // write (a world-writable mod is anyone's code), and no setuid, setgid or sticky bit.
            const bool is_link = has_unix_mode && (unix_mode & 0170000) == 0120000;
            copy->mode = (has_unix_mode && !is_link) ? (unix_mode & 0755) : 0644;
            copy->index = index;
            copy->st = st;
            copy->out = out;
            copy->relative = to_utf8(relative);
        } catch (...) {
            // The entries before this one come first: the earliest failure is the one told.
            // This entry's own directories stay, as they would with one entry after the other.
            const std::exception_ptr error = std::current_exception();
            while (!copies_.empty())
                place_first();
            rethrow_named(error);
        }
        submit(std::move(copy));
    }

    void submit(std::unique_ptr<Copy> copy)
    {
        Copy* job = copy.get();
        targets_.insert(folded(job->out));
        if (threads_ > 1)
            start_threads();
        if (threads_ <= 1) {
            copy_bytes(*job, zip_);
            copies_.push_back(std::move(copy));
            while (!copies_.empty())
                place_first();
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            copies_.push_back(std::move(copy));
            queue_.push_back(job);
        }
        work_.notify_one();
        // A bounded number ahead: the temporary files on disk stay few.
        while (copies_.size() > 4 * threads_)
            place_first();
    }

    void copy_bytes(Copy& copy, zip_t* zip) const
    {
        try {
            auto [temp, sha] = write_entry(zip, copy.index, copy.st, copy.out, copy.mode, archive_, stop_);
            copy.temp = std::move(temp);
            copy.sha = std::move(sha);
        } catch (...) {
            copy.error = std::current_exception();
        }
    }

    // Waits for the first entry in flight and lands it; its failure is the extraction's, and
    // whatever came after it goes.
    void place_first()
    {
        Copy* first = copies_.front().get();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [&] { return first->done || threads_ <= 1; });
        }
        std::unique_ptr<Copy> copy = std::move(copies_.front());
        copies_.pop_front();
        if (!copy->out.empty()) {
            targets_.erase(targets_.find(folded(copy->out)));
            if (copy->error) {
                abandon();
                rethrow_named(copy->error);
            }
            try {
                files::place_file(copy->temp, to_utf8(copy->out));
            } catch (...) {
                abandon();
                rethrow_named(std::current_exception());
            }
            if (digests_)
                (*digests_)[copy->relative] = copy->sha;
        }
    }

    // After a failure: the entries still in flight are stopped and their temporary files and
    // the directories made for them go, newest first (a directory only when it is empty).
    void abandon()
    {
        stop_ = true;
        stop_threads();
        while (!copies_.empty()) {
            std::unique_ptr<Copy> copy = std::move(copies_.back());
            copies_.pop_back();
            std::error_code ec;
            if (!copy->temp.empty())
                fs::remove(u8path(copy->temp), ec);
            for (auto it = copy->created.rbegin(); it != copy->created.rend(); ++it)
                fs::remove(*it, ec);  // fails, harmlessly, for one that is not empty
        }
        targets_.clear();
        directories_.clear();
    }

    void start_threads()
    {
        if (!workers_.empty())
            return;
        try {
            for (std::size_t t = 0; t < threads_; ++t)
                workers_.emplace_back([this] { work(); });
        } catch (...) {
            // no thread to be had: this one copies each entry itself
        }
        if (workers_.empty())
            threads_ = 1;
    }

    void stop_threads()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (std::thread& t : workers_)
            t.join();
        workers_.clear();
        closing_ = false;
    }

    void work()
    {
        int error = 0;
        std::unique_ptr<zip_t, ZipCloser> own(zip_open(archive_.c_str(), ZIP_RDONLY, &error));
        for (;;) {
            Copy* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                job = queue_.front();
                queue_.pop_front();
            }
            if (own)
                copy_bytes(*job, own.get());
            else
                job->error = std::make_exception_ptr(std::runtime_error("cannot open the archive " + archive_));
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                job->done = true;
            }
            finished_.notify_all();
        }
    }

    const std::string& archive_;
    zip_t* zip_;
    const fs::path& target_;
    const std::vector<std::string>& exclude_;
    std::map<std::string, std::string>* digests_;
    std::size_t threads_;
    std::deque<std::unique_ptr<Copy>> copies_;  // in the archive's order
    std::multiset<std::string> targets_;        // of the copies in flight, folded
    std::set<fs::path::string_type> directories_;  // seen or made by this extraction
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<Copy*> queue_;  // not yet taken by a thread
    bool closing_ = false;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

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
    // Several threads for an archive of many entries; one for a few, as a natives jar has.
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 8, static_cast<std::size_t>(count) / 16 + 1});
    Extraction(archive, zip.get(), target, exclude, digests, threads).run(count);
}

}  // namespace unzip
