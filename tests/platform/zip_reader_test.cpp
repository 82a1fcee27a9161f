/*
 * Exercises the ZIP reader on archives from several writers: the in-memory test writer, Info-ZIP
 * where it is installed, and stored seed files. Most tests write an archive into a temporary
 * directory, walk it through the two helpers that collect entries in memory, and compare names,
 * modes and bytes with the source data. The test writer can also lie about sizes, checksums and
 * methods, and those tests expect an error with a telling text. An error is an optional string, so
 * an empty optional means success. The cases that need Info-ZIP are skipped or left out when its
 * tools are missing.
 */
#include "platform/zip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_zip.h"

namespace {

using kmtest::ReadFile;
using kmtest::TempDir;
using kmtest::WriteFile;
using platform::ZipEntry;
using platform::ZipError;
using platform::ZipReader;

// Holds a copy of the entry along with its bytes, so a result stays usable after the reader that
// produced it is gone.
struct Extracted {
    ZipEntry entry;
    std::string data;
};

// Opens the file and extracts every entry into memory; answers the first error.
ZipError ReadAll(ZipReader& zr, std::vector<Extracted>& out) {
    // Since the callback adds one element per entry, out.size() is the index expected next. This
    // holds only if the caller passes an empty vector; the walk must then count 0, 1, 2 without
    // gaps.
    return zr.ForEach([&](const ZipEntry& e, uint64_t index) -> ZipError {
        EXPECT_EQ(index, out.size());
        Extracted x{e, {}};
        auto err = zr.Extract(e, [&](const char* p, std::size_t n) -> ZipError {
            // A single call may deliver up to kWhole bytes, the size up to which an entry is
            // handed over in one piece.
            EXPECT_LE(n, ZipReader::kWhole);
            x.data.append(p, n);
            // Never more than the declared size reaches the writer.
            EXPECT_LE(x.data.size(), e.size) << e.name;
            return std::nullopt;
        });
        // The entry is stored before its error is returned, so out also shows what a failing entry
        // delivered up to that point.
        out.push_back(std::move(x));
        return err;
    });
}

// Merges failures from opening and from extracting into one result, so the tests for damaged files
// need not care at which stage the reader notices the damage.
ZipError OpenAndReadAll(const std::string& path, std::vector<Extracted>& out) {
    ZipReader zr;
    if (auto err = zr.Open(path)) return err;
    return ReadAll(zr, out);
}

// Gives n bytes that deflate can hardly shrink. The generator is seeded by the caller, so the same
// n and seed give the same bytes on a later run; the cast keeps the low eight bits of each number.
std::string Noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

std::string Text(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "line " + std::to_string(s.size()) + " of the product tree\n";
    s.resize(n);
    return s;
}

TEST(ZipReader, ReadsWhatTheTestWriterMakes) {
    TempDir dir;
    // The odd remainders of 17 and 5 bytes make the data end inside a buffer instead of on its
    // edge.
    const std::string big = Text(3 * ZipReader::kChunk + 17);
    const std::string noise = Noise(2 * ZipReader::kChunk + 5, 1);
    // The order of the rows matters: the checks after the loop address entries by position, 0 for
    // the directory, 1 for a plain file, 9 for "suid" and 10 for the link. Add new rows at the
    // end, or adjust those indices.
    std::vector<testzip::Entry> entries = {
        {.name = "bin/", .data = "", .method = 0, .mode = 040755},
        {.name = "bin/stored", .data = "stored data", .method = 0, .mode = 0100711},
        {.name = "bin/deflated", .data = big, .method = 8},
        {.name = "bin/descriptor", .data = big, .method = 8, .descriptor = true},
        {.name = "bin/stored-descriptor", .data = noise, .method = 0, .descriptor = true},
        {.name = "bin/zip64", .data = noise, .method = 8, .zip64 = true},
        {.name = "bin/zip64-descriptor",
         .data = "x",
         .method = 8,
         .descriptor = true,
         .zip64 = true},
        {.name = "empty-stored", .data = "", .method = 0},
        {.name = "empty-deflated", .data = "", .method = 8},
        {.name = "suid", .data = "#!/bin/sh\n", .method = 0, .mode = 0104755},
        {.name = "link", .data = "bin/stored", .method = 0, .mode = 0120777},
        {.name = "caf\xe9/\xc3\xa9t\xc3\xa9", .data = "raw names", .method = 0},
        {.name = "dos-file", .data = "no unix mode", .method = 0, .mode = 0},
    };
    // The same entries are written twice, without and with the ZIP64 end structures, and must read
    // back identically.
    for (bool zip64End : {false, true}) {
        WriteFile(dir / "a.zip", testzip::Make(entries, {.zip64End = zip64End}));
        std::vector<Extracted> got;
        ASSERT_EQ(OpenAndReadAll(dir / "a.zip", got), std::nullopt);
        ASSERT_EQ(got.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i].name);
            EXPECT_EQ(got[i].entry.name, entries[i].name);
            EXPECT_EQ(got[i].data, entries[i].data);
            EXPECT_EQ(got[i].entry.Mode(), entries[i].mode);
        }
        EXPECT_TRUE(got[0].entry.IsDirectory());
        EXPECT_FALSE(got[1].entry.IsDirectory());
        EXPECT_TRUE(got[10].entry.IsSymlink());
        EXPECT_FALSE(got[9].entry.IsSymlink());
        // Masking with 07777 drops the file type: 0104755 becomes 04755, which still contains the
        // set-user-ID bit.
        EXPECT_EQ(got[9].entry.Mode() & 07777, 04755u);
    }
}

// Builds a small source tree that the zip command packs, and compares what the reader returns with
// that tree. The tree has nested directories, compressible and random data, an empty file, an
// unusual mode and a symbolic link.
class InfoZip : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp returns at once and also keeps the test body from running, so the tests
        // below can rely on zip and on a complete tree.
        if (kmtest::Shell("command -v zip >/dev/null") != 0) GTEST_SKIP() << "Info-ZIP zip missing";
        src = dir / "src";
        std::filesystem::create_directories(src + "/a/b/c");
        WriteFile(src + "/a/b/c/text", Text(300000));
        WriteFile(src + "/a/noise", Noise(200000, 2));
        WriteFile(src + "/empty", "");
        WriteFile(src + "/tool", "#!/bin/sh\nexit 0\n");
        ::chmod((src + "/tool").c_str(), 04711);
        ::symlink("a/b/c/text", (src + "/link").c_str());
    }
    // Compares every entry with the files it was made from (the link only when it was written).
    void CheckAgainstSource(const std::vector<Extracted>& got, bool withLink = true) {
        // The map points into got, which must stay unchanged while the map is in use.
        std::map<std::string, const Extracted*> byName;
        for (const auto& x : got) byName[x.entry.name] = &x;
        for (const char* dirName : {"a/", "a/b/", "a/b/c/"}) {
            // The presence check has to come before the lookup: operator[] on a missing name would
            // insert a null pointer, and the next line would dereference it. The assertion returns
            // from this helper, not from the test that called it.
            ASSERT_TRUE(byName.count(dirName)) << dirName;
            EXPECT_TRUE(byName[dirName]->entry.IsDirectory());
        }
        for (const char* file : {"a/b/c/text", "a/noise", "empty", "tool"}) {
            ASSERT_TRUE(byName.count(file)) << file;
            EXPECT_EQ(byName[file]->data, ReadFile(src + "/" + file)) << file;
        }
        // 0104711 is the regular file type 0100000 plus the mode 04711 that SetUp gave the file.
        EXPECT_EQ(byName["tool"]->entry.Mode(), 0104711u);
        // count() does not insert, so the absence of the link can be tested here. A lookup with
        // operator[] before this line would create the key and spoil the check.
        EXPECT_EQ(byName.count("link"), withLink ? 1u : 0u);
        if (!withLink) return;
        ASSERT_TRUE(byName.count("link"));
        EXPECT_TRUE(byName["link"]->entry.IsSymlink());
        EXPECT_EQ(byName["link"]->data, "a/b/c/text");
    }
    TempDir dir;
    std::string src;
};

TEST_F(InfoZip, ReadsPlainZip64AndStreamedArchives) {
    static const struct {
        const char* what;
        const char* cmd;  // run in src, writes ../out.zip
        bool streamed;
    } cases[] = {
        {"plain", "zip -q -r -y ../out.zip .", false},
        {"stored", "zip -q -0 -r -y ../out.zip .", false},
        {"forced ZIP64", "zip -q -fz -r -y ../out.zip .", false},
        // Written to a pipe, zip cannot seek back: every entry gets a data descriptor. zip will
        // not stream a symbolic link, so the link stays out of this one.
        {"streamed", "zip -q -r -y - . -x link | cat > ../out.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // zip updates an archive that already exists, so the previous case's file has to go first.
        // In the first round there is none, which remove() accepts.
        std::filesystem::remove(dir / "out.zip");
        // The pipe in the streamed command binds tighter than &&, so the directory change comes
        // first and applies to the whole pipeline, including the relative ../out.zip.
        ASSERT_EQ(kmtest::Shell("cd " + kmtest::Quote(src) + " && " + c.cmd), 0);
        std::vector<Extracted> got;
        ASSERT_EQ(OpenAndReadAll(dir / "out.zip", got), std::nullopt);
        CheckAgainstSource(got, !c.streamed);
        if (c.streamed) {
            for (const auto& x : got) {
                if (!x.entry.IsDirectory()) {
                    // Bit 3 (0x0008) of the flags announces a data descriptor. Checking it proves
                    // that the archive was really streamed and that the case covers what its name
                    // says.
                    EXPECT_TRUE(x.entry.flags & 0x0008) << x.entry.name;
                }
            }
        }
    }
}

TEST_F(InfoZip, ReadsTheArchiveInsideALargerFile) {
    ASSERT_EQ(kmtest::Shell("cd " + kmtest::Quote(src) + " && zip -q -r -y ../out.zip ."), 0);
    // The program part ends with the signature of an end record as a decoy. It lies before the
    // start of the range, so the reader must neither find it nor count offsets from the start of
    // the file.
    const std::string program = Noise(12345, 3) + "PK\x05\x06 not an end record";
    const std::string archive = ReadFile(dir / "out.zip");
    WriteFile(dir / "packed", program + archive + "0000000012371\n");
    const int fd = ::open((dir / "packed").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ZipReader zr;
    // The range as the installer sees it: archive and trailer.
    ASSERT_EQ(zr.OpenRange(fd, program.size(), archive.size() + 14), std::nullopt);
    ::close(fd);  // the reader keeps its own descriptor
    // The end is relative to the start of the range, not to the file: it equals archive.size(),
    // without program.size() and without the 14 trailer bytes.
    EXPECT_EQ(zr.ArchiveEnd(), archive.size());
    // The trailer behind the archive must not be taken for an archive comment.
    EXPECT_EQ(zr.CommentLength(), 0);
    std::vector<Extracted> got;
    ASSERT_EQ(ReadAll(zr, got), std::nullopt);
    CheckAgainstSource(got);
}

// Entries whose inflated size is at or near a multiple of the output buffer, written by both
// writers, come back byte for byte.
TEST(ZipReader, EntriesAroundBufferMultiples) {
    TempDir dir;
    const auto files = testzip::AroundBufferSizes();
    std::vector<testzip::Entry> entries;
    for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data});
    WriteFile(dir / "writer.zip", testzip::Make(entries));
    // The test writer's archive is checked in any case; Info-ZIP's joins it when zip is installed,
    // so this test runs without the tool too.
    std::vector<std::string> archives = {"writer.zip"};
    if (kmtest::Shell("command -v zip >/dev/null") == 0) {
        for (const auto& [name, data] : files) WriteFile(dir / ("src/" + name), data);
        ASSERT_EQ(
            kmtest::Shell("cd " + kmtest::Quote(dir / "src") + " && zip -q -9 -r ../infozip.zip ."),
            0);
        archives.push_back("infozip.zip");
    }
    std::map<std::string, std::string> byName;
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive);
        std::vector<Extracted> got;
        ASSERT_EQ(OpenAndReadAll(dir / archive, got), std::nullopt);
        byName.clear();
        for (const auto& x : got) byName[x.entry.name] = x.data;
        for (const auto& [name, data] : files) {
            ASSERT_TRUE(byName.count(name)) << name;
            // Comparing inside EXPECT_TRUE keeps a failure readable: the name and the size are
            // printed, not the whole content.
            EXPECT_TRUE(byName[name] == data) << name << ": " << byName[name].size() << " bytes";
        }
    }
    // The ZIP reader's fuzz seeds around buffer sizes, written by Python's zipfile: one entry
    // each, named like its file.
    byName.clear();
    // From here on the map holds the expected data, no longer what the reader returned.
    for (const auto& [name, data] : files) byName[name] = data;
    int seeds = 0;
    for (const auto& f :
         std::filesystem::directory_iterator(KM_TEST_SOURCE_DIR "/fuzz/corpus/zip_reader")) {
        const std::string stem = f.path().stem().string();
        // The directory may hold seeds for other purposes; those whose name without extension
        // matches none of the files are passed over.
        if (!byName.count(stem)) continue;
        SCOPED_TRACE(f.path().string());
        std::vector<Extracted> got;
        ASSERT_EQ(OpenAndReadAll(f.path(), got), std::nullopt);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_TRUE(byName.count(got[0].entry.name));
        EXPECT_TRUE(got[0].data == byName[got[0].entry.name]);
        ++seeds;
    }
    // Without this check the loop would also pass when no seed matched, for instance after the
    // files were renamed.
    EXPECT_GT(seeds, 0);
}

// Entries up to the one-piece bound are inflated whole, larger ones streamed: at the bound's
// edges (uncompressed and compressed size) both ways give the same bytes, from this writer's
// archives and Info-ZIP's, stored and deflated; lies about such an entry are found either way.
TEST(ZipReader, WholeAndStreamedEntriesAtTheBound) {
    TempDir dir;
    const std::size_t b = ZipReader::kWhole;
    std::vector<std::pair<std::string, std::string>> files;
    // Sizes just below, at and just above the bound, plus one clearly past it.
    for (std::size_t size : {b - 1, b, b + 1, b + 300}) {
        files.emplace_back("text-" + std::to_string(size), Text(size));
        // Noise does not compress: its compressed size passes the bound before its size does.
        files.emplace_back("noise-" + std::to_string(size), Noise(size, unsigned(size)));
    }
    files.emplace_back("noise-under", Noise(b - 64, 7));
    files.emplace_back("empty", "");
    std::vector<testzip::Entry> entries;
    for (const auto& [name, data] : files) {
        entries.push_back({.name = name, .data = data});
        // Each content goes in twice, once with the writer's default method and once stored under
        // a prefixed name, so both ways of reading meet the same bytes.
        entries.push_back({.name = "stored-" + name, .data = data, .method = 0});
    }
    WriteFile(dir / "writer.zip", testzip::Make(entries));
    std::vector<std::string> archives = {"writer.zip"};
    if (kmtest::Shell("command -v zip >/dev/null") == 0) {
        for (const auto& [name, data] : files) WriteFile(dir / ("src/" + name), data);
        ASSERT_EQ(kmtest::Shell("cd " + kmtest::Quote(dir / "src") + " && zip -q -r ../iz.zip ."),
                  0);
        archives.push_back("iz.zip");
    }
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive);
        std::vector<Extracted> got;
        ASSERT_EQ(OpenAndReadAll(dir / archive, got), std::nullopt);
        std::map<std::string, std::string> byName;
        for (const auto& x : got) byName[x.entry.name] = x.data;
        for (const auto& e : entries) {
            // The "stored-" names exist only in the test writer's archive; Info-ZIP packed the
            // plain files, so looking for them there would fail.
            if (archive != "writer.zip" && e.method == 0) continue;
            ASSERT_TRUE(byName.count(e.name)) << e.name;
            EXPECT_TRUE(byName[e.name] == e.data) << e.name << ": " << byName[e.name].size();
        }
    }
    for (std::size_t size : {b - 1, b, b + 1}) {
        const std::string data = Text(size);
        // Must not be static: data and size change with each round, and a static table would keep
        // the values of the first one.
        const struct {
            testzip::Entry victim;
            const char* expect;
        } lies[] = {
            {{.name = "victim", .data = data, .crc = 1}, "CRC-32"},
            {{.name = "victim", .data = data, .size = size - 1}, "larger than its declared size"},
            {{.name = "victim", .data = data, .size = size + 1}, "smaller than its declared size"},
            {{.name = "victim", .data = data, .method = 0, .crc = 1}, "CRC-32"},
        };
        for (const auto& lie : lies) {
            SCOPED_TRACE(std::to_string(size) + " " + lie.expect);
            // An intact entry comes first, so the error has to name the entry at fault and not
            // simply the first one.
            WriteFile(dir / "z", testzip::Make({{.name = "good", .data = "fine"}, lie.victim}));
            std::vector<Extracted> got;
            ZipError err = OpenAndReadAll(dir / "z", got);
            ASSERT_TRUE(err);
            EXPECT_NE(err->find("\"victim\""), std::string::npos) << *err;
            EXPECT_NE(err->find(lie.expect), std::string::npos) << *err;
        }
    }
}

// What the reader gives equals what Info-ZIP's own unzip gives, on trees of several kinds.
TEST(ZipReader, AgreesWithUnzip) {
    if (kmtest::Shell("command -v zip >/dev/null && command -v unzip >/dev/null") != 0)
        GTEST_SKIP() << "Info-ZIP zip or unzip missing";
    TempDir dir;
    static const struct {
        const char* what;
        // The seed does double duty: it starts the generator and selects the kind of data in the
        // switch below, so a new tree needs its own seed and, unless it is to get the default
        // kind, its own case.
        unsigned seed;
    } trees[] = {{"random", 11}, {"text", 12}, {"zero runs", 13}, {"empty files", 14}};
    for (const auto& t : trees) {
        SCOPED_TRACE(t.what);
        const std::string src = dir / ("src-" + std::to_string(t.seed));
        std::mt19937 gen(t.seed);
        for (int i = 0; i < 12; ++i) {
            // Gives 0 to 5 * kChunk - 1 bytes, from an empty file to one that spans several
            // buffers.
            const std::size_t size = gen() % (5 * ZipReader::kChunk);
            std::string data;
            switch (t.seed) {
                case 11:
                    data = Noise(size, gen());
                    break;
                case 12:
                    data = Text(size);
                    break;
                case 13:
                    // Random bytes between two runs of zeros switch between extreme and no
                    // compression within one file. The order in which the gen() calls run is
                    // unspecified, so the data may differ between compilers; the comparison with
                    // unzip does not depend on it.
                    data = std::string(size, '\0') + Noise(gen() % 100, gen()) +
                           std::string(gen() % ZipReader::kChunk, '\0');
                    break;
                default:
                    // Files with an odd number are empty, the others have up to 999 bytes.
                    data = i % 2 ? "" : Text(gen() % 1000);
                    break;
            }
            // Twelve files go into d0, d1 and d2, four in each: file 7, for example, becomes
            // d1/f7.
            WriteFile(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), data);
        }
        // The archive lies outside the packed tree, so zip does not come across its own output.
        const std::string zip = dir / ("t" + std::to_string(t.seed) + ".zip");
        ASSERT_EQ(kmtest::Shell("cd " + kmtest::Quote(src) + " && zip -q -r " + kmtest::Quote(zip) +
                                " ."),
                  0);
        std::vector<Extracted> got;
        ASSERT_EQ(OpenAndReadAll(zip, got), std::nullopt);
        ASSERT_FALSE(got.empty());
        for (const auto& x : got) {
            if (x.entry.IsDirectory()) continue;
            const std::string out = dir / "unzip.out";
            // With -p, unzip writes just the entry's data to standard output. It reads the name as
            // a pattern, which is fine here because names such as d1/f7 contain no wildcards.
            ASSERT_EQ(kmtest::Shell("unzip -p " + kmtest::Quote(zip) + " " +
                                    kmtest::Quote(x.entry.name) + " > " + kmtest::Quote(out)),
                      0);
            EXPECT_TRUE(ReadFile(out) == x.data) << x.entry.name;
        }
    }
}

TEST(ZipReader, EndRecordSearch) {
    TempDir dir;
    const std::vector<testzip::Entry> one = {{.name = "f", .data = "data"}};
    const std::string plain = testzip::Make(one);
    const std::string commented = testzip::Make(one, {.comment = "a comment"});
    // Foreign bytes after the end record are tolerated when the archive has no comment, but the
    // same 14 bytes after a comment make Open fail.
    static const struct {
        const char* what;
        int archive;  // 0 plain, 1 commented
        const char* tail;
        bool ok;
    } cases[] = {
        {"plain", 0, "", true},
        {"installer trailer", 0, "0000000003166\n", true},
        {"comment at the end", 1, "", true},
        {"bytes after a comment", 1, "0000000003166\n", false},
        {"not a ZIP at all", -1, "just some text that is long enough to search", false},
        {"empty file", -1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For -1 the archive part is empty and the file consists of the tail alone.
        std::string bytes = c.archive == 0 ? plain : c.archive == 1 ? commented : std::string();
        WriteFile(dir / "z", bytes + c.tail);
        ZipReader zr;
        ZipError err = zr.Open(dir / "z");
        EXPECT_EQ(!err, c.ok) << err.value_or("");
        if (!err) {
            EXPECT_EQ(zr.EntryCount(), 1u);
            // The expected end leaves out c.tail, so an appended trailer must not be counted as
            // part of the archive.
            EXPECT_EQ(zr.ArchiveEnd(), bytes.size());
            // "a comment" is 9 bytes long.
            EXPECT_EQ(zr.CommentLength(), c.archive == 1 ? 9 : 0);
        }
    }
}

TEST(ZipReader, DamagedAndHostileArchivesNameTheEntry) {
    TempDir dir;
    const std::string text = Text(200000);
    using E = testzip::Entry;
    const E good{.name = "good", .data = "fine"};
    // Each row breaks one property of "victim" and leaves the entries before it intact. In the
    // shared data row, shareWith = 1 points to "bomb", the entry at index 1; the error must name
    // the second user of the data, not the first.
    const struct {
        const char* what;
        std::vector<E> entries;
        const char* expect;  // part of the error
    } cases[] = {
        {"method 12",
         {good, {.name = "victim", .data = "x", .method = 12}},
         "compression method 12"},
        {"encrypted",
         {good, {.name = "victim", .data = "x", .method = 0, .extraFlags = 1}},
         "encrypted"},
        {"CRC mismatch", {good, {.name = "victim", .data = text, .crc = 1234}}, "CRC-32"},
        {"stored CRC mismatch",
         {good, {.name = "victim", .data = "abc", .method = 0, .crc = 7}},
         "CRC-32"},
        {"declared size too small",
         {good, {.name = "victim", .data = text, .size = 1000}},
         "larger than its declared size"},
        {"declared size too large",
         {good, {.name = "victim", .data = text, .size = 300000}},
         "smaller than its declared size"},
        {"stored sizes differ",
         {good, {.name = "victim", .data = "abc", .method = 0, .size = 2}},
         "differing sizes"},
        {"compressed size too small",
         {good, {.name = "victim", .data = text, .compressedSize = 100}},
         "cut short"},
        {"compressed size past the data",
         {good, {.name = "victim", .data = text, .compressedSize = 1 << 30}},
         "past the end"},
        {"two entries share data",
         {good, {.name = "bomb", .data = text}, {.name = "victim", .data = text, .shareWith = 1}},
         "overlaps"},
        {"descriptor with a wrong CRC",
         {good, {.name = "victim", .data = text, .descriptor = true, .crc = 99}},
         "CRC-32"},
        {"bytes after the compressed data",
         {good, {.name = "victim", .data = text, .packed = testzip::Deflate(text) + "more"}},
         "compressed size does not match"},
        {"bytes after the compressed data of a large entry",
         {good,
          {.name = "victim",
           .data = Text(3 * ZipReader::kWhole),
           .packed = testzip::Deflate(Text(3 * ZipReader::kWhole)) + "more"}},
         "compressed size does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "z", testzip::Make(c.entries));
        std::vector<Extracted> got;
        ZipError err = OpenAndReadAll(dir / "z", got);
        ASSERT_TRUE(err);
        // The quotes are part of the search, so the message must give the entry's name in quotes
        // as well as the reason.
        EXPECT_NE(err->find("\"victim\""), std::string::npos) << *err;
        EXPECT_NE(err->find(c.expect), std::string::npos) << *err;
    }
}

TEST(ZipReader, BrokenStructureIsAnError) {
    TempDir dir;
    const std::string zip =
        testzip::Make({{.name = "a", .data = Text(5000)}, {.name = "b", .data = "b"}});
    // Counted back from the end: 22 bytes of end record, then two central records of 46 fixed
    // bytes plus a one-byte name, so the directory starts 22 + 2 * 47 = 116 bytes before the end.
    // Longer names, extra fields or a comment in the archive above would break this sum.
    const std::size_t cdOffset = zip.size() - 22 - 2 * (46 + 1);
    // Works on a copy, so each case starts from the intact archive.
    auto patched = [&](std::size_t pos, char byte) {
        std::string z = zip;
        z[pos] = byte;
        return z;
    };
    static const struct {
        const char* what;
        int kind;
    } cases[] = {
        {"cut in the data", 0},
        {"cut in the central directory", 1},
        {"damaged central record", 2},
        {"damaged local header", 3},
        {"garbage deflate data", 4},
        {"entry count too large", 5},
        {"local name differs from the central one", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string z;
        switch (c.kind) {
            case 0:
                // Keeps the first 100 bytes and the directory; what lay between is gone, so the
                // recorded offsets no longer fit the file.
                z = zip.substr(0, 100) + zip.substr(cdOffset);
                break;
            case 1:
                // Leaves 30 of the first central record's 46 fixed bytes, directly followed by the
                // end record.
                z = zip.substr(0, cdOffset + 30) + zip.substr(zip.size() - 22);
                break;
            case 2:
                // Overwrites the second byte of the record's signature, the K of "PK"; the next
                // case does the same to the first local header.
                z = patched(cdOffset + 1, 'X');
                break;
            case 3:
                z = patched(1, 'X');
                break;
            case 4:
                // The first entry's data starts at byte 31, after 30 header bytes and the one-byte
                // name, so byte 40 lies inside the deflate stream.
                z = patched(40, char(0xFF));
                break;
            case 5:
                // Byte 10 of the 22-byte end record is the low byte of the total entry count,
                // which goes from 2 to 3 while the directory still holds two records.
                z = patched(zip.size() - 12, 3);
                break;
            case 6:
                z = patched(30, 'c');  // the local header's name "a", just after its 30 bytes
                break;
        }
        WriteFile(dir / "z", z);
        std::vector<Extracted> got;
        // Any error will do here, since the damage may be noticed in Open or only during
        // extraction.
        EXPECT_TRUE(OpenAndReadAll(dir / "z", got));
    }
}

TEST(ZipReader, SinkErrorStopsTheWalk) {
    TempDir dir;
    WriteFile(dir / "z", testzip::Make({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}}));
    ZipReader zr;
    ASSERT_EQ(zr.Open(dir / "z"), std::nullopt);
    int seen = 0;
    ZipError err = zr.ForEach([&](const ZipEntry& e, uint64_t) -> ZipError {
        ++seen;
        return zr.Extract(e, [](const char*, std::size_t) -> ZipError { return "disk full"; });
    });
    // The sink's own text must come back unchanged through Extract and ForEach, so a caller can
    // tell a write failure from a damaged archive.
    EXPECT_EQ(err, ZipError("disk full"));
    // The second entry must not be visited once the first one has failed.
    EXPECT_EQ(seen, 1);
}

TEST(ZipReader, RefusesASymbolicLinkWhenAsked) {
    TempDir dir;
    WriteFile(dir / "z", testzip::Make({{.name = "a", .data = "1"}}));
    ASSERT_EQ(::symlink("z", (dir / "l").c_str()), 0);
    ZipReader zr;
    // By default the link is followed. The same reader is then opened again with the refusal
    // switched on, so the two results differ through that argument alone.
    EXPECT_EQ(zr.Open(dir / "l"), std::nullopt);
    ZipError err = zr.Open(dir / "l", true);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("symbolic link"), std::string::npos) << *err;
}

}  // namespace
