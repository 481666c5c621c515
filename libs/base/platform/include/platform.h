// The platform the program is built for, as one value: the name that manifests and
// descriptors' rules use, the architectures rules are weighed against, the class-path and
// path separators, and the Java program of a runtime. The only place outside the platform
// units that knows which system it runs on.
#pragma once

#include <cstdio>
#include <ctime>
#include <string_view>

namespace platform {

struct Platform {
    std::string_view os;             // "windows" or "linux": manifests' and rules' name for it
    std::string_view library_arch;   // what library rules are weighed against
    // What JVM argument rules are weighed against: another architecture than libraries'; the
    // launcher's rule tables were written that way and descriptors are tuned to it.
    std::string_view argument_arch;
    std::string_view arch_bits;      // "${arch}" in a natives classifier: "64" or "32"
    char class_path_separator;       // between the entries of a Java class path
    char path_separator;             // what the system joins a directory and a name with
    std::string_view java_program;   // the program below a runtime's bin/
};

inline constexpr std::string_view native_bits = sizeof(void*) == 8 ? "64" : "32";

inline constexpr Platform windows_platform{"windows", "x86", "x86_64", native_bits, ';', '\\', "javaw.exe"};
inline constexpr Platform linux_platform{"linux", "x86", "x86_64", native_bits, ':', '/', "java"};

// The platform this program runs on.
#ifdef _WIN32
inline constexpr const Platform& current = windows_platform;
#else
inline constexpr const Platform& current = linux_platform;
#endif

// The platform of that name: windows_platform for "windows", linux_platform for any other
// name (a rule's or a manifest's name for a system this build knows nothing of weighs like
// linux's).
constexpr const Platform& named(std::string_view os)
{
    return os == windows_platform.os ? windows_platform : linux_platform;
}

// The calendar parts of t in UTC.
std::tm utc_parts(std::time_t t);

// Sets the permission bits of an open file (POSIX; nothing on Windows, which has none).
// Answers false with errno set when that fails.
bool set_file_mode(std::FILE* file, unsigned mode);

}  // namespace platform
