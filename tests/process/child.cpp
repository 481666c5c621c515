// A child for the process tests, the same on every platform (no shell needed):
//   process_child args FILE ARG...   writes each ARG followed by "|" to FILE
//   process_child pwd FILE           writes the working directory to FILE
//   process_child env FILE           writes its environment to FILE, one NAME=value a line
//   process_child exit N             exits with status N
//   process_child say OUT ERR N      writes OUT to standard output, ERR to standard error, exits N
//   process_child echo               copies standard input to standard output
//   process_child wait ERR           writes ERR to standard error, then waits for a standard
//                                    input that never ends (the test's pipe) or is killed
//   process_child streams N          writes "out I" to standard output and "err I" to standard
//                                    error for I from 0 to N-1, each line flushed, and exits 7
// Arguments are read as UTF-8 the way the programs read theirs (process::arguments).
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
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
#ifdef _WIN32
    // Bytes as they are, with no "\r" added before each "\n".
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (args.size() >= 5 && args[1] == "say") {
        std::fputs(args[2].c_str(), stdout);
        std::fputs(args[3].c_str(), stderr);
        return std::atoi(args[4].c_str());
    }
    if (args.size() >= 2 && (args[1] == "echo" || args[1] == "wait")) {
        if (args[1] == "wait" && args.size() >= 3) {
            std::fputs(args[2].c_str(), stderr);
            std::fflush(stderr);
        }
        for (int c; (c = std::getchar()) != EOF;)
            std::putchar(c);
        return 0;
    }
    if (args.size() >= 3 && args[1] == "streams") {
        const int n = std::atoi(args[2].c_str());
        for (int i = 0; i < n; ++i) {
            std::fprintf(stdout, "out %d\n", i);
            std::fflush(stdout);
            std::fprintf(stderr, "err %d\n", i);
            std::fflush(stderr);
        }
        return 7;
    }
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
