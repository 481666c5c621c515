// A file system of bounded size for the full-disk tests: a tmpfs of the given size (and, when
// given, number of inodes) mounted on a fresh directory, unmounted and removed afterwards.
// Mounting needs root (CI runs as root); elsewhere mounted() is false and the test skips.
#pragma once

#ifndef _WIN32

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace test_support {

class BoundedDisk {
public:
    explicit BoundedDisk(std::uint64_t bytes, std::uint64_t inodes = 0)
    {
        char name[] = "/tmp/tarvik-disk-XXXXXX";
        if (!::mkdtemp(name))
            return;
        path_ = name;
        std::string options = "size=" + std::to_string(bytes);
        if (inodes)
            options += ",nr_inodes=" + std::to_string(inodes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~BoundedDisk()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    BoundedDisk(const BoundedDisk&) = delete;
    BoundedDisk& operator=(const BoundedDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed (for the skip's message).
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace test_support

#endif
