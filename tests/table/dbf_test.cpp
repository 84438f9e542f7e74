/*
 * Checks Dbf tables against real files on disk, comparing whole files byte for byte with bytes
 * built separately by DbfBuilder and dbtBytes. A record travels as a string that starts with a
 * one-byte deletion flag: blankRecord makes it, setFieldValue encodes into it and append writes
 * it, while readRecord fetches it and fieldValue or fieldText decodes it. Memo text takes a second
 * path, going into the .dbt file during setFieldValue and leaving just a block pointer in the
 * record. An open Dbf holds a lock on its table, so tests end one handle before opening the same
 * path again. Many inputs are also saved as fuzz seeds.
 */
#include "table/dbf.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "table/dbt.h"
#include "table/table_error.h"
#include "table/dbf_format.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/fuzz_seeds.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::DbfBuilder;
using fixtures::readFile;
using table::Date;
using table::Dbf;
using table::ErrorCode;
using table::FieldSpec;
using table::FieldType;
using table::TableError;
using table::Value;

// Dbf stamps the current date into the header when it creates or changes a table, so expected
// bytes for a file it wrote must start from today rather than from the builder's default date.
DbfBuilder todayBuilder() {
    Date today = Date::today();
    DbfBuilder builder;
    builder.updated(today.year, today.month, today.day);
    return builder;
}


TEST(DbfCreateTest, WritesHeaderDescriptorsTerminatorAndEndByte) {
    fixtures::TempDir dir;
    std::string path = dir.file("t.dbf");
    // The lower-case "name" is deliberate: the expected bytes hold "NAME", so create must fold
    // field names to upper case.
    Dbf::create(path, {{"name", FieldType::Character, 10, 0}, {"AMOUNT", FieldType::Numeric, 8, 2}});
    std::string bytes = readFile(path);

    EXPECT_EQ(bytes, todayBuilder().field("NAME", 'C', 10).field("AMOUNT", 'N', 8, 2).bytes());
    // The same facts spelled out byte by byte, little-endian.
    ASSERT_EQ(bytes.size(), 32u + 2 * 32 + 1 + 1);
    // 0x03 marks a table without memo fields; a memo field turns this byte into 0x83.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x03);
    // The year is one byte counted from 1900, so 2025 is stored as 125.
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), Date::today().year - 1900);
    // Bytes 4 to 7 are the record count. The explicit length 4 is needed because a plain literal
    // would end at its first zero byte.
    EXPECT_EQ(bytes.substr(4, 4), std::string("\0\0\0\0", 4));
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 97);  // header length 32 + 64 + 1
    EXPECT_EQ(static_cast<unsigned char>(bytes[9]), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 19);  // record length 1 + 10 + 8
    EXPECT_EQ(static_cast<unsigned char>(bytes[11]), 0);
    // A name occupies 11 bytes padded with zeros, which is why ten characters is the longest name
    // create accepts. The field type follows directly at 32 + 11 = 43.
    EXPECT_EQ(bytes.substr(32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(bytes[43], 'C');
    // The second descriptor starts at 32 + 32 = 64, and its decimal count sits 17 bytes in.
    EXPECT_EQ(static_cast<unsigned char>(bytes[64 + 17]), 2);
    // With two descriptors the terminator lands at 32 + 64 = 96. There are no records, so the end
    // byte follows immediately.
    EXPECT_EQ(static_cast<unsigned char>(bytes[96]), 0x0D);
    EXPECT_EQ(static_cast<unsigned char>(bytes[97]), 0x1A);
}

TEST(DbfCreateTest, MemoFieldMakesVersion83AndAnEmptyMemoFile) {
    fixtures::TempDir dir;
    // Date and Memo have fixed widths, so the zero given here is replaced: the expected bytes
    // below show 8 for the date and 10 for the memo pointer.
    Dbf::create(dir.file("n.dbf"), {{"VDATE", FieldType::Date, 0, 0}, {"VNOTE", FieldType::Memo, 0, 0}});
    std::string bytes = readFile(dir.file("n.dbf"));
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x83);
    EXPECT_EQ(bytes, todayBuilder().field("VDATE", 'D', 8).field("VNOTE", 'M', 10).bytes());
    std::string memo = readFile(dir.file("n.dbt"));
    EXPECT_EQ(memo, fixtures::dbtBytes({}));
    EXPECT_EQ(memo.size(), 512u);
    // The first four bytes name the next free block. Block 0 is the 512-byte header itself, so an
    // empty memo file starts at 1.
    EXPECT_EQ(fixtures::u32At(memo, 0), 1u);
    EXPECT_EQ(memo[16], 0x03);
}

// Field lists are checked before anything is created, so a refused list must leave no file behind.
// Some limits shown: names differing just in case count as duplicates, and a numeric of width 3
// with 2 decimals fails because the point and decimals use all three places and leave no digit in
// front.
TEST(DbfCreateTest, RefusesBadFieldListsAndExistingTables) {
    fixtures::TempDir dir;
    const struct {
        const char* what;
        std::vector<FieldSpec> fields;
    } kCases[] = {
        {"no fields", {}},
        {"long name", {{"ELEVENCHARS", FieldType::Character, 5, 0}}},
        {"digit first", {{"1NAME", FieldType::Character, 5, 0}}},
        {"twice", {{"NAME", FieldType::Character, 5, 0}, {"name", FieldType::Character, 5, 0}}},
        {"zero width", {{"NAME", FieldType::Character, 0, 0}}},
        {"numeric too wide", {{"N", FieldType::Numeric, 20, 0}}},
        {"decimals do not fit", {{"N", FieldType::Numeric, 3, 2}}},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.what);
        TableError error = fixtures::tableErrorOf([&] { Dbf::create(dir.file("bad.dbf"), test.fields); });
        EXPECT_EQ(error.code(), ErrorCode::BadArgument);
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.dbf")));
    }

    // The field list used against this table is valid, so the refusal can come just from the file
    // already being there. It has its own code, Create, to tell it from a bad argument.
    DbfBuilder().field("NAME", 'C', 5).record({"KEEP"}).write(dir.file("old.dbf"));
    std::string before = readFile(dir.file("old.dbf"));
    TableError error = fixtures::tableErrorOf(
        [&] { Dbf::create(dir.file("old.dbf"), {{"X", FieldType::Character, 1, 0}}); });
    EXPECT_EQ(error.code(), ErrorCode::Create);
    EXPECT_EQ(readFile(dir.file("old.dbf")), before);
}

// A .dbt without its .dbf belongs to no table, so create may overwrite it. Keeping the old text
// would leave blocks that no record points to.
TEST(DbfCreateTest, OrphanedMemoFileIsReplaced) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("n.dbt"), fixtures::dbtBytes({"old note"}));
    Dbf::create(dir.file("n.dbf"), {{"VNOTE", FieldType::Memo, 0, 0}});
    EXPECT_EQ(readFile(dir.file("n.dbt")), fixtures::dbtBytes({}));
}

TEST(DbfRecordTest, AppendWritesRecordThenEndByteThenCountAndDate) {
    fixtures::TempDir dir;
    std::string path = dir.file("t.dbf");
    // The old date makes the header update visible: the final comparison expects today's date,
    // which append must have written.
    DbfBuilder().updated(1999, 12, 31).field("NAME", 'C', 5).write(path);
    auto dbf = Dbf::open(path);
    std::string record = dbf->blankRecord();
    // Text longer than the field is cut rather than refused: eight letters into a width of 5 leave
    // "SMITH".
    dbf->setFieldValue(record, 0, std::string("SMITHERS"));
    EXPECT_EQ(dbf->append(record), 1u);
    EXPECT_EQ(dbf->append(dbf->blankRecord()), 2u);
    dbf.reset();
    // The comparison also proves that each append starts on the old end byte. Had the second
    // record been placed after it, a stray 0x1A would sit between the two records.
    EXPECT_EQ(readFile(path),
              todayBuilder().field("NAME", 'C', 5).record({"SMITH"}).record({""}).bytes());
}

TEST(DbfRecordTest, ReadsEveryFieldTypeFromBuiltBytes) {
    fixtures::TempDir dir;
    std::vector<uint32_t> blocks;
    // dbtBytes reports the starting block of each memo through blocks, and the record below needs
    // that number for its pointer.
    fixtures::writeFile(dir.file("t.dbt"), fixtures::dbtBytes({"first line\r\nsecond"}, &blocks));
    DbfBuilder()
        .field("NAME", 'C', 8)
        .field("AMOUNT", 'N', 8, 2)
        .field("WHEN", 'D', 8)
        .field("PAID", 'L', 1)
        .field("NOTE", 'M', 10)
        .record({"Ann", "   -3.50", "20240229", "T", fixtures::memoPointer(blocks[0])})
        .record({"", "", "", "", ""})
        .write(dir.file("t.dbf"));
    fixtures::saveSeed("table", "every field type", readFile(dir.file("t.dbf")),
                       readFile(dir.file("t.dbt")));
    auto dbf = Dbf::open(dir.file("t.dbf"));
    ASSERT_EQ(dbf->recordCount(), 2u);
    // Lookup ignores case, and an unknown name gives -1 instead of an error.
    EXPECT_EQ(dbf->fieldIndex("amount"), 1);
    EXPECT_EQ(dbf->fieldIndex("nope"), -1);
    std::string rec;
    dbf->readRecord(1, rec);
    // Character values keep their padding, so "Ann" in a field of width 8 comes back with five
    // trailing blanks.
    EXPECT_EQ(dbf->fieldValue(rec, 0), Value(std::string("Ann     ")));
    EXPECT_EQ(dbf->fieldValue(rec, 1), Value(-3.5));
    EXPECT_EQ(dbf->fieldValue(rec, 2), Value(Date{2024, 2, 29}));
    EXPECT_EQ(dbf->fieldValue(rec, 3), Value(true));
    EXPECT_EQ(dbf->fieldValue(rec, 4), Value(std::string("first line\r\nsecond")));
    // A blank field is not damage. It decodes to the empty value of its type: zero, an unset date,
    // false or empty text.
    dbf->readRecord(2, rec);
    EXPECT_EQ(dbf->fieldValue(rec, 0), Value(std::string(8, ' ')));
    EXPECT_EQ(dbf->fieldValue(rec, 1), Value(0.0));
    EXPECT_EQ(dbf->fieldValue(rec, 2), Value(Date{}));
    EXPECT_EQ(dbf->fieldValue(rec, 3), Value(false));
    EXPECT_EQ(dbf->fieldValue(rec, 4), Value(std::string()));
}

TEST(DbfRecordTest, StoresEveryFieldTypeInItsByteForm) {
    fixtures::TempDir dir;
    Dbf::create(dir.file("t.dbf"), {{"AMOUNT", FieldType::Numeric, 8, 2},
                                    {"WHEN", FieldType::Date, 0, 0},
                                    {"PAID", FieldType::Logical, 0, 0},
                                    {"NAME", FieldType::Character, 3, 0}});
    auto dbf = Dbf::open(dir.file("t.dbf"));
    std::string rec = dbf->blankRecord();
    // Numbers are rounded to the field's decimals and right-aligned: 3.14159 in width 8 becomes
    // four blanks and "3.14". The fifth leading blank in the expected record is the deletion flag.
    dbf->setFieldValue(rec, 0, 3.14159);
    dbf->setFieldValue(rec, 1, Date{2025, 3, 7});
    dbf->setFieldValue(rec, 2, false);
    dbf->setFieldValue(rec, 3, std::string("Zoë"));  // 4 bytes: "ë" must not be split
    EXPECT_EQ(rec, "     3.1420250307FZo ");
    // A small negative that rounds to zero must lose its sign, otherwise the field would read
    // "-0.00".
    dbf->setFieldValue(rec, 0, -0.001);
    EXPECT_EQ(rec.substr(1, 8), "    0.00");

    // Two kinds of refusal are kept apart: a value of the right type that cannot be stored is
    // BadArgument, and a value of the wrong type is DataType. 123456 with two decimals needs nine
    // characters, "123456.00", and the field has eight.
    const struct {
        const char* what;
        std::size_t field;
        Value value;
        ErrorCode code;
    } kRefused[] = {
        {"too large", 0, 123456.0, ErrorCode::BadArgument},
        {"Feb 30", 1, Date{2025, 2, 30}, ErrorCode::BadArgument},
        {"text into N", 0, std::string("1"), ErrorCode::DataType},
        {"number into C", 3, 1.0, ErrorCode::DataType},
        {"bool into D", 1, true, ErrorCode::DataType},
    };
    for (const auto& test : kRefused) {
        SCOPED_TRACE(test.what);
        std::string copy = rec;
        EXPECT_EQ(fixtures::tableErrorOf([&] { dbf->setFieldValue(copy, test.field, test.value); }).code(),
                  test.code);
    }
}

// Memo lengths around the block size: blocks used = ceil((length + 2) / 512).
TEST(DbfMemoTest, MemoBlocksMatchTheFormat) {
    fixtures::TempDir dir;
    Dbf::create(dir.file("m.dbf"), {{"NOTE", FieldType::Memo, 0, 0}});
    // The lengths sit on both sides of a block edge. With the two end marks, 10 and 510 bytes need
    // one block each (12 and 512), 511 needs two (513) and 1500 needs three (1502). Starting at
    // block 1 this gives 1, 2, 3 and 5.
    const std::vector<std::string> memos = {std::string(10, 'a'), std::string(510, 'b'),
                                            std::string(511, 'c'), std::string(1500, 'd')};
    std::vector<uint32_t> expectedBlocks;
    std::string expectedDbt = fixtures::dbtBytes(memos, &expectedBlocks);
    EXPECT_EQ(expectedBlocks, (std::vector<uint32_t>{1, 2, 3, 5}));
    {
        // This handle lives in its own scope so that its lock is gone before the table is opened
        // again below.
        auto dbf = Dbf::open(dir.file("m.dbf"));
        for (const std::string& memo : memos) {
            std::string rec = dbf->blankRecord();
            dbf->setFieldValue(rec, 0, memo);
            dbf->append(rec);
        }
        // Empty text takes no block and leaves the pointer as ten blanks. The expected .dbt was
        // built from the four real memos alone, so an extra block for this record would break the
        // file comparison.
        std::string empty = dbf->blankRecord();
        dbf->setFieldValue(empty, 0, std::string());
        EXPECT_EQ(empty.substr(1), std::string(10, ' '));
        dbf->append(empty);
    }
    EXPECT_EQ(readFile(dir.file("m.dbt")), expectedDbt);
    auto dbf = Dbf::open(dir.file("m.dbf"));
    std::string rec;
    for (uint32_t r = 1; r <= memos.size(); ++r) {
        SCOPED_TRACE(r);
        dbf->readRecord(r, rec);
        // Checks the stored pointer as well as the text, so a wrong block that happens to read
        // back correctly is still caught.
        EXPECT_EQ(rec.substr(1), fixtures::memoPointer(expectedBlocks[r - 1]));
        EXPECT_EQ(dbf->fieldText(rec, 0), memos[r - 1]);
    }
    dbf->readRecord(5, rec);
    EXPECT_EQ(dbf->fieldText(rec, 0), "");
}

// What the reader could not read back is never written: text holding the end
// mark, or longer than the bound a memo read stops at. The bound itself fits.
TEST(DbfMemoTest, MemoTextTheReaderCouldNotReadBackIsRefused) {
    fixtures::TempDir dir;
    Dbf::create(dir.file("m.dbf"), {{"NOTE", FieldType::Memo, 0, 0}});
    auto dbf = Dbf::open(dir.file("m.dbf"));
    std::string rec = dbf->blankRecord();
    // The first literal is split because "b" is a hex digit and would otherwise become part of the
    // \x escape. The second text is one byte over the limit.
    for (const std::string& text :
         {std::string("a\x1A" "b"), std::string(table::format::kMaxMemoBytes + 1, 'x')}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(fixtures::tableErrorOf([&] { dbf->setFieldValue(rec, 0, text); }).code(),
                  ErrorCode::BadArgument);
        // Memo text is stored by setFieldValue, before any append, so the refusal has to come
        // before the first write. A memo file still equal to an empty one shows that it did.
        EXPECT_EQ(readFile(dir.file("m.dbt")), fixtures::dbtBytes({}));
    }
    // 64,000 characters of four bytes each, the most a memo box can hold, and more.
    std::string longest;
    while (longest.size() + 4 <= table::format::kMaxMemoBytes) longest += "\xF0\x9F\x98\x80";
    // The loop stops when another four-byte character would pass the limit, so up to three bytes
    // may be left over. They are filled with "x" to reach the limit exactly.
    longest.resize(table::format::kMaxMemoBytes, 'x');
    dbf->setFieldValue(rec, 0, longest);
    dbf->append(rec);
    std::string back;
    dbf->readRecord(1, back);
    EXPECT_EQ(dbf->fieldText(back, 0), longest);
}

// Other writers store "no memo" as a number of zero or below.
TEST(DbfMemoTest, MemoPointerOfZeroOrBelowIsNoMemo) {
    fixtures::TempDir dir;
    // Block 1 holds real text on purpose: a reader that dropped the minus sign of "-1" would
    // return "only" instead of an empty memo.
    fixtures::writeFile(dir.file("t.dbt"), fixtures::dbtBytes({"only"}));
    DbfBuilder builder;
    builder.field("NOTE", 'M', 10);
    // Covers right-aligned, left-aligned and zero-padded forms. The last entry is a valid pointer,
    // showing that the memo file is readable and that the empty results come from the pointers.
    const std::vector<std::string> pointers = {"        -1", "-1", "         0", "0000000000",
                                               "       -12", "-000000001", fixtures::memoPointer(1)};
    for (const std::string& pointer : pointers) builder.record({pointer});
    builder.write(dir.file("t.dbf"));
    auto dbf = Dbf::open(dir.file("t.dbf"));
    std::string rec;
    for (uint32_t r = 1; r <= pointers.size(); ++r) {
        SCOPED_TRACE(pointers[r - 1]);
        dbf->readRecord(r, rec);
        EXPECT_EQ(dbf->fieldText(rec, 0), r == pointers.size() ? "only" : "");
    }
}

// Each damaged file raises TableError naming the file and is left byte-identical.
TEST(DbfDamageTest, DamagedFilesAreReportedAndLeftAlone) {
    // The intact table that most cases damage: header length 32 + 32 + 1 = 65, record length 1 + 5
    // = 6, two records and an end byte, 78 bytes in all.
    const std::string good = DbfBuilder().field("NAME", 'C', 5).record({"ANN"}).record({"BOB"}).bytes();
    // Overwrites bytes in place without changing the file's length, so a patched case differs from
    // the good table in that one fact.
    auto patched = [&](std::size_t offset, std::string bytes) {
        std::string out = good;
        out.replace(offset, bytes.size(), bytes);
        return out;
    };
    // Length fields are little-endian: "\xFF\x7F" is 32767, far past the 78 bytes present;
    // "\x10\x00" is 16, less than the fixed 32-byte part; and "\x03\x00" is 3 where flag and field
    // need 6. Within the descriptor at 32, the type is at offset 11 and the width at 16. A 0x0D at
    // 32 ends the field list before it begins.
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
        // The search stops at "bad.d" because the missing memo file is reported under its own
        // name, bad.dbt, while the other cases name bad.dbf.
        EXPECT_NE(error.message().find("bad.d"), std::string::npos) << error.message();
        EXPECT_EQ(readFile(path), test.bytes);
    }
}

TEST(DbfDamageTest, DamagedFieldBytesAreReportedOnRead) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("t.dbt"), fixtures::dbtBytes({"only"}));
    // Each record carries one damaged field: an impossible date, a pointer to block 2 just past a
    // file that ends after block 1, a pointer far past it, letters inside a pointer, and letters
    // inside a number.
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
    // Opening succeeds although the fields are damaged, since the table's structure is intact.
    // That keeps the other records and fields reachable.
    auto dbf = Dbf::open(dir.file("t.dbf"));
    const struct {
        uint32_t recno;
        std::size_t field;
    } kCases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}};
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.recno);
        std::string rec;
        // Fetching the record must succeed too. The error belongs to decoding the one field, so it
        // is expected from fieldValue.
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
    // With one field the terminator is at offset 64, so the extra zero goes in at 65 and the first
    // record moves to 66. Byte 8 is raised to match, because the reader must find records by the
    // stored header length and not by the terminator.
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
        // unfitCharacter reports the whole offending character, here both UTF-8 bytes of "ë",
        // without raising an error or needing a failed store first.
        EXPECT_EQ(dbf->unfitCharacter(record, 0, "Zo\xC3\xAB"), "\xC3\xAB");
        const TableError error = fixtures::tableErrorOf(
            [&] { dbf->setFieldValue(record, 0, std::string("Zo\xC3\xAB")); });
        EXPECT_EQ(error.code(), ErrorCode::BadArgument);
        // The "Zo" in front of the refused character must not be left in the field, so conversion
        // has to succeed completely before the record is touched.
        EXPECT_EQ(record, dbf->blankRecord());
        dbf->setFieldValue(record, 0, std::string("Zoe"));
        EXPECT_EQ(record, " Zoe       ");
    }
}

TEST(DbfPackTest, DropsDeletedRecordsIntoAnExactFile) {
    fixtures::TempDir dir;
    DbfBuilder builder;
    builder.field("N", 'C', 2);
    // The second argument sets the deletion flag, here for records 2 and 5.
    for (int i = 1; i <= 8; ++i) builder.record({std::to_string(i)}, i == 5 || i == 2);
    builder.write(dir.file("t.dbf"));
    auto dbf = Dbf::open(dir.file("t.dbf"));
    std::vector<std::string> kept;
    // The callback sees the surviving records in file order, and the result lists the removed ones
    // by their old numbers, in ascending order. Each view is copied into a string because the test
    // keeps it after the callback returns.
    EXPECT_EQ(dbf->pack([&](std::string_view record) { kept.emplace_back(record); }),
              (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(kept, (std::vector<std::string>{" 1 ", " 3 ", " 4 ", " 6 ", " 7 ", " 8 "}));
    EXPECT_EQ(dbf->recordCount(), 6u);
    std::string rec;
    // Survivors are renumbered without gaps: old record 6 had two deleted records before it, so it
    // is now number 4.
    dbf->readRecord(4, rec);
    EXPECT_EQ(rec, " 6 ");
    // Still locked after the file was replaced.
    EXPECT_EQ(fixtures::tableErrorOf([&] { Dbf::open(dir.file("t.dbf")); }).code(), ErrorCode::Lock);
    // Appending after the pack shows that the handle now writes to the replacement file. A handle
    // still tied to the old file would lose this record from the comparison below.
    dbf->append(dbf->blankRecord());
    dbf.reset();
    DbfBuilder expected = todayBuilder();
    expected.field("N", 'C', 2);
    for (const char* n : {"1", "3", "4", "6", "7", "8", ""}) expected.record({n});
    EXPECT_EQ(readFile(dir.file("t.dbf")), expected.bytes());
    // One directory entry means that the temporary .pack file is gone and just the table remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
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
    // The exception destroys the PackedTable without a commit. Its cleanup must discard the .pack
    // file and leave the open handle on the old table, still counting three records.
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
    // The removed record numbers are known before the commit, so dependent work can be done while
    // the old table is still in place under its name.
    EXPECT_EQ(packed.removed(), std::vector<uint32_t>{2});
    EXPECT_EQ(readFile(dir.file("t.dbf")), before);
    EXPECT_FALSE(packed.committed());
    packed.commit();
    EXPECT_TRUE(packed.committed());
    EXPECT_NE(readFile(dir.file("t.dbf")), before);
    // The same handle switches to the new file on commit without being reopened: old record 3 is
    // now record 2.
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
        // The deleted record is still counted. Clearing the leftover does not finish the
        // interrupted pack, it just returns to the state before it.
        EXPECT_EQ(dbf->recordCount(), 2u);
    }
    EXPECT_EQ(readFile(dir.file("t.dbf")), table);
    // A table held elsewhere may be packing right now: its .pack stays.
    auto holder = Dbf::open(dir.file("t.dbf"));
    fixtures::writeFile(dir.file("t.dbf.pack"), "being written");
    // The lock has to be taken before the leftover is looked at. In the other order, this failed
    // open would delete a file that the holder may still need.
    EXPECT_EQ(fixtures::tableErrorOf([&] { Dbf::open(dir.file("t.dbf")); }).code(), ErrorCode::Lock);
    EXPECT_TRUE(std::filesystem::exists(dir.file("t.dbf.pack")));
    // The holder's own pack replaces the stale content under the same name and then renames it
    // away, so the planted text never reaches the table.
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
    // Lowers the stored count from 2 to 1 while the bytes of "TWO" stay in place, as if the count
    // had not been written yet.
    bytes[4] = 1;
    bytes += "junk";
    fixtures::writeFile(dir.file("t.dbf"), bytes);
    auto dbf = Dbf::open(dir.file("t.dbf"));
    EXPECT_EQ(dbf->recordCount(), 1u);
    std::string rec = dbf->blankRecord();
    dbf->setFieldValue(rec, 0, std::string("NEW"));
    dbf->append(rec);
    dbf.reset();
    // The table ends right after the new record and its end byte, so the longer tail of old bytes
    // must have been cut off and not merely overwritten.
    EXPECT_EQ(readFile(dir.file("t.dbf")),
              todayBuilder().field("NAME", 'C', 3).record({"ONE"}).record({"NEW"}).bytes());
}

TEST(DbfLockTest, SecondOpenFailsWithLockError) {
    fixtures::TempDir dir;
    Dbf::create(dir.file("t.dbf"), {{"NAME", FieldType::Character, 5, 0}});
    auto first = Dbf::open(dir.file("t.dbf"));
    // Both handles belong to one process, so the lock has to conflict between separate opens; a
    // lock owned by the process as a whole would let the second one through.
    TableError error = fixtures::tableErrorOf([&] { Dbf::open(dir.file("t.dbf")); });
    EXPECT_EQ(error.code(), ErrorCode::Lock);
    first.reset();
    EXPECT_NO_THROW(Dbf::open(dir.file("t.dbf")));
}

TEST(DbfOpenTest, MissingFileOrFolderIsAnOpenError) {
    fixtures::TempDir dir;
    // A directory exists and may even be opened for reading on some systems, so it has to be
    // rejected explicitly as not being a table. Like the missing file, it must still carry a
    // system error number.
    std::filesystem::create_directory(dir.file("folder.dbf"));
    for (const char* name : {"missing.dbf", "folder.dbf"}) {
        SCOPED_TRACE(name);
        TableError error = fixtures::tableErrorOf([&] { Dbf::open(dir.file(name)); });
        EXPECT_EQ(error.code(), ErrorCode::Open);
        EXPECT_EQ(error.operand(), dir.file(name));
        EXPECT_NE(error.osError(), 0);
    }
}

}  // namespace

namespace {

// The worked example of FORMATS.md, byte for byte.
TEST(DbfFormatTest, WorkedExample) {
    // Reading the header: 0x7D is year 125 from 1900, the count is 1, 0x61 is a header length of
    // 97 for two fields, and 0x07 is a record length of 1 + 5 + 1. The record follows the 0x0D,
    // beginning with a blank flag.
    const unsigned char kExample[] = {
        0x03, 0x7D, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x61, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x4E, 0x41, 0x4D, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00,
        0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x50, 0x41, 0x49, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x0D, 0x20, 0x53, 0x4D, 0x49, 0x54, 0x48, 0x54, 0x1A};
    const std::string example(reinterpret_cast<const char*>(kExample), sizeof kExample);
    EXPECT_EQ(DbfBuilder().field("NAME", 'C', 5).field("PAID", 'L', 1).record({"SMITH", "T"}).bytes(),
              example);

    // The writer produces the same bytes apart from the date.
    fixtures::TempDir dir;
    Dbf::create(dir.file("t.dbf"), {{"NAME", FieldType::Character, 5, 0}, {"PAID", FieldType::Logical, 0, 0}});
    {
        auto dbf = Dbf::open(dir.file("t.dbf"));
        std::string rec = dbf->blankRecord();
        dbf->setFieldValue(rec, 0, std::string("SMITH"));
        dbf->setFieldValue(rec, 1, true);
        dbf->append(rec);
    }
    std::string written = readFile(dir.file("t.dbf"));
    // Bytes 1 to 3 hold the date of writing, which differs from day to day. Copying them from the
    // example leaves the rest to be compared exactly.
    written.replace(1, 3, example.substr(1, 3));
    EXPECT_EQ(written, example);
}

}  // namespace

namespace {

// Disk full in the middle of an append: the write fails with TableError and
// the table still opens with every record written before.
TEST(DbfFaultTest, FailedAppendIsReportedAndLosesNothing) {
    fixtures::TempDir dir;
    std::string path = dir.file("t.dbf");
    // The wide field makes the record 101 bytes long, well over the few bytes of growth allowed
    // below, so the append cannot fit.
    DbfBuilder().field("NAME", 'C', 100).record({"ONE"}).write(path);
    const std::string before = readFile(path);
    // The size limit applies to a whole process, so the failing append runs in a child and the
    // test process keeps its own limits.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Files may not grow past their current size (plus a few bytes).
        ::signal(SIGXFSZ, SIG_IGN);
        // The table is 65 + 101 + 1 = 167 bytes, so the limit is 177, while a second record needs
        // 268. With the signal ignored, the oversized write returns an error instead of killing
        // the child.
        struct rlimit limit {before.size() + 10, before.size() + 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code carries the result to the parent: 0 for the expected write error, 2 for
        // another table error and 1 if the append succeeded. _exit skips destructors, so the child
        // does not remove the temporary folder that the parent still uses.
        try {
            auto dbf = Dbf::open(path);
            dbf->append(dbf->blankRecord());
        } catch (const TableError& error) {
            ::_exit(error.code() == ErrorCode::Write ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto dbf = Dbf::open(path);
    EXPECT_EQ(dbf->recordCount(), 1u);
    std::string rec;
    dbf->readRecord(1, rec);
    EXPECT_EQ(dbf->fieldText(rec, 0).substr(0, 3), "ONE");
    // The next append completes the table.
    dbf->append(dbf->blankRecord());
    dbf.reset();
    // Growth by exactly one record of 101 bytes shows that nothing from the failed append remained
    // in the file.
    EXPECT_EQ(readFile(path).size(), before.size() + 101);
}

TEST(DbfDamageTest, DamagedMemoFileHeaderIsReported) {
    fixtures::TempDir dir;
    DbfBuilder().field("NOTE", 'M', 10).write(dir.file("t.dbf"));
    // One header is cut after two bytes. The other has full length but gives 0 as its next free
    // block, which is the header's own block. The table has no records, so open must check the
    // memo header without any pointer leading there.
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
    // 2 GiB in blocks of 512 bytes is 4194304 blocks. Using that number as the next free block
    // keeps the header consistent with the file size, so the missing end mark is the one fault in
    // that case.
    const uint64_t kSparseSize = uint64_t{2} << 30;
    // Writes the number into the first four bytes, lowest byte first, which is how the memo header
    // stores it.
    auto withNextFree = [](std::string dbt, uint32_t nextFree) {
        for (int i = 0; i < 4; ++i) dbt[static_cast<std::size_t>(i)] = static_cast<char>(nextFree >> (8 * i));
        return dbt;
    };
    // Block 1 holds text without an end mark, then zeros for ever.
    std::string unended = fixtures::dbtBytes({"runs on"});
    // The text begins after the 512-byte header block and is 7 bytes long, so its two end marks
    // are at 512 + 7.
    unended.replace(512 + 7, 2, std::string(2, '\0'));
    // Reading and appending fail independently. A bad next free block does not stop existing memos
    // from being read, and an unended memo does not make the header invalid. The file built here
    // holds blocks 0 and 1, so 2 is the right next free block and 3 is already one too far.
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
        // Growing the file this way adds a hole that reads as zeros, so the large case needs no
        // large write.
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
            // checkHeader finds the same damage without trying to store anything, and without open
            // having refused the table.
            EXPECT_EQ(fixtures::tableErrorOf([&] { dbf->memoFile()->checkHeader(); }).code(),
                      ErrorCode::Corrupt);
        } else {
            EXPECT_NO_THROW(dbf->memoFile()->checkHeader());
        }
        dbf.reset();
        EXPECT_EQ(std::filesystem::file_size(dir.file("t.dbt")), size);
        // The sparse case is compared by size alone, because reading it back would load 2 GB into
        // memory.
        if (test.sparseSize == 0) {
            EXPECT_EQ(readFile(dir.file("t.dbt")), test.dbt);
        }
        EXPECT_EQ(readFile(dir.file("t.dbf")), table);
    }
}

}  // namespace
