// orrindel-db run as a program on indexes: index, seek and order, and
// check, which every answer from an index passes first.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/value.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/run_process.h"
#include "tests/tools/tool_fixture.h"

namespace tooltest {
namespace {

TEST_F(ToolTest, IndexOrderAndSeekFollowByteOrderAndPrefixRule) {
    std::string dbf = namesTable();
    std::string ntx = m_dir.file("names.ntx");
    auto built = runTool({"index", dbf, "Name", ntx});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(built.out, "");

    auto order = runTool({"order", dbf, ntx});
    ASSERT_EQ(order.exitCode, 0) << order.err;
    // The blank name (4) sorts first, the equal names 1 and 5 stay in record order, and "smith"
    // (2) comes after "Zoë" (6) because lowercase letters follow uppercase ones in byte order.
    EXPECT_EQ(order.out, "4\n7\n1\n5\n3\n6\n2\n");

    // A seek gives the first key that starts with the text. Keys are filled with blanks to 10
    // bytes, so "Smith " still fits record 1, while "Smithe" passes both Smiths and reaches 3. The
    // empty text is a prefix of any key and gives the first entry, 4.
    const struct {
        const char* text;
        const char* expected;  // nullptr: not found
    } kSeeks[] = {
        {"Smi", "1"},           {"Smith", "1"},     {"Smith ", "1"},  {"Smith  ", "1"},
        {"Smithe", "3"},        {"Smithers  ", "3"}, {"", "4"},       {" ", "4"},
        {"smith", "2"},         {"Zo", "6"},         {"Zoë", "6"},     {"A", "7"},
        {"Smithers xyz", nullptr},  // cut to the 10-byte key: "Smithers x"
        {"Smit h", nullptr},    {"x", nullptr},      {"Al ", "7"},     {"al", nullptr},
    };
    for (const auto& s : kSeeks) {
        SCOPED_TRACE(std::string("seek \"") + s.text + "\"");
        auto result = runTool({"seek", dbf, ntx, s.text});
        if (s.expected) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, std::string(s.expected) + "\n");
            EXPECT_EQ(result.err, "");
        } else {
            expectFailure(result, "not found");
        }
    }

    auto check = runTool({"check", dbf, ntx});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");
}

TEST_F(ToolTest, SeekAndOrderOnAnEmptyIndex) {
    std::string dbf = m_dir.file("empty.dbf");
    makeTable(dbf, kMixedFields, {});
    std::string ntx = m_dir.file("empty.ntx");
    ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
    auto order = runTool({"order", dbf, ntx});
    EXPECT_EQ(order.exitCode, 0);
    EXPECT_EQ(order.out, "");
    // With records in the table the empty text finds the first entry; here there is none, so even
    // that seek fails, while order succeeds with empty output.
    expectFailure(runTool({"seek", dbf, ntx, ""}), "not found");
    EXPECT_EQ(runTool({"check", dbf, ntx}).out, "ok\n");
}

TEST_F(ToolTest, CheckFindsTheFirstFault) {
    struct Case {
        const char* what;
        // Gets the paths of a table and an index that have just passed check, and makes one fault
        // in either.
        std::function<void(const std::string& dbf, const std::string& ntx)> damage;
        // False runs check on the table alone, so the fault has to be found without help from the
        // index.
        bool withIndex;
        const char* needle;
    };
    const Case kCases[] = {
        {"key bytes changed behind the index",
         [](const std::string& dbf, const std::string&) {
             // Record n starts at kHeaderLength + (n - 1) * kRecordLength, so this is the name of
             // record 2. The index still holds its old key, "smith".
             patchFile(dbf, kHeaderLength + kRecordLength + kNameOffset, "Xmith");
         },
         true, "record 2"},
        {"record appended without the index",
         [](const std::string& dbf, const std::string&) {
             // The table is opened by itself, so the index keeps its seven entries and nothing
             // points to the new record 8.
             auto table = table::Dbf::open(dbf);
             table->append(table->blankRecord());
         },
         true, "record 8 has no entry"},
        {"index of a longer table",
         [](const std::string& dbf, const std::string&) {
             // Same fields, fewer records: entries point past the end.
             std::filesystem::remove(dbf);
             std::filesystem::remove(std::filesystem::path(dbf).replace_extension(".dbt"));
             makeTable(dbf, kMixedFields, {{std::string("Smith")}, {std::string("smith")}});
         },
         true, "the table has 2 records"},
        {"impossible date", [](const std::string& dbf,
                               const std::string&) {
             // Eight digits in the right form, but 2023 is not a leap year: the date has to be
             // checked against the calendar, not just for digits.
             patchFile(dbf, kHeaderLength + kWhenOffset, "20230229");
         },
         false, "record 1, field WHEN"},
        {"memo block past the memo file",
         [](const std::string& dbf, const std::string&) {
             // A memo field holds its block number as text, set to the right in 10 bytes. Seven
             // one-letter memos come nowhere near block 999.
             patchFile(dbf, kHeaderLength + 2 * kRecordLength + kNoteOffset, "       999");
         },
         false, "record 3, field NOTE"},
        {"deletion flag neither blank nor star",
         [](const std::string& dbf, const std::string&) {
             // The deletion flag is the first byte of a record, before its fields, so no field
             // offset is added.
             patchFile(dbf, kHeaderLength + 3 * kRecordLength, "X");
         },
         false, "record 4: deletion flag"},
        {"truncated index",
         [](const std::string&, const std::string& ntx) {
             // Pages are 1024 bytes: this keeps the header page and only 476 bytes of the page
             // after it.
             std::filesystem::resize_file(ntx, 1500);
         },
         true, "names.ntx"},
        {"index page count out of range",
         [](const std::string&, const std::string& ntx) { patchFile(ntx, 1024, "\xFF\x7F"); },
         true, "names.ntx"},
        {"table header damaged",
         [](const std::string& dbf, const std::string&) { patchFile(dbf, 8, "\x05\x00"); },
         false, "names.dbf"},
        {"memo file next free block past its end",
         [](const std::string& dbf, const std::string&) {
             // The length is given because the last byte is NUL: taken as a plain C string, the
             // text would end before it and only three bytes would be patched.
             patchFile(std::filesystem::path(dbf).replace_extension(".dbt").string(), 0,
                       std::string("\x40\x42\x0F\x00", 4));
         },
         false, "names.dbt"},
        {"control bytes in a key are shown escaped",
         [](const std::string& dbf, const std::string&) {
             // Written raw to a terminal, these bytes would break the line and clear the screen,
             // so the message has to show them as \x0A and \x1B.
             patchFile(dbf, kHeaderLength + kRecordLength + kNameOffset, "A\nB\x1B[2J");
         },
         true, "the record \"A\\x0AB\\x1B[2J\""},
        {"table cut short",
         [](const std::string& dbf, const std::string&) {
             // The three bytes left of the sixth record do not make a record, so the file counts
             // as holding 5.
             std::filesystem::resize_file(dbf, kHeaderLength + 5 * kRecordLength + 3);
         },
         false, "names.dbf: the header counts 7 records, but the file holds 5 (the table was cut "
                "short)"},
        {"index left marked as changing",
         [](const std::string&, const std::string& ntx) {
             // The mark is in the file, so it outlasts this index object, as it would when a
             // program stops halfway through a change.
             auto index = table::Ntx::open(ntx);
             index->markChanging();
         },
         true, "stale"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that no damage carries over into the next one.
        fixtures::TempDir dir;
        std::string dbf = dir.file("names.dbf");
        std::string ntx = dir.file("names.ntx");
        {
            std::vector<Row> rows;
            for (const char* n : {"Smith", "smith", "Smithers", "", "Smith", "Zoë", "Al"}) {
                rows.push_back({std::string(n), 1.0, Date{2020, 1, 1}, true, std::string("m")});
            }
            makeTable(dbf, kMixedFields, rows);
        }
        ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
        // Sound before the damage, so the failure below can only come from what the case did.
        ASSERT_EQ(runTool({"check", dbf, ntx}).out, "ok\n");
        c.damage(dbf, ntx);
        std::vector<std::string> args{"check", dbf};
        if (c.withIndex) args.push_back(ntx);
        expectFailure(runTool(args), c.needle);
    }
}

// How many 4 KiB pages of the file at `path` are in the page cache: what
// reading it brought in (a hole read is cached as a page of zeros).
std::size_t cachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Every failure in here returns SIZE_MAX, which fails the caller's upper limit instead of
    // passing for a file that was hardly read.
    if (fd < 0) return SIZE_MAX;
    struct stat info {};
    ::fstat(fd, &info);
    const auto size = static_cast<std::size_t>(info.st_size);
    // Mapping a file reads none of it, and the pages are never touched through the map, so
    // measuring does not add to the count.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return SIZE_MAX;
    const long page = ::sysconf(_SC_PAGESIZE);
    // mincore fills in one byte per page, and a last partial page counts as one: 4 GiB less 1024
    // bytes rounds up to 1,048,576 pages of 4 KiB.
    std::vector<unsigned char> resident((size + page - 1) / page);
    const int status = ::mincore(map, size, resident.data());
    ::munmap(map, size);
    if (status != 0) return SIZE_MAX;
    // Only the lowest bit of each byte says that the page is in memory; the others are reserved.
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// An index of gigabytes, nearly all of it a hole, beside a table of seven
// records: refused without reading what no tree of seven records reaches.
TEST_F(ToolTest, AHugeSparseIndexIsRefusedWithoutReadingIt) {
    const std::string dbf = namesTable();
    const std::string ntx = m_dir.file("names.ntx");
    // Page offsets are 32-bit numbers. The first size still fits in one and is a whole number of
    // 1024-byte pages, so it gets as far as the count of pages; 4 GiB is 2^32, one more than 32
    // bits hold.
    const struct {
        uint64_t size;
        const char* needle;
    } kCases[] = {
        {(uint64_t{4} << 30) - 1024, "pages are neither in the tree nor free"},
        {uint64_t{4} << 30, "file larger than page offsets reach"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size);
        // A new file has no pages cached from the case before, which would otherwise count against
        // the limit below.
        std::filesystem::remove(ntx);
        ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
        // Growing the file this way writes no data: the added part is a hole that reads as zeros.
        std::filesystem::resize_file(ntx, c.size);
        expectFailure(runTool({"check", dbf, ntx}), c.needle);
        expectFailure(runTool({"order", dbf, ntx}), c.needle);
        expectFailure(runTool({"seek", dbf, ntx, "Smith"}), c.needle);
        // Covers all three commands together, and the pages that building the index left in the
        // cache.
        EXPECT_LT(cachedPages(ntx), 16u);
    }
}

// A stale index names the command that rebuilds it.
TEST_F(ToolTest, StaleIndexIsReportedWithItsRebuild) {
    std::string dbf = namesTable();
    std::string ntx = m_dir.file("names.ntx");
    ASSERT_EQ(runTool({"index", dbf, "Name", ntx}).exitCode, 0);
    table::Ntx::open(ntx)->markChanging();
    auto check = runTool({"check", dbf, ntx});
    expectFailure(check, "names.ntx: the index is stale");
    // The key is expected as "Name", just as it was given when the index was built, so the command
    // can be run as printed; the next step does so.
    EXPECT_NE(check.err.find("orrindel-db index " + dbf + " Name " + ntx), std::string::npos)
        << check.err;
    ASSERT_EQ(runTool({"index", dbf, "Name", ntx}).exitCode, 0);
    EXPECT_EQ(runTool({"check", dbf, ntx}).out, "ok\n");
}

// order and seek answer only from an index that passes check: from any other
// a "not found", a record twice or one left out would look like an answer.
TEST_F(ToolTest, OrderAndSeekRefuseAnUnsoundIndex) {
    std::string dbf = m_dir.file("many.dbf");
    std::vector<Row> rows;
    // Starting at 1000 keeps the numbers four digits long, so byte order is record order: record 1
    // is N1000 and record 151 is N1150.
    for (int i = 0; i < 200; ++i) rows.push_back({std::string("N") + std::to_string(1000 + i)});
    makeTable(dbf, kMixedFields, rows);
    std::string ntx = m_dir.file("many.ntx");
    ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
    const std::string good = readFile(ntx);
    // Four leaves under one root (50 keys of 10 bytes fit a page).
    auto u16 = [](const std::string& b, std::size_t at) { return fixtures::u16At(b, at); };
    const uint32_t root = fixtures::u32At(good, 4);
    // A page starts with its 16-bit key count, followed by a table of 16-bit offsets from the page
    // start. The entry at such an offset begins with the 32-bit file offset of its child page.
    auto child = [&](const std::string& b, std::size_t i) {
        return fixtures::u32At(b, root + u16(b, root + 2 + 2 * i));
    };
    // Three keys in the root leave 197 for the leaves. Three leaves and two root keys would hold
    // at most 152, so there are four leaves. The cases below rely on this when they use children 0
    // to 2.
    ASSERT_EQ(u16(good, root), 3);
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* needle;
    } kCases[] = {
        {"a page reached twice",
         [&] {
             std::string four(4, '\0');
             // Lowest byte first, as the file stores it. Written into entry 1, it makes the root
             // lead to the first leaf twice and to the second not at all.
             for (int i = 0; i < 4; ++i) four[i] = static_cast<char>(child(good, 0) >> (8 * i));
             patchFile(ntx, root + u16(good, root + 2 + 2 * 1), four);
         },
         "reached twice"},
        {"a page copied over another",
         [&] { patchFile(ntx, child(good, 2), good.substr(child(good, 1), 1024)); },
         "many.ntx"},
        {"a key changed behind the index",
         [&] { patchFile(dbf, kHeaderLength + 7 * kRecordLength + kNameOffset, "X"); },
         "record 8"},
        {"left marked as changing", [&] { table::Ntx::open(ntx)->markChanging(); }, "stale"},
    };
    // One case damages the table instead of the index, so both are put back before each case.
    const std::string table = readFile(dbf);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each stream is a temporary that closes at the end of its statement, so the whole file is
        // written before the tool opens it.
        std::ofstream(ntx, std::ios::binary | std::ios::trunc) << good;
        std::ofstream(dbf, std::ios::binary | std::ios::trunc) << table;
        ASSERT_EQ(runTool({"order", dbf, ntx}).exitCode, 0);
        c.damage();
        expectFailure(runTool({"order", dbf, ntx}), c.needle);
        // N1150 is in the table and Nobody is not, yet both seeks have to report the fault: even a
        // true "not found" may not come from an unsound index.
        expectFailure(runTool({"seek", dbf, ntx, "N1150"}), c.needle);
        expectFailure(runTool({"seek", dbf, ntx, "Nobody"}), c.needle);
    }
}

TEST_F(ToolTest, CheckListsWhatItTolerated) {
    const std::string plain = fixtures::DbfBuilder().field("NAME", 'C', 5).record({"ANN"}).bytes();
    // The same table with two more bytes in each record than its fields: a
    // second field's descriptor taken out.
    std::string padded = fixtures::DbfBuilder()
                             .field("NAME", 'C', 5)
                             .field("PAD", 'C', 2)
                             .record({"ANN", "xx"})
                             .bytes();
    // Descriptors are 32 bytes each after a 32-byte header, so the second one is at 64. Records
    // keep 8 bytes (flag, 5, 2) where the fields now account for 6.
    padded.erase(64, 32);
    // The header length has to shrink with the descriptor, or the records would be looked for 32
    // bytes too late.
    padded[8] = static_cast<char>(padded[8] - 32);
    const struct {
        const char* what;
        std::string bytes;
        // In the order check prints them. Bytes after the last record include the old end mark:
        // that mark, six bytes for BOB and a new mark make 8; the mark and "junk" make 5.
        std::vector<std::string> notes;
    } kCases[] = {
        {"nothing odd", plain, {}},
        {"padded records", padded, {"record length 8 is longer than the fields (6)"}},
        {"records beyond the count", plain + " BOB  \x1A",
         {"8 bytes after the last record the header counts"}},
        {"no descriptor end mark",
         [&] {
             // With one field the end mark follows the header and its descriptor, at 32 + 32 = 64;
             // the padded table has it there too once its second descriptor is gone.
             std::string b = plain;
             b[64] = '\0';
             return b;
         }(),
         {"the field descriptors have no end mark"}},
        {"no end-of-file mark", plain.substr(0, plain.size() - 1), {"no end-of-file mark"}},
        {"all at once",
         [&] {
             std::string b = padded + "junk";
             b[64] = '\0';
             return b;
         }(),
         {"no end mark", "longer than the fields", "5 bytes after the last record"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string path = m_dir.file("odd.dbf");
        fixtures::writeFile(path, c.bytes);
        auto result = runTool({"check", path});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        auto out = lines(result.out);
        // Exactly one line per note after "ok", so an unexpected note fails too. It has to stop
        // the test, since the loop below indexes these lines.
        ASSERT_EQ(out.size(), c.notes.size() + 1) << result.out;
        EXPECT_EQ(out[0], "ok");
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(out[i + 1].rfind("note: " + path + ": ", 0), 0u) << out[i + 1];
            EXPECT_NE(out[i + 1].find(c.notes[i]), std::string::npos) << out[i + 1];
        }
        // Tolerating an oddity does not mean mending it: check leaves the file as it was.
        EXPECT_EQ(readFile(path), c.bytes);
    }
}

}  // namespace
}  // namespace tooltest
