// orrindel-db run as a program: outputs, exit codes, and what it does to files.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "table/dbf.h"
#include "table/ntx.h"
#include "table/value.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/run_process.h"

namespace {

using table::Date;
using table::FieldSpec;
using table::FieldType;
using table::Value;
using tooltest::runTool;

using Row = std::vector<std::optional<Value>>;

// NAME C10, QTY N6.2, WHEN D, OK L, NOTE M: header 193 bytes, records 36 bytes.
const std::vector<FieldSpec> kMixedFields = {
    {"NAME", FieldType::Character, 10, 0}, {"QTY", FieldType::Numeric, 6, 2},
    {"WHEN", FieldType::Date, 8, 0},       {"OK", FieldType::Logical, 1, 0},
    {"NOTE", FieldType::Memo, 10, 0},
};
constexpr long kHeaderLength = 193;
constexpr long kRecordLength = 36;
constexpr long kNameOffset = 1, kWhenOffset = 17, kNoteOffset = 26;

void makeTable(const std::string& path, const std::vector<FieldSpec>& fields,
               const std::vector<Row>& rows, const std::set<std::size_t>& deleted = {}) {
    table::Dbf::create(path, fields);
    auto dbf = table::Dbf::open(path);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string record = dbf->blankRecord();
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            if (rows[r][i]) dbf->setFieldValue(record, i, *rows[r][i]);
        }
        if (deleted.count(r + 1)) record[0] = '*';
        dbf->append(record);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void patchFile(const std::string& path, long offset, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, offset, SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string todayIso() {
    Date d = Date::today();
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// A failure is one line on stderr and nothing on stdout.
void expectFailure(const tooltest::ProcessResult& result, const std::string& needle) {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.back(), '\n');
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(needle), std::string::npos) << "stderr: " << result.err;
}

class ToolTest : public ::testing::Test {
protected:
    // Four records of every field type, record 2 deleted, record 3 blank.
    std::string mixedTable() {
        std::string path = m_dir.file("mixed.dbf");
        makeTable(path, kMixedFields,
                  {
                      {std::string("  Al"), 3.5, Date{2024, 2, 29}, true,
                       std::string("line1\rline2, \"q\"")},
                      {std::string("Smith"), -12.0, Date{}, false, std::string("")},
                      {},
                      {std::string("Zoë|x\\y"), 0.0, Date{1999, 12, 31}, std::nullopt,
                       std::string("tab\there\n")},
                  },
                  {2});
        return path;
    }

    // NAME C10 keys whose byte order is 4, 7, 1, 5, 3, 6, 2.
    std::string namesTable(const std::string& name = "names.dbf") {
        std::string path = m_dir.file(name);
        std::vector<Row> rows;
        for (const char* n : {"Smith", "smith", "Smithers", "", "Smith", "Zoë", "Al"}) {
            rows.push_back({std::string(n), 1.0, Date{2020, 1, 1}, true, std::string("memo")});
        }
        makeTable(path, kMixedFields, rows);
        return path;
    }

    fixtures::TempDir m_dir;
};

TEST_F(ToolTest, HelpAndNoArgumentsPrintUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        auto result = runTool(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        for (const char* command : {"init DIR", "info FILE", "dump FILE", "index FILE",
                                    "seek FILE", "order FILE", "check FILE", "deleted"}) {
            EXPECT_NE(result.out.find(command), std::string::npos) << command;
        }
    }
}

TEST_F(ToolTest, InfoShowsHeaderAndFields) {
    auto result = runTool({"info", mixedTable()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto out = lines(result.out);
    const std::vector<std::string> expected = {
        "file: " + m_dir.file("mixed.dbf"),
        "version: 0x83 (dBase III with memo)",
        "records: 4",
        "header length: 193",
        "record length: 36",
        "last update: " + todayIso(),
        "fields: 5",
        "  FIELD      TYPE WIDTH DEC",
        "  NAME       C       10   0",
        "  QTY        N        6   2",
        "  WHEN       D        8   0",
        "  OK         L        1   0",
        "  NOTE       M       10   0",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(ToolTest, DumpPlainShowsEveryRecordOnOneLine) {
    auto result = runTool({"dump", mixedTable()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "    Al | 3.50 | 2024-02-29 | T | line1\\rline2, \"q\"\n"
              "* Smith | -12.00 |  | F | \n"
              "   |  |  |  | \n"
              "  Zoë|x\\\\y | 0.00 | 1999-12-31 |  | tab\\there\\n\n");
}

TEST_F(ToolTest, DumpCsvQuotesAsRfc4180) {
    auto result = runTool({"dump", mixedTable(), "--csv"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "*,NAME,QTY,WHEN,OK,NOTE\r\n"
              ",  Al,3.50,2024-02-29,T,\"line1\rline2, \"\"q\"\"\"\r\n"
              "*,Smith,-12.00,,F,\r\n"
              ",,,,,\r\n"
              ",Zoë|x\\y,0.00,1999-12-31,,\"tab\there\n\"\r\n");
    // The flag may come first as well.
    EXPECT_EQ(runTool({"dump", "--csv", m_dir.file("mixed.dbf")}).out, result.out);
}

TEST_F(ToolTest, DumpShowsTextInUtf8WhateverTheCodePage) {
    const std::string path = m_dir.file("cp850.dbf");
    fixtures::DbfBuilder()
        .codePage(0x02)
        .field("NAME", 'C', 8)
        .field("NOTE", 'M', 10)
        .record({std::string("M\x81ller\0\0", 8), fixtures::memoPointer(1)})
        .write(path);
    fixtures::writeFile(m_dir.file("cp850.dbt"), fixtures::dbtBytes({"Gr\x81\xE1" "e"}));
    auto result = runTool({"dump", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "  Müller | Grüße\n");
}

// What a damaged or hostile table holds reaches a terminal as text: every
// control character and every byte that is not UTF-8 shown as \xNN, in
// every field type, as CR, LF and TAB already were.
TEST_F(ToolTest, DumpPlainShowsControlBytesEscaped) {
    // clang-format off
    const struct {
        const char* what;
        std::vector<std::string> stored;  // NAME C12, QTY N4, OK L1
        const char* shown;
    } kCases[] = {
        {"a screen-clearing sequence", {"a\x1B[2Jb", "   1", "T"},       "  a\\x1B[2Jb | 1 | T"},
        {"BEL and DEL, ESC in N and L", {"\x07x\x7F", "\x1B[5m", "\x1B"}, "  \\x07x\\x7F | \\x1B[5m | \\x1B"},
        {"a NUL inside the text",      {std::string("a\0b", 3), "", ""},  "  a\\x00b |  | "},
        {"C1 CSI as UTF-8 writes it, and a lone byte 0x9B",
                                       {"x\xC2\x9B" "2Jy", "\x9B" "2J", "?"}, "  x\\xC2\\x9B2Jy | \\x9B2J | "},
        {"UTF-8 text stays as it is",  {"Zo\xC3\xAB \xE2\x9C\x93", "", "F"}, "  Zo\xC3\xAB \xE2\x9C\x93 |  | F"},
    };
    // clang-format on
    fixtures::DbfBuilder builder;
    builder.field("NAME", 'C', 12).field("QTY", 'N', 4).field("OK", 'L', 1);
    std::string expected;
    for (const auto& c : kCases) {
        builder.record(c.stored);
        expected += std::string(c.shown) + "\n";
    }
    const std::string path = m_dir.file("hostile.dbf");
    builder.write(path);
    auto result = runTool({"dump", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto got = lines(result.out);
    const auto want = lines(expected);
    ASSERT_EQ(got.size(), want.size()) << result.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(kCases[i].what);
        EXPECT_EQ(got[i], want[i]);
    }
}

// A damaged descriptor's name reaches the terminal escaped too.
TEST_F(ToolTest, InfoShowsControlBytesOfAFieldNameEscaped) {
    const std::string path = m_dir.file("named.dbf");
    fixtures::DbfBuilder().field("A\x1B[2J", 'C', 3).record({"x"}).write(path);
    auto result = runTool({"info", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
    EXPECT_NE(result.out.find("  A\\x1B[2J   C        3   0\n"), std::string::npos) << result.out;
}

TEST_F(ToolTest, DumpResolvesLongMemosAcrossBlocks) {
    std::string path = m_dir.file("memos.dbf");
    const std::string memo511(511, 'm');
    const std::string memo1505 = std::string(1000, 'a') + std::string(505, 'b');
    makeTable(path, kMixedFields,
              {{std::string("a"), std::nullopt, std::nullopt, std::nullopt, memo511},
               {std::string("b"), std::nullopt, std::nullopt, std::nullopt, memo1505}});
    auto result = runTool({"dump", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "  a |  |  |  | " + memo511 + "\n  b |  |  |  | " + memo1505 + "\n");
}

TEST_F(ToolTest, IndexOrderAndSeekFollowByteOrderAndPrefixRule) {
    std::string dbf = namesTable();
    std::string ntx = m_dir.file("names.ntx");
    auto built = runTool({"index", dbf, "Name", ntx});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(built.out, "");

    auto order = runTool({"order", dbf, ntx});
    ASSERT_EQ(order.exitCode, 0) << order.err;
    EXPECT_EQ(order.out, "4\n7\n1\n5\n3\n6\n2\n");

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
    expectFailure(runTool({"seek", dbf, ntx, ""}), "not found");
    EXPECT_EQ(runTool({"check", dbf, ntx}).out, "ok\n");
}

TEST_F(ToolTest, CheckFindsTheFirstFault) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dbf, const std::string& ntx)> damage;
        bool withIndex;
        const char* needle;
    };
    const Case kCases[] = {
        {"key bytes changed behind the index",
         [](const std::string& dbf, const std::string&) {
             patchFile(dbf, kHeaderLength + kRecordLength + kNameOffset, "Xmith");
         },
         true, "record 2"},
        {"record appended without the index",
         [](const std::string& dbf, const std::string&) {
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
             patchFile(dbf, kHeaderLength + kWhenOffset, "20230229");
         },
         false, "record 1, field WHEN"},
        {"memo block past the memo file",
         [](const std::string& dbf, const std::string&) {
             patchFile(dbf, kHeaderLength + 2 * kRecordLength + kNoteOffset, "       999");
         },
         false, "record 3, field NOTE"},
        {"deletion flag neither blank nor star",
         [](const std::string& dbf, const std::string&) {
             patchFile(dbf, kHeaderLength + 3 * kRecordLength, "X");
         },
         false, "record 4: deletion flag"},
        {"truncated index",
         [](const std::string&, const std::string& ntx) {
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
             patchFile(std::filesystem::path(dbf).replace_extension(".dbt").string(), 0,
                       std::string("\x40\x42\x0F\x00", 4));
         },
         false, "names.dbt"},
        {"control bytes in a key are shown escaped",
         [](const std::string& dbf, const std::string&) {
             patchFile(dbf, kHeaderLength + kRecordLength + kNameOffset, "A\nB\x1B[2J");
         },
         true, "the record \"A\\x0AB\\x1B[2J\""},
        {"table cut short",
         [](const std::string& dbf, const std::string&) {
             std::filesystem::resize_file(dbf, kHeaderLength + 5 * kRecordLength + 3);
         },
         false, "names.dbf: the header counts 7 records, but the file holds 5 (the table was cut "
                "short)"},
        {"index left marked as changing",
         [](const std::string&, const std::string& ntx) {
             auto index = table::Ntx::open(ntx);
             index->markChanging();
         },
         true, "stale"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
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
    if (fd < 0) return SIZE_MAX;
    struct stat info {};
    ::fstat(fd, &info);
    const auto size = static_cast<std::size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return SIZE_MAX;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + page - 1) / page);
    const int status = ::mincore(map, size, resident.data());
    ::munmap(map, size);
    if (status != 0) return SIZE_MAX;
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// An index of gigabytes, nearly all of it a hole, beside a table of seven
// records: refused without reading what no tree of seven records reaches.
TEST_F(ToolTest, AHugeSparseIndexIsRefusedWithoutReadingIt) {
    const std::string dbf = namesTable();
    const std::string ntx = m_dir.file("names.ntx");
    const struct {
        uint64_t size;
        const char* needle;
    } kCases[] = {
        {(uint64_t{4} << 30) - 1024, "pages are neither in the tree nor free"},
        {uint64_t{4} << 30, "file larger than page offsets reach"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size);
        std::filesystem::remove(ntx);
        ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
        std::filesystem::resize_file(ntx, c.size);
        expectFailure(runTool({"check", dbf, ntx}), c.needle);
        expectFailure(runTool({"order", dbf, ntx}), c.needle);
        expectFailure(runTool({"seek", dbf, ntx, "Smith"}), c.needle);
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
    for (int i = 0; i < 200; ++i) rows.push_back({std::string("N") + std::to_string(1000 + i)});
    makeTable(dbf, kMixedFields, rows);
    std::string ntx = m_dir.file("many.ntx");
    ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
    const std::string good = readFile(ntx);
    // Four leaves under one root (50 keys of 10 bytes fit a page).
    auto u16 = [](const std::string& b, std::size_t at) { return fixtures::u16At(b, at); };
    const uint32_t root = fixtures::u32At(good, 4);
    auto child = [&](const std::string& b, std::size_t i) {
        return fixtures::u32At(b, root + u16(b, root + 2 + 2 * i));
    };
    ASSERT_EQ(u16(good, root), 3);
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* needle;
    } kCases[] = {
        {"a page reached twice",
         [&] {
             std::string four(4, '\0');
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
    const std::string table = readFile(dbf);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::ofstream(ntx, std::ios::binary | std::ios::trunc) << good;
        std::ofstream(dbf, std::ios::binary | std::ios::trunc) << table;
        ASSERT_EQ(runTool({"order", dbf, ntx}).exitCode, 0);
        c.damage();
        expectFailure(runTool({"order", dbf, ntx}), c.needle);
        expectFailure(runTool({"seek", dbf, ntx, "N1150"}), c.needle);
        expectFailure(runTool({"seek", dbf, ntx, "Nobody"}), c.needle);
    }
}

// Oddities the reader reads past are listed after "ok", one a line.
TEST_F(ToolTest, InfoNamesTheDialectAndACountCutShort) {
    fixtures::DbfBuilder()
        .version(0x8B)
        .field("NOTE", 'M', 10)
        .record({""})
        .record({""})
        .write(m_dir.file("iv.dbf"));
    fixtures::writeFile(m_dir.file("iv.dbt"), fixtures::dBase4DbtBytes({}, 1024));
    std::filesystem::resize_file(m_dir.file("iv.dbf"), 32 + 32 + 1 + 11);
    auto result = runTool({"info", m_dir.file("iv.dbf")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> out = lines(result.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[1], "version: 0x8B (dBase IV with memo, 1024-byte memo blocks)");
    EXPECT_EQ(out[2], "records: 1 (the header counts 2)");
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
    padded.erase(64, 32);
    padded[8] = static_cast<char>(padded[8] - 32);
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> notes;
    } kCases[] = {
        {"nothing odd", plain, {}},
        {"padded records", padded, {"record length 8 is longer than the fields (6)"}},
        {"records beyond the count", plain + " BOB  \x1A",
         {"8 bytes after the last record the header counts"}},
        {"no descriptor end mark",
         [&] {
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
        ASSERT_EQ(out.size(), c.notes.size() + 1) << result.out;
        EXPECT_EQ(out[0], "ok");
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(out[i + 1].rfind("note: " + path + ": ", 0), 0u) << out[i + 1];
            EXPECT_NE(out[i + 1].find(c.notes[i]), std::string::npos) << out[i + 1];
        }
        EXPECT_EQ(readFile(path), c.bytes);
    }
}

TEST_F(ToolTest, BadInvocationsFailWithOneLine) {
    std::string dbf = namesTable();
    std::string ntx = m_dir.file("names.ntx");
    ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
    // Same fields but NAME C20: the index does not fit it.
    std::string wide = m_dir.file("wide.dbf");
    std::vector<FieldSpec> wideFields = kMixedFields;
    wideFields[0].width = 20;
    makeTable(wide, wideFields, {{std::string("a")}});
    std::string garbage = m_dir.file("garbage.dbf");
    std::ofstream(garbage) << "this is not a table at all, just some words";
    std::string halfHeader = m_dir.file("half.dbf");
    std::ofstream(halfHeader, std::ios::binary) << readFile(dbf).substr(0, 20);
    std::string missing = m_dir.file("missing.dbf");
    const std::string dir = m_dir.path().string();

    const struct {
        std::vector<std::string> args;
        std::string needle;
    } kCases[] = {
        {{"info", missing}, "missing.dbf"},
        {{"dump", missing}, "missing.dbf"},
        {{"check", missing}, "missing.dbf"},
        {{"info", garbage}, "garbage.dbf"},
        {{"dump", halfHeader, "--csv"}, "half.dbf"},
        {{"check", halfHeader}, "half.dbf"},
        {{"info", dir}, dir},
        {{"index", dbf, "NOPE", m_dir.file("x.ntx")}, "no field NOPE"},
        {{"index", dbf, "QTY", m_dir.file("x.ntx")}, "QTY is not a character field"},
        {{"index", dbf, "WHEN", m_dir.file("x.ntx")}, "WHEN is not a character field"},
        {{"index", dbf, "NAME", m_dir.file("x.dbf")}, "must end in .ntx"},
        {{"index", missing, "NAME", m_dir.file("x.ntx")}, "missing.dbf"},
        {{"seek", dbf, m_dir.file("missing.ntx"), "x"}, "missing.ntx"},
        {{"seek", wide, ntx, "a"}, "does not match"},
        {{"order", wide, ntx}, "does not match"},
        {{"check", dbf, dbf}, "names.dbf"},
        {{"check", dbf, garbage}, "garbage.dbf"},
        {{"seek", dbf, ntx}, "usage: orrindel-db seek FILE.dbf FILE.ntx TEXT"},
        {{"dump", dbf, "--xml"}, "usage: orrindel-db dump"},
        {{"dump", "--csv", "--csv"}, "usage: orrindel-db dump"},
        {{"info"}, "usage: orrindel-db info"},
        {{"order", dbf}, "usage: orrindel-db order"},
        {{"check", dbf, ntx, ntx}, "usage: orrindel-db check"},
        {{"init"}, "usage: orrindel-db init"},
        {{"init", dir, "--demo"}, "usage: orrindel-db init"},
        {{"init", dir, "--demo", "-3"}, "--demo"},
        {{"init", dir, "--demo", "12x"}, "--demo"},
        {{"init", dir, "--demo", "99999999999"}, "--demo"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
    };
    const std::string tableBytes = readFile(dbf);
    for (const auto& c : kCases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        expectFailure(runTool(c.args), c.needle);
    }
    // None of the failures touched the table.
    EXPECT_EQ(readFile(dbf), tableBytes);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("x.ntx")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("x.dbf")));
}

TEST_F(ToolTest, TableHeldByAnotherOpenIsReportedNotRead) {
    std::string dbf = namesTable();
    auto holder = table::Dbf::open(dbf);
    auto result = runTool({"dump", dbf});
    expectFailure(result, "names.dbf");
}

// Looking at files needs no right to write them: info, dump, check, seek and
// order read a table, its memo file and its index that the user may only
// read (for root, who may write anything, as another user), and change
// nothing.
TEST_F(ToolTest, LookingAtReadOnlyFilesWorks) {
    const std::string dbf = namesTable();
    const std::string ntx = m_dir.file("names.ntx");
    ASSERT_EQ(runTool({"index", dbf, "NAME", ntx}).exitCode, 0);
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        before[entry.path().string()] = readFile(entry.path().string());
        std::filesystem::permissions(entry.path(), std::filesystem::perms(0444));
    }
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0555));
    std::vector<std::string> asUser;
    if (::geteuid() == 0) {
        asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  tooltest::toolPath()};
    } else {
        asUser = {tooltest::toolPath()};
    }
    std::vector<std::string> probe = asUser;
    probe.push_back("--help");
    if (tooltest::runProcess(probe).exitCode != 0) {
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
        GTEST_SKIP() << "the tool cannot be run as another user here (setpriv, or a build folder "
                        "only its owner may enter)";
    }
    const struct {
        std::vector<std::string> args;
        const char* shown;
    } cases[] = {
        {{"info", dbf}, "records: 7"},
        {{"dump", dbf}, "Smithers"},
        {{"check", dbf, ntx}, "ok"},
        {{"seek", dbf, ntx, "Smithers"}, "3"},
        {{"order", dbf, ntx}, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = asUser;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const tooltest::ProcessResult result = tooltest::runProcess(argv);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
    }
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    for (const auto& [path, bytes] : before) EXPECT_EQ(readFile(path), bytes) << path;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()),
                            std::filesystem::directory_iterator()),
              static_cast<long>(before.size()));
}

// --- init ---------------------------------------------------------------

const std::vector<std::string> kDefaultTables = {"customers.dbf", "company.dbf", "appt.dbf",
                                                 "note_struc.dbf"};

TEST_F(ToolTest, InitCreatesMissingTablesAndLeavesExistingOnesAlone) {
    std::string dir = m_dir.file("data/sub");  // made by init
    auto first = runTool({"init", dir});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out,
              "created customers.dbf\ncreated company.dbf\ncreated appt.dbf\n"
              "created note_struc.dbf\n");
    std::map<std::string, std::string> before;
    for (const std::string& name : kDefaultTables) {
        std::string path = dir + "/" + name;
        auto check = runTool({"check", path});
        EXPECT_EQ(check.out, "ok\n") << name << ": " << check.err;
        before[name] = readFile(path);
    }
    EXPECT_EQ(table::Dbf::open(dir + "/company.dbf")->recordCount(), 1u);
    EXPECT_EQ(table::Dbf::open(dir + "/customers.dbf")->recordCount(), 0u);

    auto again = runTool({"init", dir, "--demo", "5"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.find("created"), std::string::npos) << again.out;
    for (const std::string& name : kDefaultTables) {
        EXPECT_EQ(readFile(dir + "/" + name), before[name]) << name;
    }
}

TEST_F(ToolTest, InitNeverReplacesADamagedTable) {
    std::string dir = m_dir.path().string();
    const std::string damaged = "\x03garbage that a reader refuses";
    std::ofstream(m_dir.file("customers.dbf"), std::ios::binary) << damaged;
    auto result = runTool({"init", dir, "--demo", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(m_dir.file("customers.dbf")), damaged);
    EXPECT_EQ(result.out.find("created customers.dbf"), std::string::npos);
    EXPECT_NE(result.out.find("created appt.dbf"), std::string::npos);
    EXPECT_EQ(table::Dbf::open(m_dir.file("appt.dbf"))->recordCount(), 8u);
    // No notes files without demo customers.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
        EXPECT_EQ(entry.path().string().find("_notes"), std::string::npos) << entry.path();
    }
}

TEST_F(ToolTest, InitDemoMakesVariedCustomersNotesAndAppointments) {
    std::string dir = m_dir.file("demo");
    auto result = runTool({"init", dir, "--demo", "200"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // Notes files by the naming rule; the first two customers share one.
    const std::vector<std::string> kNotesFiles = {
        "Lake555 0100_notes.dbf",         "Zoë(613) 555-0199_notes.dbf",
        "Smit(416) 555-0142_notes.dbf",   "Smit(416) 555-0177_notes.dbf",
        "smit(902) 555-0110_notes.dbf",   "(204) 555-0123_notes.dbf",
        "Ace_notes.dbf",
    };
    for (const std::string& name : kNotesFiles) {
        SCOPED_TRACE(name);
        EXPECT_NE(result.out.find("created " + name + "\n"), std::string::npos);
        EXPECT_EQ(runTool({"check", dir + "/" + name}).out, "ok\n");
        auto notes = table::Dbf::open(dir + "/" + name);
        ASSERT_EQ(notes->fields().size(), 2u);
        EXPECT_EQ(notes->fields()[0].name, "VDATE");
        EXPECT_GE(notes->recordCount(), 2u);
    }
    bool multiLineNote = false;
    {
        auto notes = table::Dbf::open(dir + "/" + kNotesFiles[0]);
        std::string record;
        for (uint32_t r = 1; r <= notes->recordCount(); ++r) {
            notes->readRecord(r, record);
            EXPECT_FALSE(std::get<Date>(notes->fieldValue(record, 0)).isEmpty());
            multiLineNote |= notes->fieldText(record, 1).find('\r') != std::string::npos;
        }
    }
    EXPECT_TRUE(multiLineNote);

    EXPECT_EQ(runTool({"check", dir + "/appt.dbf"}).out, "ok\n");
    EXPECT_EQ(runTool({"check", dir + "/customers.dbf"}).out, "ok\n");
    EXPECT_EQ(table::Dbf::open(dir + "/appt.dbf")->recordCount(), 8u);

    auto customers = table::Dbf::open(dir + "/customers.dbf");
    ASSERT_EQ(customers->recordCount(), 200u);
    std::map<std::string, int> names;
    int blank = 0, utf8 = 0, lowerOnly = 0, upperOnly = 0, mailing = 0, memos = 0, emails = 0;
    std::string record;
    for (uint32_t r = 1; r <= customers->recordCount(); ++r) {
        customers->readRecord(r, record);
        std::string name = customers->fieldText(record, 0);
        name.erase(name.find_last_not_of(' ') + 1);
        ++names[name];
        blank += name.empty();
        utf8 += std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
        bool hasLower = std::any_of(name.begin(), name.end(), ::islower);
        bool hasUpper = std::any_of(name.begin(), name.end(), ::isupper);
        lowerOnly += hasLower && !hasUpper;
        upperOnly += hasUpper && !hasLower;
        mailing += customers->fieldText(record, 10).find_first_not_of(' ') != std::string::npos;
        memos += !customers->fieldText(record, 8).empty();
        emails += customers->fieldText(record, 7).find('@') != std::string::npos;
    }
    int shared = 0;
    for (const auto& [name, count] : names) shared += !name.empty() && count > 1;
    EXPECT_GT(blank, 1);
    EXPECT_GT(utf8, 2);
    EXPECT_GT(lowerOnly, 1);
    EXPECT_GT(upperOnly, 1);
    EXPECT_GT(shared, 1);
    EXPECT_GT(mailing, 10);
    EXPECT_GT(memos, 1);
    EXPECT_GT(emails, 50);
}

TEST_F(ToolTest, InitDemoIsDeterministic) {
    ASSERT_EQ(runTool({"init", m_dir.file("a"), "--demo", "40"}).exitCode, 0);
    ASSERT_EQ(runTool({"init", m_dir.file("b"), "--demo", "40"}).exitCode, 0);
    ASSERT_EQ(runTool({"init", m_dir.file("c"), "--demo", "60"}).exitCode, 0);
    for (const char* table : {"customers.dbf", "appt.dbf", "Lake555 0100_notes.dbf"}) {
        SCOPED_TRACE(table);
        auto a = runTool({"dump", m_dir.file("a") + "/" + table, "--csv"});
        auto b = runTool({"dump", m_dir.file("b") + "/" + table, "--csv"});
        ASSERT_EQ(a.exitCode, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
    }
    // A larger demo starts with the same customers.
    auto small = lines(runTool({"dump", m_dir.file("a") + "/customers.dbf"}).out);
    auto large = lines(runTool({"dump", m_dir.file("c") + "/customers.dbf"}).out);
    ASSERT_EQ(small.size(), 40u);
    ASSERT_EQ(large.size(), 60u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), large.begin()));
}

TEST_F(ToolTest, InitDemoZeroMakesEmptyTables) {
    std::string dir = m_dir.file("zero");
    auto result = runTool({"init", dir, "--demo", "0"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(table::Dbf::open(dir + "/customers.dbf")->recordCount(), 0u);
    EXPECT_EQ(result.out.find("_notes"), std::string::npos);
}

// --- demo-drive -----------------------------------------------------------

TEST_F(ToolTest, DemoDriveLaysOutWhatEveryFeatureLooksFor) {
    namespace fs = std::filesystem;
    const std::string drive = m_dir.file("drive");
    auto result = runTool({"demo-drive", drive, "--demo", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* name : {"orrindel_app/customers.dbf", "orrindel_app/company.dbf",
                             "hmg/customers.dbf", "transfer/", "companions/arcamat/",
                             "companions/horalog/horalog.exe", "companions/nummulo/nummulo.exe"}) {
        EXPECT_NE(result.out.find(std::string("created ") + name + "\n"), std::string::npos) << name;
    }
    EXPECT_EQ(table::Dbf::open(drive + "/orrindel_app/customers.dbf")->recordCount(), 20u);
    auto admin = table::Dbf::open(drive + "/hmg/customers.dbf");
    EXPECT_EQ(admin->recordCount(), 0u);
    EXPECT_GE(admin->fieldIndex("PHONE2"), 0);
    EXPECT_TRUE(fs::is_empty(drive + "/companions/arcamat"));
    EXPECT_TRUE(fs::is_empty(drive + "/transfer"));
    for (const char* program : {"companions/horalog/horalog.exe", "companions/nummulo/nummulo.exe"}) {
        const fs::perms perms = fs::status(drive + "/" + program).permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << program;
        EXPECT_EQ(readFile(drive + "/" + program).rfind("#!/bin/sh\n", 0), 0u) << program;
    }
    {
        auto company = table::Dbf::open(drive + "/orrindel_app/company.dbf");
        std::string record;
        company->readRecord(1, record);
        auto text = [&](const char* field) {
            std::string value =
                company->fieldText(record, static_cast<std::size_t>(company->fieldIndex(field)));
            return value.substr(0, value.find_last_not_of(' ') + 1);
        };
        EXPECT_EQ(text("CUSTPATH"), "transfer");
        EXPECT_EQ(text("WORKHOURS"), "c:\\companions\\horalog\\");
        EXPECT_EQ(text("COINCOUNT"), "c:\\companions\\nummulo");
        EXPECT_EQ(text("CASHREGIST"), "c:\\companions\\arcamat\\");
    }

    // Made again over itself: nothing is touched.
    const std::string settings = readFile(drive + "/orrindel_app/company.dbf");
    auto again = runTool({"demo-drive", drive});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.find("created"), std::string::npos) << again.out;
    EXPECT_EQ(readFile(drive + "/orrindel_app/company.dbf"), settings);
}

}  // namespace
