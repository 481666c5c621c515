// The path model: every separator and name trick in one table, state files, bases, the start
// program and archive entry names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "diagnostics.h"
#include "files.h"
#include "messages.h"
#include "paths.h"
#include "support/expect_error.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using test_support::CaptureStdout;
using test_support::TempWorkDir;

namespace {

struct Case {
    const char* remote;
    const char* below_working_directory;  // nullptr: refused
    const char* below_game_root;
};

std::string text(const std::optional<std::string>& path)
{
    return path ? *path : "<refused>";
}

TEST(Paths, EveryTrickOnBothBases)
{
    const Case cases[] = {
        {"a.txt", "a.txt", "minecraft/a.txt"},
        {"mods/a.jar", "mods/a.jar", "minecraft/mods/a.jar"},
        {"Моды/мод.jar", "Моды/мод.jar", "minecraft/Моды/мод.jar"},
        {"./a//b/./c", "a/b/c", "minecraft/a/b/c"},
        {"a\\b.txt", "a/b.txt", "minecraft/a/b.txt"},
        {"a/../b", "b", "minecraft/b"},
        {"a/b/../../c", "c", "minecraft/c"},
        {".hidden/x", ".hidden/x", "minecraft/.hidden/x"},
        {"a~b.txt", "a~b.txt", "minecraft/a~b.txt"},
        {"console.txt", "console.txt", "minecraft/console.txt"},
        {"com10", "com10", "minecraft/com10"},
        // one leading separator is the game library's way of writing its keys
        {"/options.txt", nullptr, "minecraft/options.txt"},
        {"\\options.txt", nullptr, "minecraft/options.txt"},
        {"//server/share", nullptr, nullptr},
        {"\\\\?\\C:\\x", nullptr, nullptr},
        {"/etc/passwd", nullptr, "minecraft/etc/passwd"},
        // climbing out, with either separator and behind a separator that only Windows knows
        {"..", nullptr, nullptr},
        {"../a", nullptr, nullptr},
        {"./../a", nullptr, nullptr},
        {"a/../../b", nullptr, nullptr},
        {"a\\..\\..\\b", nullptr, nullptr},
        {"x\\x\\x\\x/../../../../../../tmp/f", nullptr, nullptr},
        {"/../token.xt", nullptr, nullptr},
        {"a/..", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"/", nullptr, nullptr},
        {".", nullptr, nullptr},
        // drive letters and streams
        {"C:/x", nullptr, nullptr},
        {"c:x", nullptr, nullptr},
        {"a/C:/x", nullptr, nullptr},
        {"a/b:c", nullptr, nullptr},
        {"file.txt::$DATA", nullptr, nullptr},
        // control characters
        {"a\nb", nullptr, nullptr},
        {"a\rb/x", nullptr, nullptr},
        {"q\r/...//...//x", nullptr, nullptr},
        {"a\tb", nullptr, nullptr},
        {"a\x7f", nullptr, nullptr},
        {"a\xc2\x85z", nullptr, nullptr},
        // names Windows cannot hold, or would take for another
        {"CON", nullptr, nullptr},
        {"mods/nul.txt", nullptr, nullptr},
        {"Aux.tar.gz", nullptr, nullptr},
        {"prn ", nullptr, nullptr},
        {"COM1", nullptr, nullptr},
        {"lpt9.log", nullptr, nullptr},
        {"com\xc2\xb9", nullptr, nullptr},
        {"co\xc5\xbf.txt", "co\xc5\xbf.txt", "minecraft/co\xc5\xbf.txt"},
        {"con\xc4\xb1n$", nullptr, nullptr},
        {"CONIN$", nullptr, nullptr},
        {"a.", nullptr, nullptr},
        {"...", nullptr, nullptr},
        {"a /b", nullptr, nullptr},
        {"token.xt.", nullptr, nullptr},
        {"LAUNCH~1.JSO", nullptr, nullptr},
        {"a<b", nullptr, nullptr},
        {"a>b", nullptr, nullptr},
        {"a\"b", nullptr, nullptr},
        {"a|b", nullptr, nullptr},
        {"a?b", nullptr, nullptr},
        {"a*b", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(text(paths::in_working_directory(c.remote)),
                  c.below_working_directory ? c.below_working_directory : "<refused>");
        EXPECT_EQ(text(paths::in_game_root(c.remote)), c.below_game_root ? c.below_game_root : "<refused>");
    }
    EXPECT_FALSE(paths::in_working_directory(std::string("a\0/../../b", 10)));
    EXPECT_FALSE(paths::in_game_root(std::string("a\0b", 3)));
}

TEST(Paths, StateFilesAreOutOfReachInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"token.xt", true},
        {"TOKEN.XT", true},
        {"./Ver.xt", true},
        {"a/../site.json", true},
        {"config.json", true},
        {"config.json/x", true},  // a directory there would block the file for good
        {"minecraft/versions.json", true},
        {"minecraft\\VERSIONS.json", true},
        {"start_command.json", true},
        {"launcher-settings.json", true},
        {"launcher-state.json", true},
        {"trust.xt", true},
        {"minecraft/trust.json", true},
        {"minecraft/assemblies/../versions.json", true},
        {"s\xc4\xb1te.json", true},      // dotless i
        {"\xc5\xbfite.json", true},      // long s
        {"launcher-\xc5\xbf" "ett\xc4\xb1ngs.json", true},
        // Case folding as file systems that compare without case do it (Unicode's folding,
        // NFD first, default-ignorable code points left out), not only ASCII's.
        {"to\xe2\x84\xaa" "en.xt", true},             // Kelvin sign
        {"con\xef\xac\x81" "g.json", true},           // fi ligature
        {"\xef\xac\x86" "art_command.json", true},     // st ligature
        {"tru\xef\xac\x85" ".xt", true},               // long s t ligature
        {"tok\xe2\x80\x8b" "en.xt", true},             // zero width space
        {"site\xc2\xad.json", true},                    // soft hyphen
        {"\xef\xbb\xbf" "ver.xt", true},               // byte order mark
        {"minecraft/trust\xe2\x80\x8d.json", true},    // zero width joiner
        {"launcher-state\xef\xb8\x8f.json", true},     // variation selector
        {"to\xe2\x84\xaa" "en.xt.bak", false},
        {"\xef\xac\x81" "le.txt", false},
        {"token.xt.bak", false},
        {"mods/token.xt", false},
        {"minecraft/config.json", false},
        {"versions.json", false},
    };
    for (const auto& [remote, state] : cases) {
        SCOPED_TRACE(remote);
        EXPECT_EQ(!paths::in_working_directory(remote), state);
    }
    // The game root's own keys reach only its state files.
    EXPECT_FALSE(paths::in_game_root("/versions.json"));
    EXPECT_FALSE(paths::in_game_root("Trust.Json"));
    EXPECT_FALSE(paths::in_game_root("../token.xt"));
    EXPECT_EQ(text(paths::in_game_root("config.json")), "minecraft/config.json");
    // The tree records and every state file's lock are state files too.
    EXPECT_FALSE(paths::in_game_root("records/java/tarvik-java-17.json"));
    EXPECT_FALSE(paths::in_game_root("Records"));
    EXPECT_FALSE(paths::in_game_root("trust.json.lock"));
    EXPECT_FALSE(paths::in_working_directory("minecraft.lock"));
    EXPECT_FALSE(paths::in_working_directory("update.LOCK"));
    EXPECT_EQ(text(paths::in_game_root("records.txt")), "minecraft/records.txt");
    EXPECT_EQ(paths::state_files().size(), 13u);
}

TEST(Paths, NamesAreOnePartBelowTheirDirectory)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1.20.1", "minecraft/versions/1.20.1"},
        {"Сборка", "minecraft/versions/Сборка"},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"/1.20.1", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"", nullptr},
        {"C:", nullptr},
        {"nul", nullptr},
        {"v.", nullptr},
    };
    for (const auto& [name, local] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text(paths::local_path("minecraft/versions", name, paths::Form::name)), local ? local : "<refused>");
    }
    EXPECT_EQ(paths::require("minecraft/libs", "/org\\a/a.jar"), "minecraft/libs/org/a/a.jar");
    try {
        paths::require("minecraft/versions", "../x", paths::Form::name);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), messages::refused_path("../x"));
    }
    CaptureStdout out;
    paths::report_refused("../x");
    // A refused path is what a remote list sent: on the terminal, its controls are inert.
    paths::report_refused("a\x1b[2J\rb\xc2\x9b" "31m\x9b\x7f\tс");
    EXPECT_EQ(out.finish(), messages::refused_path("../x") + "\n" + messages::refused_path("a?[2J?b?31m???с") + "\n");
}

// The one function that makes outside text inert: C0 (tab and line ends too), DEL and C1
// become "?", as a C1 control sent as a stray byte and any other byte of broken UTF-8 do;
// every other character stays, whatever its length in UTF-8.
TEST(Paths, InertTextKeepsEveryCharacterButTheControls)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"Сборка «Ёлка» 1.20 ✓ 😀", "Сборка «Ёлка» 1.20 ✓ 😀"},
        {std::string("a\0b", 3), "a?b"},
        {"\x01\x07\x08\t\n\r\x1b\x1f\x7f", "?????????"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},             // C1 as UTF-8; U+00A0 stays
        {"\x80\x9b\xff", "???"},                                  // stray bytes
        {"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80", "????????"},       // overlong forms, a surrogate
        {"\xe2\x82", "??"},                                         // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnostics::inert(c.in), c.out) << c.in;
    // The same on one line: its line ends become spaces, any other control stays "?".
    EXPECT_EQ(diagnostics::one_line("a\r\nb\nc\r\x1b[2J\t\xc2\x85"), "a  b c ?[2J??");
}

TEST(Paths, TheStartProgramIsAFileInsideTheWorkingDirectory)
{
    TempWorkDir dir;
    fs::create_directories("bin");
    std::ofstream("bin/launcher") << "x";
    std::ofstream("token.xt") << "t";
    // Compared as paths: on Windows the answer has the native separators.
    const fs::path launcher = fs::current_path() / "bin" / "launcher";
    EXPECT_EQ(files::u8path(paths::start_program("bin/launcher")), launcher);
    EXPECT_EQ(files::u8path(paths::start_program("./bin\\launcher")), launcher);
    for (const char* refused : {"../../../../bin/sh", "/bin/sh", "q\r/...//...//x", "token.xt", "C:\\x.exe"}) {
        SCOPED_TRACE(refused);
        try {
            paths::start_program(refused);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), messages::refused_path(refused));
        }
    }
    // Inside, but nothing to start: a bare name that only PATH knows, a directory.
    EXPECT_THROW_MSG(paths::start_program("sh"), std::runtime_error, "the launcher program sh is not a file in the installation directory");
    EXPECT_THROW_MSG(paths::start_program("bin"), std::runtime_error, "the launcher program bin is not a file in the installation directory");
#ifndef _WIN32  // symbolic links need a privilege on Windows
    // A link is followed: inside it names its target, outside it is refused.
    fs::create_symlink("bin/launcher", "inner");
    EXPECT_EQ(files::u8path(paths::start_program("inner")), launcher);
    fs::create_symlink("/bin/sh", "outer");
    EXPECT_THROW_MSG(paths::start_program("outer"), std::runtime_error, "Недопустимый путь: outer");
#endif
}

TEST(Paths, ArchiveEntriesDropWhatWouldLeaveTheTarget)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.txt", "a/b.txt"},    {"a\\b.txt", "a/b.txt"},  {"/abs/x", "abs/x"},  {"../../x", "x"},
        {"C:/x", "x"},             {"a/C:C:x", "a/x"},       {"./a/./b", "a/b"},   {"..", ""},
        {"dir/", "dir"},
    };
    for (const auto& [name, kept] : cases)
        EXPECT_EQ(paths::archive_entry(name), kept) << name;
}

// What Windows would take for a stream, a device or another name is made portable, the same
// on every platform, and the result is a path the path model accepts as it is.
TEST(Paths, ArchiveEntriesWindowsCannotHoldAreMadePortable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mods/a.jar:hidden", "mods/a.jar_hidden"},     // an alternate data stream
        {"ab:cd:$DATA", "ab_cd_$DATA"},
        {"x<y>z|\"q\"?*", "x_y_z__q___"},
        {"tab\tx/cr\r", "tab_x/cr_"},
        {"del\x7f/c1\xc2\x85x", "del_/c1_x"},          // DEL, and NEL as UTF-8 writes it
        {"CON", "_CON"},                                // devices, whatever case and extension
        {"mods/nul.txt", "mods/_nul.txt"},
        {"com1.jar", "_com1.jar"},
        {"LPT9", "_LPT9"},
        {"CON .txt", "_CON .txt"},
        {"conin$", "_conin$"},
        {"COM\xc2\xb9", "_COM\xc2\xb9"},               // COM with a superscript one
        {"console/config", "console/config"},           // names that only begin like a device
        {"name.", "name_"},                             // trailing dots and spaces
        {"dir. /f", "dir__/f"},
        {"...", "___"},
        {" ", "_"},
        {"PROGRA~1/LONGNA~2.JAR", "PROGRA_1/LONGNA_2.JAR"},  // short aliases
        {"a~b/~~1", "a~b/~_1"},
        {"C:ab:c", "ab_c"},                             // the drive goes first, as above
        {"\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82.txt", "\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82.txt"},
    };
    for (const auto& [name, portable] : cases) {
        SCOPED_TRACE(name);
        const std::string entry = paths::archive_entry(name);
        EXPECT_EQ(entry, portable);
        EXPECT_EQ(paths::relative(entry), entry);
        EXPECT_EQ(paths::archive_entry(entry), entry);
    }
}

}  // namespace
