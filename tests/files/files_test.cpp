#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "files.h"
#include "digest.h"
#include "support/expect_error.h"
#include "support/platform.h"
#include "support/test_server.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

void put(const std::string& path, const std::string& content)
{
    files::write_file_atomic(path, content);
}

}  // namespace

TEST(Files, DigestsOfKnownInputs)
{
    TempWorkDir dir;
    struct Case {
        std::string content;
        std::string sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Crosses several read pieces (256 KiB) and ends inside one.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        put("Файл с пробелом.bin", c.content);
        EXPECT_EQ(digest::compute_file_hash("Файл с пробелом.bin"), c.sha256) << c.content.size();
    }
    // Ends exactly on a piece's end: the last read is empty.
    const std::string exact(2 * 256 * 1024, 'b');
    put("exact.bin", exact);
    EXPECT_EQ(digest::compute_file_hash("exact.bin"), digest::sha256_hex(exact));
    EXPECT_EQ(digest::compute_file_hash("exact.bin"), digest::compute_file_hash("exact.bin", "SHA256"));
    EXPECT_EQ(digest::compute_file_hash("exact.bin").size(), 64u);
    EXPECT_EQ(digest::compute_file_hash("exact.bin", "sha512").size(), 128u);
}

TEST(Files, DigestFailuresEscape)
{
    TempWorkDir dir;
    put("f.txt", "x");
    fs::create_directory("d");
    EXPECT_THROW_MSG(digest::compute_file_hash("missing.txt"), std::runtime_error, "missing.txt");
    EXPECT_THROW_MSG(digest::compute_file_hash("d"), std::runtime_error, "a directory: d");
    try {
        digest::compute_file_hash("f.txt", "no-such-digest");
        ADD_FAILURE() << "an unknown algorithm was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-digest"), std::string::npos);
    }
#ifndef _WIN32  // no mode bits take reading away on Windows
    if (!test_support::running_as_root()) {
        fs::permissions("f.txt", fs::perms::none);
        EXPECT_THROW_MSG(digest::compute_file_hash("f.txt"), std::runtime_error, "f.txt");
    }
#endif
}

TEST(Files, ReadFileReadsBytesWholeAndFailsClearly)
{
    TempWorkDir dir;
    const std::string bytes("a\r\nb\0c\n", 7);
    put("b.bin", bytes);
    EXPECT_EQ(files::read_file("b.bin"), bytes);
    fs::create_directory("d");
    for (const char* path : {"d", "nope.txt"}) {
        try {
            files::read_file(path);
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary)
{
    TempWorkDir dir;
    put("state.xt", "old");
    put("state.xt", "new content");
    EXPECT_EQ(files::read_file("state.xt"), "new content");
    files::write_file_atomic("token.xt", "secret", true);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat("token.xt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    int entries = 0;
    for (const auto& e : fs::directory_iterator("."))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 2);

    // A failed write leaves the old file and no stray temporary.
    EXPECT_THROW_MSG(put("missing/dir/x.txt", "x"), std::runtime_error, "missing/dir/x.txt");
    fs::create_directory("blocked");
    EXPECT_THROW_MSG(put("blocked", "x"), std::runtime_error, "blocked");
    EXPECT_TRUE(fs::is_directory("blocked"));
    EXPECT_TRUE(fs::is_empty("blocked"));
    const auto all = fs::directory_iterator(".");
    EXPECT_EQ(std::distance(fs::begin(all), fs::end(all)), 3);
}

// Folders outside the ANSI code page: the temporary name beside the target, the rename, the
// digest and the archive all take the UTF-8 path whole.
TEST(Files, NonAsciiFoldersWorkThroughout)
{
    TempWorkDir dir;
    const std::string folder = "Игры/マイクラ/ü";
    fs::create_directories(files::u8path(folder));
    files::write_file_atomic(folder + "/состояние.xt", "один");
    files::write_file_atomic(folder + "/состояние.xt", "два", true);
    EXPECT_EQ(files::read_file(folder + "/состояние.xt"), "два");
    EXPECT_EQ(digest::compute_file_hash(folder + "/состояние.xt"),
              "86879b3ea456e970d141644f759486ebbc22c0fb7f4adf0c954d5b223c735652");
    int entries = 0;
    for (const auto& e : fs::directory_iterator(files::u8path(folder)))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);  // no temporary left
}

#ifdef _WIN32
namespace {

bool under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::vector<unsigned char> current_user()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    return user;
}

}  // namespace

// token.xt's access list, read back from the file: protected (nothing inherited from the
// folder) and one entry, full access for the current user alone. Wine keeps no access lists
// on its files; it turns the list into Unix mode bits and reads back one made from them, so
// there the check is what survives that: full access for the user, nothing for everyone.
TEST(Files, OwnerOnlyFileGrantsTheCurrentUserAlone)
{
    TempWorkDir dir;
    files::write_file_atomic("token.xt", "old", true);
    files::write_file_atomic("token.xt", "secret", true);  // over an existing file too
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(L"token.xt", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);
    const std::vector<unsigned char> user = current_user();
    PSID me = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    int mine = 0;
    int others = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if (EqualSid(sid, me) && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
            ++mine;
        else if (EqualSid(sid, everyone) && (allowed->Mask & FILE_READ_DATA))
            ADD_FAILURE() << "everyone may read token.xt";
        else
            ++others;
    }
    FreeSid(everyone);
    EXPECT_EQ(mine, 1);
    if (!under_wine()) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PROTECTED);
        EXPECT_EQ(dacl->AceCount, 1u);
        EXPECT_EQ(others, 0);
    }
    LocalFree(sd);
    EXPECT_EQ(files::read_file("token.xt"), "secret");
}
#endif

TEST(Files, Utf8PathsRoundTrip)
{
    TempWorkDir dir;
    put("Сборка.txt", "x");
    EXPECT_TRUE(fs::exists(files::u8path("Сборка.txt")));
    EXPECT_EQ(files::to_utf8(files::u8path("a/Сборка.txt")), "a/Сборка.txt");
}

TEST(Files, MoveTreeMergesReplacesKeepsAndMovesTheMarkLast)
{
    test_support::TempWorkDir dir;
    auto put_file = [](const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        files::write_file_atomic(path, text);
    };
    put_file("from/a/new.txt", "new");
    put_file("from/a/same.txt", "fresh");
    put_file("from/indexes/5.json", "mark");
    put_file("from/indexes/other.json", "other");
    put_file("from/top.txt", "top");
    put_file("to/a/same.txt", "stale");
    put_file("to/a/kept.txt", "kept");
    fs::create_directories("outside");
    put_file("outside/victim.txt", "safe");
#ifndef _WIN32  // symbolic links need a privilege on Windows
    fs::create_symlink(fs::absolute("outside/victim.txt"), "to/top.txt");
#endif
    files::move_tree("from", "to", "indexes/5.json");
    EXPECT_FALSE(fs::exists("from"));
    EXPECT_EQ(files::read_file("to/a/new.txt"), "new");
    EXPECT_EQ(files::read_file("to/a/same.txt"), "fresh");
    EXPECT_EQ(files::read_file("to/a/kept.txt"), "kept");
    EXPECT_EQ(files::read_file("to/indexes/5.json"), "mark");
    EXPECT_EQ(files::read_file("to/indexes/other.json"), "other");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("to/top.txt")));  // replaced, not written through
    EXPECT_EQ(files::read_file("outside/victim.txt"), "safe");

    // A missing tree arrives in one rename; a file where a directory belongs fails clearly.
    put_file("whole/x/y.txt", "y");
    files::move_tree("whole", "fresh");
    EXPECT_EQ(files::read_file("fresh/x/y.txt"), "y");
    put_file("clash/a/b.txt", "b");
    put_file("block/a", "a file");
    EXPECT_THROW_MSG(files::move_tree("clash", "block"), std::runtime_error, "clash/a");
    EXPECT_EQ(files::read_file("block/a"), "a file");
}

TEST(Files, MadeDirectoriesAreNeverWritableByGroupOrOthers)
{
    TARVIK_POSIX_ONLY("mode bits");
    test_support::TempWorkDir dir;
    const auto saved = ::umask(0);
    files::make_directories("a/b/c");
    ::umask(saved);
    for (const char* d : {"a", "a/b", "a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat(d, &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << d;
    }
    files::write_file_atomic("file", "x");
    EXPECT_THROW_MSG(files::make_directories("file/below"), std::runtime_error, "file");
    files::make_directories("a/b/c");  // already there: nothing to do
}

TEST(Files, LockedReadModifyWritesSideBySideLoseNothing)
{
    test_support::TempWorkDir dir;
    // Each thread opens the lock file on its own, as separate processes would: every
    // increment must survive the others.
    constexpr int threads = 6, rounds = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < rounds; ++i)
                files::update_file_atomic("state.txt", [t](const std::optional<std::string>& old) {
                    return std::optional<std::string>(old.value_or("") + static_cast<char>('a' + t));
                });
        });
    for (std::thread& w : workers)
        w.join();
    const std::string state = files::read_file("state.txt");
    ASSERT_EQ(state.size(), static_cast<std::size_t>(threads * rounds));
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(std::count(state.begin(), state.end(), static_cast<char>('a' + t)), rounds);
    // A change that throws leaves the file as it was; one that answers nothing too.
    EXPECT_THROW_MSG(files::update_file_atomic("state.txt",
                                               [](const std::optional<std::string>&) -> std::optional<std::string> {
                                                   throw std::runtime_error("the change failed");
                                               }),
                     std::runtime_error, "the change failed");
    files::update_file_atomic("state.txt", [](const std::optional<std::string>&) { return std::nullopt; });
    EXPECT_EQ(files::read_file("state.txt"), state);
}

TEST(Files, AHeldLockIsNotTakenTwice)
{
    test_support::TempWorkDir dir;
    std::optional<files::FileLock> held(files::FileLock("state.json"));
    EXPECT_TRUE(std::filesystem::exists(files::lock_path("state.json")));
    // Another holder, even in this process, waits or is told no.
    std::thread([] { EXPECT_FALSE(files::FileLock::try_lock("state.json")); }).join();
    std::atomic<int> waited{0};
    std::thread other([&waited] {
        const files::FileLock lock = files::lock_waiting("state.json", [&waited] { ++waited; }, {});
    });
    // The waiter says so once, before it gets the lock, and gets it once it is free.
    while (waited == 0)
        std::this_thread::yield();
    held.reset();
    other.join();
    EXPECT_EQ(waited, 1);
    EXPECT_TRUE(files::FileLock::try_lock("state.json"));
}
