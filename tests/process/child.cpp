// A child for the process tests, the same on every platform (no shell needed):
//   process_child args FILE ARG...   writes each ARG followed by "|" to FILE
//   process_child pwd FILE           writes the working directory to FILE
//   process_child env FILE           writes its environment to FILE, one NAME=value a line
//   process_child exit N             exits with status N
// Arguments are read as UTF-8 the way the programs read theirs (process::arguments).
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

#ifdef _WIN32
#include <windows.h>
#else
extern char** environ;
#endif

namespace {

std::string environment_text()
{
    std::string text;
#ifdef _WIN32
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        if (*entry != L'=')  // the hidden per-drive entries ("=C:=C:\\...")
            text += files::to_utf8(std::filesystem::path(std::wstring(entry))) + "\n";
    FreeEnvironmentStringsW(block);
#else
    for (char** entry = environ; *entry; ++entry)
        text += std::string(*entry) + "\n";
#endif
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = process::arguments(argc, argv);
    if (args.size() >= 3 && args[1] == "exit")
        return std::atoi(args[2].c_str());
    if (args.size() >= 3 && args[1] == "pwd") {
        files::write_file_atomic(args[2], files::to_utf8(std::filesystem::current_path()));
        return 0;
    }
    if (args.size() >= 3 && args[1] == "env") {
        files::write_file_atomic(args[2], environment_text());
        return 0;
    }
    if (args.size() >= 3 && args[1] == "args") {
        std::string out;
        for (std::size_t i = 3; i < args.size(); ++i)
            out += args[i] + "|";
        files::write_file_atomic(args[2], out);
        return 0;
    }
    return 100;
}
