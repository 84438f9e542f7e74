// The bytes of a table and its memo file: what create, append and the field
// writers put down, and what the reader takes from bytes built apart from it.

#include "table/dbf.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST(DbfCreateTest, WritesHeaderDescriptorsTerminatorAndEndByte) {
    fixtures::TempDir dir;
    std::string path = dir.file("t.dbf");
    Dbf::create(path, {{"name", FieldType::Character, 10, 0}, {"AMOUNT", FieldType::Numeric, 8, 2}});
    std::string bytes = readFile(path);

    EXPECT_EQ(bytes, DbfBuilder().updatedToday().field("NAME", 'C', 10).field("AMOUNT", 'N', 8, 2).bytes());
    // The same facts spelled out byte by byte, little-endian.
    ASSERT_EQ(bytes.size(), 32u + 2 * 32 + 1 + 1);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x03);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), Date::today().year - 1900);
    EXPECT_EQ(bytes.substr(4, 4), std::string("\0\0\0\0", 4));
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 97);  // header length 32 + 64 + 1
    EXPECT_EQ(static_cast<unsigned char>(bytes[9]), 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 19);  // record length 1 + 10 + 8
    EXPECT_EQ(static_cast<unsigned char>(bytes[11]), 0);
    EXPECT_EQ(bytes.substr(32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(bytes[43], 'C');
    EXPECT_EQ(static_cast<unsigned char>(bytes[64 + 17]), 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[96]), 0x0D);
    EXPECT_EQ(static_cast<unsigned char>(bytes[97]), 0x1A);
}

TEST(DbfCreateTest, MemoFieldMakesVersion83AndAnEmptyMemoFile) {
    fixtures::TempDir dir;
    Dbf::create(dir.file("n.dbf"), {{"VDATE", FieldType::Date, 0, 0}, {"VNOTE", FieldType::Memo, 0, 0}});
    std::string bytes = readFile(dir.file("n.dbf"));
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x83);
    EXPECT_EQ(bytes, DbfBuilder().updatedToday().field("VDATE", 'D', 8).field("VNOTE", 'M', 10).bytes());
    std::string memo = readFile(dir.file("n.dbt"));
    EXPECT_EQ(memo, fixtures::dbtBytes({}));
    EXPECT_EQ(memo.size(), 512u);
    EXPECT_EQ(fixtures::u32At(memo, 0), 1u);
    EXPECT_EQ(memo[16], 0x03);
}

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

    DbfBuilder().field("NAME", 'C', 5).record({"KEEP"}).write(dir.file("old.dbf"));
    std::string before = readFile(dir.file("old.dbf"));
    TableError error = fixtures::tableErrorOf(
        [&] { Dbf::create(dir.file("old.dbf"), {{"X", FieldType::Character, 1, 0}}); });
    EXPECT_EQ(error.code(), ErrorCode::Create);
    EXPECT_EQ(readFile(dir.file("old.dbf")), before);
}

TEST(DbfCreateTest, OrphanedMemoFileIsReplaced) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("n.dbt"), fixtures::dbtBytes({"old note"}));
    Dbf::create(dir.file("n.dbf"), {{"VNOTE", FieldType::Memo, 0, 0}});
    EXPECT_EQ(readFile(dir.file("n.dbt")), fixtures::dbtBytes({}));
}

TEST(DbfRecordTest, AppendWritesRecordThenEndByteThenCountAndDate) {
    fixtures::TempDir dir;
    std::string path = dir.file("t.dbf");
    DbfBuilder().updated(1999, 12, 31).field("NAME", 'C', 5).write(path);
    auto dbf = Dbf::open(path);
    std::string record = dbf->blankRecord();
    dbf->setFieldValue(record, 0, std::string("SMITHERS"));
    EXPECT_EQ(dbf->append(record), 1u);
    EXPECT_EQ(dbf->append(dbf->blankRecord()), 2u);
    dbf.reset();
    EXPECT_EQ(readFile(path),
              DbfBuilder().updatedToday().field("NAME", 'C', 5).record({"SMITH"}).record({""}).bytes());
}

TEST(DbfRecordTest, ReadsEveryFieldTypeFromBuiltBytes) {
    fixtures::TempDir dir;
    std::vector<uint32_t> blocks;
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
    EXPECT_EQ(dbf->fieldIndex("amount"), 1);
    EXPECT_EQ(dbf->fieldIndex("nope"), -1);
    std::string rec;
    dbf->readRecord(1, rec);
    EXPECT_EQ(dbf->fieldValue(rec, 0), Value(std::string("Ann     ")));
    EXPECT_EQ(dbf->fieldValue(rec, 1), Value(-3.5));
    EXPECT_EQ(dbf->fieldValue(rec, 2), Value(Date{2024, 2, 29}));
    EXPECT_EQ(dbf->fieldValue(rec, 3), Value(true));
    EXPECT_EQ(dbf->fieldValue(rec, 4), Value(std::string("first line\r\nsecond")));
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
    dbf->setFieldValue(rec, 0, 3.14159);
    dbf->setFieldValue(rec, 1, Date{2025, 3, 7});
    dbf->setFieldValue(rec, 2, false);
    dbf->setFieldValue(rec, 3, std::string("Zoë"));  // 4 bytes: "ë" must not be split
    EXPECT_EQ(rec, "     3.1420250307FZo ");
    dbf->setFieldValue(rec, 0, -0.001);
    EXPECT_EQ(rec.substr(1, 8), "    0.00");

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
    const std::vector<std::string> memos = {std::string(10, 'a'), std::string(510, 'b'),
                                            std::string(511, 'c'), std::string(1500, 'd')};
    std::vector<uint32_t> expectedBlocks;
    std::string expectedDbt = fixtures::dbtBytes(memos, &expectedBlocks);
    EXPECT_EQ(expectedBlocks, (std::vector<uint32_t>{1, 2, 3, 5}));
    {
        auto dbf = Dbf::open(dir.file("m.dbf"));
        for (const std::string& memo : memos) {
            std::string rec = dbf->blankRecord();
            dbf->setFieldValue(rec, 0, memo);
            dbf->append(rec);
        }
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
    for (const std::string& text :
         {std::string("a\x1A" "b"), std::string(table::format::kMaxMemoBytes + 1, 'x')}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(fixtures::tableErrorOf([&] { dbf->setFieldValue(rec, 0, text); }).code(),
                  ErrorCode::BadArgument);
        EXPECT_EQ(readFile(dir.file("m.dbt")), fixtures::dbtBytes({}));
    }
    // 64,000 characters of four bytes each, the most a memo box can hold, and more.
    std::string longest;
    while (longest.size() + 4 <= table::format::kMaxMemoBytes) longest += "\xF0\x9F\x98\x80";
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
    fixtures::writeFile(dir.file("t.dbt"), fixtures::dbtBytes({"only"}));
    DbfBuilder builder;
    builder.field("NOTE", 'M', 10);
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

// The worked example of FORMATS.md, byte for byte.
TEST(DbfFormatTest, WorkedExample) {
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
    written.replace(1, 3, example.substr(1, 3));
    EXPECT_EQ(written, example);
}

}  // namespace
