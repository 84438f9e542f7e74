// Table files as they may be met: damaged, padded or cut, held by another
// open, missing; packed beside the old file; written on a full disk.

#include "table/dbf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <functional>
#include <stdexcept>

#include "table/dbf_impl.h"
#include "table/dbt.h"
#include "table/table_error.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/fuzz_seeds.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::DbfBuilder;
using fixtures::readFile;
using table::Dbf;
using table::ErrorCode;
using table::FieldType;
using table::TableError;

// Each damaged file raises TableError naming the file and is left byte-identical.
TEST(DbfDamageTest, DamagedFilesAreReportedAndLeftAlone) {
    const std::string good = DbfBuilder().field("NAME", 'C', 5).record({"ANN"}).record({"BOB"}).bytes();
    auto patched = [&](std::size_t offset, std::string bytes) {
        std::string out = good;
        out.replace(offset, bytes.size(), bytes);
        return out;
    };
    const struct {
        const char* what;
        std::string bytes;
        ErrorCode code;
    } kCases[] = {
        {"empty file", "", ErrorCode::Corrupt},
        {"truncated header", good.substr(0, 20), ErrorCode::Corrupt},
        {"header cut in the descriptors", good.substr(0, 50), ErrorCode::Corrupt},
        {"unknown version", patched(0, "\x47"), ErrorCode::Corrupt},
        {"header length past the end", patched(8, std::string("\xFF\x7F", 2)), ErrorCode::Corrupt},
        {"header length too small", patched(8, std::string("\x10\x00", 2)), ErrorCode::Corrupt},
        {"record length below the fields", patched(10, std::string("\x03\x00", 2)),
         ErrorCode::Corrupt},
        {"unknown field type", patched(32 + 11, "X"), ErrorCode::Corrupt},
        {"field without name", patched(32, std::string(1, '\0')), ErrorCode::Corrupt},
        {"zero width", patched(32 + 16, std::string(1, '\0')), ErrorCode::Corrupt},
        {"no fields", patched(32, "\x0D"), ErrorCode::Corrupt},
        {"memo fields without memo file",
         DbfBuilder().field("NOTE", 'M', 10).record({fixtures::memoPointer(1)}).bytes(),
         ErrorCode::Open},
        {"date of width 7", DbfBuilder().field("D", 'D', 7).bytes(), ErrorCode::Corrupt},
    };
    fixtures::TempDir dir;
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.what);
        fixtures::saveSeed("table", std::string("damaged table ") + test.what, test.bytes);
        std::string path = dir.file("bad.dbf");
        fixtures::writeFile(path, test.bytes);
        TableError error = fixtures::tableErrorOf([&] { Dbf::open(path); });
        EXPECT_EQ(error.code(), test.code);
        EXPECT_NE(error.message().find("bad.d"), std::string::npos) << error.message();
        EXPECT_EQ(readFile(path), test.bytes);
    }
}

TEST(DbfDamageTest, DamagedFieldBytesAreReportedOnRead) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("t.dbt"), fixtures::dbtBytes({"only"}));
    DbfBuilder()
        .field("WHEN", 'D', 8)
        .field("NOTE", 'M', 10)
        .field("N", 'N', 4)
        .record({"20250230", "", ""})
        .record({"", fixtures::memoPointer(2), ""})
        .record({"", fixtures::memoPointer(999), ""})
        .record({"", "    12abc ", ""})
        .record({"", "", "1x2"})
        .write(dir.file("t.dbf"));
    const std::string dbfBefore = readFile(dir.file("t.dbf"));
    const std::string dbtBefore = readFile(dir.file("t.dbt"));
    fixtures::saveSeed("table", "damaged fields", dbfBefore, dbtBefore);
    auto dbf = Dbf::open(dir.file("t.dbf"));
    const struct {
        uint32_t recno;
        std::size_t field;
    } kCases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}};
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.recno);
        std::string rec;
        dbf->readRecord(test.recno, rec);
        EXPECT_EQ(fixtures::tableErrorOf([&] { dbf->fieldValue(rec, test.field); }).code(),
                  ErrorCode::Corrupt);
    }
    dbf.reset();
    EXPECT_EQ(readFile(dir.file("t.dbf")), dbfBefore);
    EXPECT_EQ(readFile(dir.file("t.dbt")), dbtBefore);
}

TEST(DbfReadTest, ToleratesPaddingMissingEndByteAndSplitTerminator) {
    fixtures::TempDir dir;
    // Header length counts one 0x00 after the 0x0D; records start after it.
    std::string bytes = DbfBuilder().field("NAME", 'C', 3).record({"ABC"}).bytes();
    bytes.insert(65, std::string(1, '\0'));
    bytes[8] = 66;
    bytes.pop_back();  // no 0x1A
    fixtures::writeFile(dir.file("t.dbf"), bytes);
    auto dbf = Dbf::open(dir.file("t.dbf"));
    std::string rec;
    dbf->readRecord(1, rec);
    EXPECT_EQ(rec, " ABC");

    // 511 bytes of text: the second 0x1A is the first byte of the next block.
    fixtures::writeFile(dir.file("m.dbt"), fixtures::dbtBytes({std::string(511, 'x'), "next"}));
    DbfBuilder().field("NOTE", 'M', 10).record({fixtures::memoPointer(1)}).write(dir.file("m.dbf"));
    fixtures::saveSeed("table", "padded header split memo end", bytes, readFile(dir.file("m.dbt")));
    auto memo = Dbf::open(dir.file("m.dbf"));
    memo->readRecord(1, rec);
    EXPECT_EQ(memo->fieldText(rec, 0), std::string(511, 'x'));
}

// A table whose code page lacks a character refuses it and leaves the record
// as it was: a designed answer, which the table fuzz target, writing "Zoë"
// into every table it is given, starts from these tables to keep taking as one.
TEST(DbfReadTest, TextTheCodePageLacksIsRefusedLeavingTheRecord) {
    fixtures::TempDir dir;
    for (const uint8_t mark : {0x4D, 0x65}) {  // unknown (ASCII only); code page 866
        SCOPED_TRACE(static_cast<int>(mark));
        const std::string bytes =
            DbfBuilder().codePage(mark).field("NAME", 'C', 10).record({"Adams"}).bytes();
        fixtures::saveSeed("table", "code page mark " + std::to_string(mark), bytes);
        fixtures::writeFile(dir.file("t.dbf"), bytes);
        auto dbf = Dbf::open(dir.file("t.dbf"));
        std::string record = dbf->blankRecord();
        EXPECT_EQ(dbf->unfitCharacter(record, 0, "Zo\xC3\xAB"), "\xC3\xAB");
        const TableError error = fixtures::tableErrorOf(
            [&] { dbf->setFieldValue(record, 0, std::string("Zo\xC3\xAB")); });
        EXPECT_EQ(error.code(), ErrorCode::BadArgument);
        EXPECT_EQ(record, dbf->blankRecord());
        dbf->setFieldValue(record, 0, std::string("Zoe"));
        EXPECT_EQ(record, " Zoe       ");
    }
}

TEST(DbfPackTest, DropsDeletedRecordsIntoAnExactFile) {
    fixtures::TempDir dir;
    DbfBuilder builder;
    builder.field("N", 'C', 2);
    for (int i = 1; i <= 8; ++i) builder.record({std::to_string(i)}, i == 5 || i == 2);
    builder.write(dir.file("t.dbf"));
    auto dbf = Dbf::open(dir.file("t.dbf"));
    std::vector<std::string> kept;
    EXPECT_EQ(dbf->pack([&](std::string_view record) { kept.emplace_back(record); }),
              (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(kept, (std::vector<std::string>{" 1 ", " 3 ", " 4 ", " 6 ", " 7 ", " 8 "}));
    EXPECT_EQ(dbf->recordCount(), 6u);
    // What the header holds now: a table taken back after the pack is not
    // said to be cut short.
    EXPECT_EQ(dbf->claimedRecordCount(), 6u);
    std::string rec;
    dbf->readRecord(4, rec);
    EXPECT_EQ(rec, " 6 ");
    // Still locked after the file was replaced.
    EXPECT_EQ(fixtures::tableErrorOf([&] { Dbf::open(dir.file("t.dbf")); }).code(), ErrorCode::Lock);
    dbf->append(dbf->blankRecord());
    dbf.reset();
    DbfBuilder expected = DbfBuilder().updatedToday();
    expected.field("N", 'C', 2);
    for (const char* n : {"1", "3", "4", "6", "7", "8", ""}) expected.record({n});
    EXPECT_EQ(readFile(dir.file("t.dbf")), expected.bytes());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// The pack streams the table in pieces: marked records first and last in a
// piece, a run of them over a boundary, and the record removed unmarked at a
// boundary leave exactly the other records, in order, each seen once.
TEST(DbfPackTest, PiecesOfTheTableJoinExactly) {
    fixtures::TempDir dir;
    constexpr uint8_t kWidth = 249;
    const uint32_t perPiece = static_cast<uint32_t>(table::kStreamBytes / (kWidth + 1));
    const uint32_t count = 3 * perPiece + 17;
    const std::set<uint32_t> marked = {1,           perPiece,        perPiece + 1,
                                       2 * perPiece - 1, 2 * perPiece, 2 * perPiece + 1,
                                       count};
    const uint32_t alsoRemove = 3 * perPiece;
    DbfBuilder builder;
    builder.field("N", 'C', kWidth);
    DbfBuilder expected = DbfBuilder().updatedToday();
    expected.field("N", 'C', kWidth);
    std::vector<std::string> wanted;
    std::vector<uint32_t> removedWanted;
    for (uint32_t r = 1; r <= count; ++r) {
        const std::string value = std::to_string(r);
        builder.record({value}, marked.count(r) != 0);
        if (marked.count(r) != 0 || r == alsoRemove) {
            removedWanted.push_back(r);
            continue;
        }
        expected.record({value});
        wanted.push_back(" " + value + std::string(kWidth - value.size(), ' '));
    }
    builder.write(dir.file("t.dbf"));
    auto dbf = Dbf::open(dir.file("t.dbf"));
    std::vector<std::string> seen;
    EXPECT_EQ(dbf->pack([&](std::string_view record) { seen.emplace_back(record); },
                        alsoRemove),
              removedWanted);
    EXPECT_EQ(seen.size(), wanted.size());
    EXPECT_TRUE(seen == wanted);
    dbf.reset();
    EXPECT_TRUE(readFile(dir.file("t.dbf")) == expected.bytes());
}

// A pack killed before its rename leaves "<table>.pack" beside the intact
// table: the next open removes it, and the next pack starts afresh.
// What runs beside the pack's sync sees the table's name still on the old
// file until it commits; should it fail before that, nothing changed.
TEST(DbfPackTest, WorkBesideTheSyncSeesTheOldTableUntilItCommits) {
    fixtures::TempDir dir;
    DbfBuilder().field("N", 'C', 2).record({"1"}).record({"2"}, true).record({"3"})
        .write(dir.file("t.dbf"));
    const std::string before = readFile(dir.file("t.dbf"));
    auto dbf = Dbf::open(dir.file("t.dbf"));
    EXPECT_THROW(
        {
            table::PackedTable packed = dbf->preparePack();
            throw std::runtime_error("index could not follow");
        },
        std::runtime_error);
    EXPECT_EQ(readFile(dir.file("t.dbf")), before);
    EXPECT_EQ(dbf->recordCount(), 3u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.dbf.pack")));

    table::PackedTable packed = dbf->preparePack();
    EXPECT_EQ(packed.removed(), std::vector<uint32_t>{2});
    EXPECT_EQ(readFile(dir.file("t.dbf")), before);
    EXPECT_FALSE(packed.committed());
    packed.commit();
    EXPECT_TRUE(packed.committed());
    EXPECT_NE(readFile(dir.file("t.dbf")), before);
    EXPECT_EQ(dbf->recordCount(), 2u);
    std::string rec;
    dbf->readRecord(2, rec);
    EXPECT_EQ(rec, " 3 ");
}

TEST(DbfPackTest, LeftoverPackFileIsRemovedAtOpen) {
    fixtures::TempDir dir;
    DbfBuilder().field("N", 'C', 2).record({"1"}).record({"2"}, true).write(dir.file("t.dbf"));
    const std::string table = readFile(dir.file("t.dbf"));
    fixtures::writeFile(dir.file("t.dbf.pack"), "half a packed table");
    {
        auto dbf = Dbf::open(dir.file("t.dbf"));
        EXPECT_FALSE(std::filesystem::exists(dir.file("t.dbf.pack")));
        EXPECT_EQ(dbf->recordCount(), 2u);
    }
    EXPECT_EQ(readFile(dir.file("t.dbf")), table);
    // A table held elsewhere may be packing right now: its .pack stays.
    auto holder = Dbf::open(dir.file("t.dbf"));
    fixtures::writeFile(dir.file("t.dbf.pack"), "being written");
    EXPECT_EQ(fixtures::tableErrorOf([&] { Dbf::open(dir.file("t.dbf")); }).code(), ErrorCode::Lock);
    EXPECT_TRUE(std::filesystem::exists(dir.file("t.dbf.pack")));
    holder->pack();
    EXPECT_EQ(holder->recordCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.dbf.pack")));
}

// A process killed after writing the record but before the header count
// leaves the old count and bytes after it; the table opens and the next
// append overwrites them.
TEST(DbfAppendTest, InterruptedAppendLeavesAnOpenableTable) {
    fixtures::TempDir dir;
    std::string bytes = DbfBuilder().field("NAME", 'C', 3).record({"ONE"}).record({"TWO"}).bytes();
    bytes[4] = 1;
    bytes += "junk";
    fixtures::writeFile(dir.file("t.dbf"), bytes);
    auto dbf = Dbf::open(dir.file("t.dbf"));
    EXPECT_EQ(dbf->recordCount(), 1u);
    std::string rec = dbf->blankRecord();
    dbf->setFieldValue(rec, 0, std::string("NEW"));
    dbf->append(rec);
    dbf.reset();
    EXPECT_EQ(readFile(dir.file("t.dbf")),
              DbfBuilder().updatedToday().field("NAME", 'C', 3).record({"ONE"}).record({"NEW"}).bytes());
}

TEST(DbfLockTest, SecondOpenFailsWithLockError) {
    fixtures::TempDir dir;
    Dbf::create(dir.file("t.dbf"), {{"NAME", FieldType::Character, 5, 0}});
    auto first = Dbf::open(dir.file("t.dbf"));
    TableError error = fixtures::tableErrorOf([&] { Dbf::open(dir.file("t.dbf")); });
    EXPECT_EQ(error.code(), ErrorCode::Lock);
    first.reset();
    EXPECT_NO_THROW(Dbf::open(dir.file("t.dbf")));
}

TEST(DbfOpenTest, MissingFileOrFolderIsAnOpenError) {
    fixtures::TempDir dir;
    std::filesystem::create_directory(dir.file("folder.dbf"));
    for (const char* name : {"missing.dbf", "folder.dbf"}) {
        SCOPED_TRACE(name);
        TableError error = fixtures::tableErrorOf([&] { Dbf::open(dir.file(name)); });
        EXPECT_EQ(error.code(), ErrorCode::Open);
        EXPECT_EQ(error.operand(), dir.file(name));
        EXPECT_NE(error.osError(), 0);
    }
}

// Disk full in the middle of an append: the write fails with TableError and
// the table still opens with every record written before.
TEST(DbfFaultTest, FailedAppendIsReportedAndLosesNothing) {
    fixtures::TempDir dir;
    std::string path = dir.file("t.dbf");
    DbfBuilder().field("NAME", 'C', 100).record({"ONE"}).write(path);
    const std::string before = readFile(path);
    // The table may not grow past its size and a few bytes.
    const int status = fixtures::exitStatusOfChild(
        [&] {
            try {
                auto dbf = Dbf::open(path);
                dbf->append(dbf->blankRecord());
            } catch (const TableError& error) {
                return error.code() == ErrorCode::Write ? 0 : 2;
            }
            return 1;
        },
        before.size() + 10);
    EXPECT_EQ(status, 0);
    auto dbf = Dbf::open(path);
    EXPECT_EQ(dbf->recordCount(), 1u);
    std::string rec;
    dbf->readRecord(1, rec);
    EXPECT_EQ(dbf->fieldText(rec, 0).substr(0, 3), "ONE");
    // The next append completes the table.
    dbf->append(dbf->blankRecord());
    dbf.reset();
    EXPECT_EQ(readFile(path).size(), before.size() + 101);
}

TEST(DbfDamageTest, DamagedMemoFileHeaderIsReported) {
    fixtures::TempDir dir;
    DbfBuilder().field("NOTE", 'M', 10).write(dir.file("t.dbf"));
    for (const std::string& memo : {std::string("\x01\x00", 2), std::string(512, '\0')}) {
        fixtures::saveSeed("table", "damaged memo header " + std::to_string(memo.size()),
                           readFile(dir.file("t.dbf")), memo);
        fixtures::writeFile(dir.file("t.dbt"), memo);
        TableError error = fixtures::tableErrorOf([&] { Dbf::open(dir.file("t.dbf")); });
        EXPECT_EQ(error.code(), ErrorCode::Corrupt);
        EXPECT_EQ(error.operand(), dir.file("t.dbt"));
        EXPECT_EQ(readFile(dir.file("t.dbt")), memo);
    }
}

// Memo files whose damage shows only when a memo is read or one is appended:
// each is a Corrupt error naming the memo file, found without reading far
// and without writing anything.
TEST(DbfDamageTest, DamagedMemoFilesAreReportedAndLeftAlone) {
    const uint64_t kSparseSize = uint64_t{2} << 30;
    auto withNextFree = [](std::string dbt, uint32_t nextFree) {
        for (int i = 0; i < 4; ++i) dbt[static_cast<std::size_t>(i)] = static_cast<char>(nextFree >> (8 * i));
        return dbt;
    };
    // Block 1 holds text without an end mark, then zeros for ever.
    std::string unended = fixtures::dbtBytes({"runs on"});
    unended.replace(512 + 7, 2, std::string(2, '\0'));
    const struct {
        const char* what;
        std::string dbt;
        uint64_t sparseSize;  // grown to this size without writing (0: as built)
        bool readFails;
        bool appendFails;
    } kCases[] = {
        {"memo without an end mark in a 2 GB sparse file",
         withNextFree(unended, static_cast<uint32_t>(kSparseSize / 512)), kSparseSize, true,
         false},
        {"next free block past the end", withNextFree(fixtures::dbtBytes({"runs on"}), 1000000), 0,
         false, true},
        {"next free block one past the end", withNextFree(fixtures::dbtBytes({"runs on"}), 3), 0,
         false, true},
    };
    fixtures::TempDir dir;
    const std::string table = DbfBuilder().field("NOTE", 'M', 10).record({fixtures::memoPointer(1)}).bytes();
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.what);
        fixtures::saveSeed("table", std::string("damaged memo ") + test.what, table, test.dbt);
        fixtures::writeFile(dir.file("t.dbf"), table);
        fixtures::writeFile(dir.file("t.dbt"), test.dbt);
        if (test.sparseSize != 0) std::filesystem::resize_file(dir.file("t.dbt"), test.sparseSize);
        const auto size = std::filesystem::file_size(dir.file("t.dbt"));
        auto dbf = Dbf::open(dir.file("t.dbf"));
        std::string rec;
        dbf->readRecord(1, rec);
        if (test.readFails) {
            TableError error = fixtures::tableErrorOf([&] { dbf->fieldText(rec, 0); });
            EXPECT_EQ(error.code(), ErrorCode::Corrupt);
            EXPECT_EQ(error.operand(), dir.file("t.dbt"));
            EXPECT_NE(error.message().find("no end mark"), std::string::npos) << error.message();
        } else {
            EXPECT_EQ(dbf->fieldText(rec, 0), "runs on");
        }
        if (test.appendFails) {
            TableError error =
                fixtures::tableErrorOf([&] { dbf->setFieldValue(rec, 0, std::string("new")); });
            EXPECT_EQ(error.code(), ErrorCode::Corrupt);
            EXPECT_EQ(error.operand(), dir.file("t.dbt"));
            EXPECT_EQ(fixtures::tableErrorOf([&] { dbf->memoFile()->checkHeader(); }).code(),
                      ErrorCode::Corrupt);
        } else {
            EXPECT_NO_THROW(dbf->memoFile()->checkHeader());
        }
        dbf.reset();
        EXPECT_EQ(std::filesystem::file_size(dir.file("t.dbt")), size);
        if (test.sparseSize == 0) {
            EXPECT_EQ(readFile(dir.file("t.dbt")), test.dbt);
        }
        EXPECT_EQ(readFile(dir.file("t.dbf")), table);
    }
}

}  // namespace
