#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "support/bounded_disk.h"
#include "support/digest.h"
#include "support/expect_error.h"
#include "support/platform.h"
#include "support/test_server.h"
#include "support/raw_zip.h"
#include "support/zip_builder.h"
#include "unzip.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& path, const std::string& text)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every path below the working directory, as "a/b" texts.
std::set<std::string> tree(const fs::path& root = ".")
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(entry.path(), root).generic_string());
    return paths;
}

#ifndef _WIN32
unsigned mode_of(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return 0xffffffffu;
    return st.st_mode & 07777;
}
#define EXPECT_MODE(path, mode) EXPECT_EQ(mode_of(path), mode)
#else
// Windows files have no POSIX mode bits; the other checks of the test still run.
#define EXPECT_MODE(path, mode) ((void)0)
#endif

}  // namespace

TEST(Zip, ExtractsWholeArchiveOverExistingFilesAndKeepsTheRest)
{
    TempWorkDir dir;
    write_text("t/keep.txt", "mine");
    write_text("t/mods/a.jar", "old");
    make_zip("a.zip", {
                          zdir("mods/"),
                          zfile("mods/a.jar", "new a"),
                          zfile("config/deep/b.cfg", std::string("x\0y", 3)),
                          zdir("empty/"),
                          zfile("zero.txt", ""),
                          zfile("big.bin", std::string(300000, 'q')),
                      });
    unzip::extract_zip("a.zip", "t");
    EXPECT_EQ(files::read_file("t/mods/a.jar"), "new a");
    EXPECT_EQ(files::read_file("t/keep.txt"), "mine");
    EXPECT_EQ(files::read_file("t/config/deep/b.cfg"), std::string("x\0y", 3));
    EXPECT_TRUE(fs::is_directory("t/empty"));
    EXPECT_EQ(files::read_file("t/zero.txt"), "");
    EXPECT_EQ(files::read_file("t/big.bin"), std::string(300000, 'q'));
    EXPECT_MODE("t/zero.txt", 0644u);  // no unix bits in the archive
}

TEST(Zip, CreatesAMissingTargetWithItsParents)
{
    TempWorkDir dir;
    make_zip("a.zip", {zfile("x.txt", "x")});
    unzip::extract_zip("a.zip", "p/q/r");
    EXPECT_EQ(files::read_file("p/q/r/x.txt"), "x");
}

TEST(Zip, HostileNamesStayInsideTheTarget)
{
    TempWorkDir dir;
    fs::create_directories("t");
    make_zip("a.zip", {
                          zfile("../evil1", "1"),
                          zfile("/abs/evil2", "2"),
                          zfile("..\\evil3", "3"),
                          zfile("C:/evil4", "4"),
                          zfile("C:evil5", "5"),
                          zfile("a/../../evil6", "6"),
                          zfile("a\\..\\..\\..\\evil7", "7"),
                          zfile("./././evil8", "8"),
                          zdir("../../"),
                          zfile("/", "root"),
                          // On Windows a drive anywhere in the name would replace the path so far.
                          zfile("b/C:/evil9", "9"),
                          zfile("b\\D:evil10", "10"),
                          zfile("b/C:C:evil11", "11"),
                          zfile("b/C:../../evil12", "12"),
                      });
    unzip::extract_zip("a.zip", "t");
    EXPECT_EQ(tree(), (std::set<std::string>{"a.zip", "t", "t/evil1", "t/abs", "t/abs/evil2", "t/evil3", "t/evil4",
                                             "t/evil5", "t/a", "t/a/evil6", "t/a/evil7", "t/evil8", "t/b",
                                             "t/b/evil9", "t/b/evil10", "t/b/evil11", "t/b/evil12"}));
    EXPECT_EQ(files::read_file("t/b/evil10"), "10");
    EXPECT_EQ(files::read_file("t/abs/evil2"), "2");
    EXPECT_EQ(files::read_file("t/evil3"), "3");
    EXPECT_EQ(files::read_file("t/a/evil7"), "7");
}

// Names that Windows would take for a stream, a device or another file give the same tree on
// every platform: each entry lands in a file of its own, under its portable name.
TEST(Zip, NamesWindowsCannotHoldGiveTheSameTreeEverywhere)
{
    TempWorkDir dir;
    const std::pair<const char*, const char*> entries[] = {
        {"mods/a.jar", "mods/a.jar"},
        {"mods/a.jar:hidden", "mods/a.jar_hidden"},
        {"CON", "_CON"},
        {"mods/nul.txt", "mods/_nul.txt"},
        {"COM1.cfg", "_COM1.cfg"},
        {"config./x.txt", "config_/x.txt"},
        {"trailing ", "trailing_"},
        {"ask?.txt", "ask_.txt"},
        {"LONGNA~1.JAR", "LONGNA_1.JAR"},
    };
    std::vector<ZipEntry> zipped;
    std::set<std::string> expected = {"a.zip", "t", "t/mods", "t/config_"};
    for (const auto& [name, path] : entries) {
        zipped.push_back(zfile(name, name));
        expected.insert(std::string("t/") + path);
    }
    make_zip("a.zip", zipped);
    unzip::extract_zip("a.zip", "t");
    EXPECT_EQ(tree(), expected);
    for (const auto& [name, path] : entries)
        EXPECT_EQ(files::read_file(std::string("t/") + path), name) << name;
}

TEST(Zip, SymbolicLinkEntriesBecomePlainFiles)
{
    TempWorkDir dir;
    make_zip("a.zip", {
                          zlink("etc", "/etc"),
                          zlink("up", "../.."),
                      });
    unzip::extract_zip("a.zip", "t");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("t/etc")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("t/etc")));
    EXPECT_EQ(files::read_file("t/etc"), "/etc");
    EXPECT_MODE("t/etc", 0644u);
    EXPECT_EQ(files::read_file("t/up"), "../..");

    // An entry below a link entry cannot reach through it: the link is a file, so writing
    // below it fails and nothing appears anywhere else.
    fs::create_directories("outside");
    make_zip("b.zip", {
                          zlink("out", fs::absolute("outside").string()),
                          zfile("out/planted", "x"),
                      });
    EXPECT_THROW_MSG(unzip::extract_zip("b.zip", "u"), std::runtime_error, "u/out");
    EXPECT_TRUE(fs::is_empty("outside"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("u/out")));
}

TEST(Zip, ExistingLinkAtAnEntryPathIsReplacedNotWrittenThrough)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
    TempWorkDir dir;
    write_text("outside/victim.txt", "safe");
    fs::create_directories("t");
    fs::create_symlink(fs::absolute("outside/victim.txt"), "t/file.txt");
    make_zip("a.zip", {zfile("file.txt", "archive")});
    unzip::extract_zip("a.zip", "t");
    EXPECT_EQ(files::read_file("outside/victim.txt"), "safe");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("t/file.txt")));
    EXPECT_EQ(files::read_file("t/file.txt"), "archive");
}

TEST(Zip, PermissionBitsWithoutSetuidSetgidStickyOrWriteForOthers)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX mode bits";
#endif
    TempWorkDir dir;
    make_zip("a.zip", {
                          zfile("bin/java", "#!", 0100755),
                          zfile("suid", "s", 0104755),
                          zfile("all", "a", 0107777),
                          zfile("mods/world.jar", "w", 0100777),
                          zfile("mods/shared.jar", "w", 0100666),
                          zfile("group", "g", 0100775),
                          zfile("ro", "r", 0100444),
                          zfile("plain", "p", 0100600),
                      });
    unzip::extract_zip("a.zip", "t");
    EXPECT_MODE("t/bin/java", 0755u);
    EXPECT_MODE("t/suid", 0755u);
    EXPECT_MODE("t/all", 0755u);
    EXPECT_MODE("t/mods/world.jar", 0755u);
    EXPECT_MODE("t/mods/shared.jar", 0644u);
    EXPECT_MODE("t/group", 0755u);
    EXPECT_MODE("t/ro", 0444u);
    EXPECT_MODE("t/plain", 0600u);
    // A read-only file from an earlier extraction is overwritten all the same.
    make_zip("b.zip", {zfile("ro", "second", 0100644)});
    unzip::extract_zip("b.zip", "t");
    EXPECT_EQ(files::read_file("t/ro"), "second");
    EXPECT_MODE("t/ro", 0644u);
}

TEST(Zip, CrcErrorFailsTheExtraction)
{
    TempWorkDir dir;
    const std::string payload = "PAYLOAD-0123456789-PAYLOAD";
    make_zip("a.zip", {zstored("f.txt", payload)});
    std::string bytes = files::read_file("a.zip");
    const auto at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 8] = 'X';
    std::ofstream("a.zip", std::ios::binary | std::ios::trunc) << bytes;
    try {
        unzip::extract_zip("a.zip", "t");
        FAIL() << "a damaged entry was extracted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("f.txt"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
    }
}

// An archive of many entries is extracted on several threads; what lands, and where a damaged
// entry stops it, is as one entry after the other: the entries before it whole, nothing of
// those after it (no file, no temporary file, no directory made for them), and a file that
// stands where a later entry needs a directory is met as such.
TEST(Zip, ManyEntriesLandAsOneAfterTheOtherAndAFailureKeepsNothingAfterIt)
{
    TempWorkDir dir;
    const auto content = [](int i) { return "PAYLOAD-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 5000, 'z'); };
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back(zstored("d" + std::to_string(i) + "/sub/f.txt", content(i)));
    make_zip("a.zip", entries);
    std::map<std::string, std::string> digests;
    unzip::extract_zip("a.zip", "t", {}, &digests);
    ASSERT_EQ(digests.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d" + std::to_string(i) + "/sub/f.txt";
        EXPECT_EQ(files::read_file("t/" + name), content(i)) << name;
        EXPECT_EQ(digests[name], sha256_hex(content(i))) << name;
    }

    for (const int damaged : {0, 150, 299}) {
        SCOPED_TRACE(damaged);
        std::string bytes = files::read_file("a.zip");
        const std::string payload = "PAYLOAD-" + std::to_string(damaged) + std::string(static_cast<std::size_t>(damaged % 7) * 5000, 'z');
        const auto at = bytes.find(payload);
        ASSERT_NE(at, std::string::npos);
        bytes[at + 3] = 'X';
        std::ofstream("b.zip", std::ios::binary | std::ios::trunc) << bytes;
        fs::remove_all("u");
        EXPECT_THROW_MSG(unzip::extract_zip("b.zip", "u"), std::runtime_error,
                         "d" + std::to_string(damaged) + "/sub/f.txt");
        std::set<std::string> expected = {"u"};
        for (int i = 0; i <= damaged; ++i) {
            expected.insert("u/d" + std::to_string(i));
            expected.insert("u/d" + std::to_string(i) + "/sub");
            if (i < damaged)
                expected.insert("u/d" + std::to_string(i) + "/sub/f.txt");
        }
        EXPECT_EQ(tree("."), [&] {
            std::set<std::string> all = expected;
            for (const char* f : {"a.zip", "b.zip", "t"})
                all.insert(f);
            for (const std::string& p : tree("t"))
                all.insert("t/" + p);
            return all;
        }());
    }

    // A file, then entries below a directory of the same name: the file is in place when the
    // directory is wanted, which fails there as it would one entry after the other.
    std::vector<ZipEntry> clash;
    for (int i = 0; i < 40; ++i)
        clash.push_back(zfile("a" + std::to_string(i) + ".txt", content(i)));
    clash.push_back(zfile("x", "a file"));
    for (int i = 0; i < 40; ++i)
        clash.push_back(zfile("x/below" + std::to_string(i), content(i)));
    make_zip("c.zip", clash);
    EXPECT_THROW_MSG(unzip::extract_zip("c.zip", "v"), std::runtime_error, "c.zip");
    EXPECT_EQ(files::read_file("v/x"), "a file");
    EXPECT_EQ(files::read_file("v/a39.txt"), content(39));
    for (const std::string& p : tree("v"))
        EXPECT_EQ(p.find("below"), std::string::npos) << p;
}

// What a streaming "zip -qr - mods top.txt" writes: local headers without the final sizes,
// which follow each entry in a data descriptor. unzip and other readers take it.
TEST(Zip, StreamedArchiveWithDataDescriptorsIsExtracted)
{
    TempWorkDir dir;
    const std::string hex =
        "504b03040a00000000008b0d985d000000000000000000000000050000006d6f64732f504b03041400080008008b0d98"
        "5d00000000000000000b0000000a0000006d6f64732f612e6a61722b2e294a4dcc4d4d5148e40200504b0708d4d3f86d"
        "0d0000000b000000504b03041400080008008b0d985d00000000000000000400000007000000746f702e7478742bc92f"
        "e00200504b070822f478490600000004000000504b01021e030a00000000008b0d985d00000000000000000000000005"
        "0000000000000000001000ed41000000006d6f64732f504b01021e031400080008008b0d985dd4d3f86d0d0000000b00"
        "00000a0000000000000001000000a481230000006d6f64732f612e6a6172504b01021e031400080008008b0d985d22f4"
        "78490600000004000000070000000000000001000000a48168000000746f702e747874504b05060000000003000300a0"
        "000000a30000000000";
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::ofstream("streamed.zip", std::ios::binary) << bytes;
    unzip::extract_zip("streamed.zip", "t");
    EXPECT_EQ(files::read_file("t/mods/a.jar"), "streamed a\n");
    EXPECT_EQ(files::read_file("t/top.txt"), "top\n");
    EXPECT_MODE("t/top.txt", 0644u);
}

TEST(Zip, MissingOrBrokenArchiveFailsWithItsName)
{
    TempWorkDir dir;
    write_text("junk.zip", "this is no archive");
    for (const char* name : {"missing.zip", "junk.zip"}) {
        try {
            unzip::extract_zip(name, "t");
            FAIL() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    // A truncated archive is no archive either.
    make_zip("a.zip", {zfile("f.txt", std::string(5000, 'z'))});
    const std::string bytes = files::read_file("a.zip");
    std::ofstream("cut.zip", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_THROW_MSG(unzip::extract_zip("cut.zip", "t"), std::runtime_error, "cannot open the archive cut.zip");
}

// --- limits: declared sizes against the free space, entries that yield more than declared ---

TEST(ZipLimits, ArchiveDeclaringMoreThanTheFreeSpaceIsRefusedBeforeAnyWrite)
{
    TempWorkDir dir;
    // Many central entries share one small stream, each claiming almost 4 GiB: together more
    // than this disk holds, so nothing may be written.
    const DeflatedStream stream = deflate_fill(4096, 'a');
    RawZip zip;
    const std::uint32_t local = zip.add_local("f", stream);
    const std::uintmax_t available = fs::space(".").available;
    const std::uintmax_t each = 0xfffffffeu;
    const std::uintmax_t needed = available / each + 2;
    ASSERT_LT(needed, 65535u) << "a disk this large needs ZIP64 to outgrow";
    for (std::uintmax_t i = 0; i < needed; ++i) {
        RawEntry e = honest_entry("f" + std::to_string(i), local, stream);
        e.declared = static_cast<std::uint32_t>(each);
        zip.add_central(e);
    }
    zip.write("huge.zip");
    try {
        unzip::extract_zip("huge.zip", "t/sub");
        FAIL() << "extracted";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("huge.zip"), std::string::npos) << what;
        EXPECT_NE(what.find("free"), std::string::npos) << what;
    }
    EXPECT_FALSE(fs::exists("t"));

    // The margin counts too: an archive that fits the disk only without it is refused.
    EXPECT_GE(unzip::extraction_margin(0), std::uintmax_t{64} << 20);
    EXPECT_GE(unzip::extraction_margin(std::uintmax_t{16} << 30), std::uintmax_t{1} << 30);
}

#ifndef _WIN32
// On a file system of bounded size (a tmpfs made for the test): every entry takes at least one
// block, and an archive with more entries than free inodes is refused, both before anything
// is written.
TEST(ZipLimits, EachEntryTakesABlockAndAnInode)
{
    const auto archive_of = [](const std::string& path, std::size_t entries) {
        std::vector<ZipEntry> items;
        for (std::size_t i = 0; i < entries; ++i)
            items.push_back(zfile("d/f" + std::to_string(i), "x"));
        make_zip(path, items);
    };
    TempWorkDir dir;
    {
        BoundedDisk disk(80u << 20);  // 16 MiB above the extraction margin
        if (!disk.mounted())
            GTEST_SKIP() << "a tmpfs of bounded size needs root to mount: " << disk.why();
        const std::string target = disk.path() + "/t";
        archive_of("few.zip", 1000);  // 1000 blocks of 4 KiB: fits
        unzip::extract_zip("few.zip", target);
        EXPECT_EQ(files::read_file(target + "/d/f999"), "x");
        fs::remove_all(target);
        archive_of("many.zip", 5000);  // 5000 bytes declared, but 5000 blocks: about 20 MiB
        try {
            unzip::extract_zip("many.zip", target);
            ADD_FAILURE() << "extracted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("free"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(target));
    }
    {
        BoundedDisk disk(80u << 20, 300);
        ASSERT_TRUE(disk.mounted()) << disk.why();
        const std::string target = disk.path() + "/t";
        archive_of("inodes.zip", 400);
        try {
            unzip::extract_zip("inodes.zip", target);
            ADD_FAILURE() << "extracted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("inodes.zip holds 400 entries"), std::string::npos) << what;
        }
        EXPECT_FALSE(fs::exists(target));
    }
}
#endif

TEST(ZipLimits, EntryYieldingMoreThanItDeclaresStopsTheExtraction)
{
    TempWorkDir dir;
    const DeflatedStream small = deflate_fill(5, 'k');
    const DeflatedStream bomb = deflate_fill(32u << 20, 'b');  // 32 MiB in about 32 KB
    for (const std::uint32_t declared : {0u, 1000u, (32u << 20) - 1}) {
        SCOPED_TRACE(declared);
        RawZip zip;
        const std::uint32_t first = zip.add_local("keep.txt", small);
        const std::uint32_t second = zip.add_local("mods/bomb.jar", bomb);
        zip.add_central(honest_entry("keep.txt", first, small));
        RawEntry lie = honest_entry("mods/bomb.jar", second, bomb);
        lie.declared = declared;
        zip.add_central(lie);
        zip.write("lie.zip");
        fs::remove_all("t");
        try {
            unzip::extract_zip("lie.zip", "t");
            FAIL() << "extracted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("lie.zip"), std::string::npos) << what;
            EXPECT_NE(what.find("mods/bomb.jar"), std::string::npos) << what;
            EXPECT_NE(what.find("declares"), std::string::npos) << what;
        }
        // The entry before it is whole; of the liar nothing stays, not even a temporary file.
        EXPECT_EQ(files::read_file("t/keep.txt"), "kkkkk");
        EXPECT_EQ(tree("t"), (std::set<std::string>{"keep.txt", "mods"}));
    }
}

// --- hostile archives that no ZIP writer makes, committed as bytes (data/make.py) ---------

struct HostileArchive {
    const char* name;   // data/<name>.zip
    const char* error;  // a part of the extraction's error; nullptr: it succeeds
    // What the target holds afterwards and nothing else: files by "a/b" path with their
    // content, directories (beyond those of the files) as "a/" with "": no temporary file,
    // nothing of a refused entry.
    std::map<std::string, std::string> files;
};

void PrintTo(const HostileArchive& archive, std::ostream* os)
{
    *os << archive.name;
}

class HostileArchiveBytes : public ::testing::TestWithParam<HostileArchive> {};

TEST_P(HostileArchiveBytes, LandOnlyBelowTheTargetWholeOrNotAtAll)
{
    const HostileArchive& archive = GetParam();
    TempWorkDir dir;
    const std::string path = program_path(std::string(ZIP_TEST_DATA) + "/" + archive.name + ".zip");
    ASSERT_TRUE(fs::exists(path)) << path;
    fs::create_directories("work");
    std::string error;
    try {
        unzip::extract_zip(path, "work/t");
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    if (archive.error) {
        EXPECT_NE(error.find(archive.error), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << "the error names the archive: " << error;
    } else {
        EXPECT_EQ(error, "");
    }
    // Nothing beside the target, and in it the expected files, their directories and nothing else.
    std::map<std::string, std::string> found;
    for (const std::string& p : tree(".")) {
        EXPECT_TRUE(p == "work" || p == "work/t" || p.rfind("work/t/", 0) == 0) << "outside the target: " << p;
        if (p.rfind("work/t/", 0) == 0)
            found[p.substr(7) + (fs::is_directory(p) ? "/" : "")] = fs::is_directory(p) ? "" : files::read_file(p);
    }
    // The directories that hold an expected file go without saying.
    std::map<std::string, std::string> expected = archive.files;
    for (const auto& [name, content] : archive.files)
        for (std::size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
             slash = name.find('/', slash + 1))
            expected[name.substr(0, slash + 1)] = "";
    EXPECT_EQ(found, expected);
}

const std::string shared_text = [] {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "shared bytes\n";
    return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Zip, HostileArchiveBytes,
    ::testing::Values(
        // The later of two entries of one name replaces the earlier, whole.
        HostileArchive{"duplicate_names", nullptr,
                       {{"same.txt", "the second, longer, of two\n"}, {"other.txt", "other\n"}}},
        // Names, sizes and CRCs come from the central directory; the local header's
        // "../../outside.txt" and its false sizes count for nothing.
        HostileArchive{"local_header_disagrees", nullptr,
                       {{"good.txt", "what the directory describes\n"}, {"sizes.txt", "sizes from the directory\n"}}},
        // 10 bytes declared, 1 MiB inflated: stopped, and of that entry nothing stays.
        HostileArchive{"tiny_size_writes_more", "holds more than the 10 bytes it declares",
                       {{"keep.txt", "kept\n"}, {"mods/", ""}}},
        // Entries sharing one stream each get it whole; their declared sizes are what the
        // free-space check counts.
        HostileArchive{"overlapping_entries", nullptr,
                       {{"shared.txt", shared_text}, {"copy-1.txt", shared_text}, {"copy-2.txt", shared_text}}},
        // libzip reads a NUL in a name as a space: the name stays one name, its ".." parts
        // are dropped like any others.
        HostileArchive{"name_with_nul", nullptr,
                       {{"before.txt", "before\n"},
                        {"after.txt", "after\n"},
                        {" hidden.txt", "starts with a NUL\n"},
                        {"in side/outside.txt", "after a NUL\n"}}}),
    [](const ::testing::TestParamInfo<HostileArchive>& row) { return std::string(row.param.name); });
