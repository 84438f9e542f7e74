// Tables as other DBF programs leave them: code pages marked in byte 29 (or
// not, or with a mark no code page has), NUL padding, upper-case file names
// from DOS, 254-byte keys, dBase IV tables and memo blocks, soft line breaks
// of DOS memo editors, tables cut short, and the dialects refused.
// One suite, one case per kind of table, each built byte by byte in its own
// data folder; the cases share only the code-page table they start from.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "table/code_page.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/table_error.h"
#include "table/work_area.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/fuzz_seeds.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/data_dir.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::DbfBuilder;
using fixtures::padded;
using fixtures::readFile;
using table::Dbf;
using table::ErrorCode;
using table::WorkArea;

// Bytes of field `offset`/`width` of record `recno` in a table file.
std::string fieldBytes(const std::string& file, uint32_t recno, std::size_t offset,
                       std::size_t width) {
    const std::string bytes = readFile(file);
    const std::size_t headerLength = fixtures::u16At(bytes, 8);
    const std::size_t recordLength = fixtures::u16At(bytes, 10);
    return bytes.substr(headerLength + (recno - 1) * recordLength + offset, width);
}

std::vector<std::string> namesInIndexOrder(WorkArea& area) {
    std::vector<std::string> names;
    for (area.DBGOTOP(); !area.eof(); area.DBSKIP()) {
        std::string name = area.getText("NAME");
        names.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    return names;
}

using LegacyTables = fixtures::DataDirTest;

// cp850.dbf: NAME C10 at offset 1, CITY C8 at offset 11, NOTE M; code page 850.
void writeCp850Table(const fixtures::TempDir& dir) {
    DbfBuilder()
        .codePage(0x02)
        .field("NAME", 'C', 10)
        .field("CITY", 'C', 8)
        .field("NOTE", 'M', 10)
        .record({"M\x81ller", "K\x94ln"})        // Müller, Köln
        .record({"\x8Erger", ""})                 // Ärger
        .record({"\x82t\x82", ""})                // été
        .record({"Zorn", ""})
        .write(dir.file("cp850.dbf"));
    fixtures::writeFile(dir.file("cp850.dbt"), fixtures::dbtBytes({}));
}

TEST_F(LegacyTables, CodePageTableReadsAndWritesItsOwnBytes) {
    writeCp850Table(m_dir);
    WorkArea area;
    area.DBUSEAREA("cp850");
    EXPECT_EQ(area.getText("NAME"), padded("Müller", 11));  // ü: one byte stored, two in UTF-8
    EXPECT_EQ(area.getText("CITY"), padded("Köln", 9));

    area.put("CITY", std::string("Zürich"));
    area.put("NOTE", std::string("Grüße"));
    area.flush();
    EXPECT_EQ(fieldBytes(file("cp850.dbf"), 1, 11, 8), "Z\x81rich  ");
    EXPECT_EQ(fieldBytes(file("cp850.dbf"), 1, 1, 10), padded("M\x81ller", 10));
    EXPECT_NE(readFile(file("cp850.dbt")).find("Gr\x81\xE1" "e\x1A\x1A"), std::string::npos);
    EXPECT_EQ(area.getText("NOTE"), "Grüße");

    // Ł is not in code page 850: refused before anything changes.
    const std::string before = readFile(file("cp850.dbf"));
    EXPECT_EQ(area.unfitCharacter("CITY", "Łódź"), "Ł");
    EXPECT_EQ(area.unfitCharacter("CITY", "Lodz"), "");
    const table::TableError error =
        fixtures::tableErrorOf([&] { area.put("CITY", std::string("Łódź")); });
    EXPECT_EQ(error.code(), ErrorCode::BadArgument);
    EXPECT_NE(error.message().find("\"Ł\""), std::string::npos) << error.message();
    EXPECT_NE(error.message().find("CITY"), std::string::npos) << error.message();
    EXPECT_NE(error.message().find("code page 850"), std::string::npos) << error.message();
    area.DBCLOSEAREA();
    EXPECT_EQ(readFile(file("cp850.dbf")), before);
}

TEST_F(LegacyTables, NameOrderFollowsTheCodePagesBytes) {
    writeCp850Table(m_dir);
    WorkArea area;
    area.DBUSEAREA("cp850");
    area.DBCREATEINDEX("cp850.ntx", "NAME");
    // In code page 850 é (0x82) sorts before Ä (0x8E) and Ü; in UTF-8 Ä would come first.
    EXPECT_EQ(namesInIndexOrder(area),
              (std::vector<std::string>{"Müller", "Zorn", "été", "Ärger"}));
    EXPECT_TRUE(area.DBSEEK("Är"));
    EXPECT_EQ(area.RECNO(), 2u);
    EXPECT_TRUE(area.DBSEEK("été"));
    EXPECT_EQ(area.RECNO(), 3u);
    EXPECT_FALSE(area.DBSEEK("Ł"));  // no key can hold it
    EXPECT_TRUE(area.eof());
}

TEST_F(LegacyTables, UnmarkedTableHoldingCodePage1252) {
    DbfBuilder()
        .field("NAME", 'C', 10)
        .field("CITY", 'C', 8)
        .field("NOTE", 'M', 10)
        .record({"M\xFCller", "K\xF6ln", fixtures::memoPointer(1)})  // 1252 bytes, byte 29 = 0
        .record({"Zo\xC3\xAB", ""})                                   // UTF-8 in the same table
        .write(file("mixed.dbf"));
    fixtures::writeFile(file("mixed.dbt"), fixtures::dbtBytes({"Gr\xFC\xDF" "e"}));
    WorkArea area;
    area.DBUSEAREA("mixed");
    EXPECT_EQ(area.getText("NAME"), padded("Müller", 11));
    EXPECT_EQ(area.getText("CITY"), padded("Köln", 9));
    EXPECT_EQ(area.getText("NOTE"), "Grüße");
    area.put("NOTE", std::string("Grüße, Zoë"));
    EXPECT_NE(readFile(file("mixed.dbt")).find("Gr\xFC\xDF" "e, Zo\xEB\x1A"), std::string::npos);
    // Written back in 1252, so the program that wrote it still reads it...
    area.put("CITY", std::string("Zürich"));
    area.flush();
    EXPECT_EQ(fieldBytes(file("mixed.dbf"), 1, 11, 8), "Z\xFCrich  ");
    // ...unless 1252 lacks a character; then UTF-8, which mark 0 stands for.
    area.put("CITY", std::string("Łódź"));
    area.flush();
    EXPECT_EQ(fieldBytes(file("mixed.dbf"), 1, 11, 8), "\xC5\x81\xC3\xB3" "d\xC5\xBA ");
    EXPECT_EQ(area.getText("CITY"), "Łódź ");
    area.DBGOTO(2);
    EXPECT_EQ(area.getText("NAME"), padded("Zoë", 10));

    area.DBCREATEINDEX("mixed.ntx", "NAME");
    EXPECT_TRUE(area.DBSEEK("Mü"));  // found in its 1252 form
    EXPECT_EQ(area.RECNO(), 1u);
    EXPECT_TRUE(area.DBSEEK("Zoë"));
    EXPECT_EQ(area.RECNO(), 2u);
}

TEST_F(LegacyTables, NulPaddingReadsAsBlanksAndStaysUntilTheFieldChanges) {
    DbfBuilder()
        .field("NAME", 'C', 8)
        .field("CITY", 'C', 6)
        .record({std::string("Ann\0\0\0\0\0", 8), std::string("Oslo\0\0", 6)})
        .write(file("nul.dbf"));
    WorkArea area;
    area.DBUSEAREA("nul");
    EXPECT_EQ(area.getText("NAME"), padded("Ann", 8));
    area.put("CITY", std::string("Bergen"));
    area.flush();
    EXPECT_EQ(fieldBytes(file("nul.dbf"), 1, 1, 8), std::string("Ann\0\0\0\0\0", 8));
    area.put("NAME", std::string("Anna"));
    area.flush();
    EXPECT_EQ(fieldBytes(file("nul.dbf"), 1, 1, 8), "Anna    ");
}

TEST_F(LegacyTables, CopiedStructureKeepsTheCodePage) {
    DbfBuilder().codePage(0x02).field("VDATE", 'D', 8).field("VNOTE", 'M', 10).write(
        file("note_struc.dbf"));
    fixtures::writeFile(file("note_struc.dbt"), fixtures::dbtBytes({}));
    WorkArea area;
    area.DBUSEAREA("note_struc");
    area.DBCOPYSTRUCT("Lake555_notes");
    area.DBUSEAREA("Lake555_notes");
    EXPECT_EQ(area.codePage()->mark(), 0x02);
    EXPECT_EQ(readFile(file("Lake555_notes.dbf"))[29], '\x02');
}

TEST_F(LegacyTables, KeysUpTo254BytesAreIndexedAndWiderOnesNamed) {
    const std::string common(250, 'a');
    DbfBuilder()
        .field("NAME", 'C', 254)
        .record({common + "zzzz"})
        .record({common + "aaab"})
        .record({common + "aaaa"})
        .write(file("wide.dbf"));
    WorkArea area;
    area.DBUSEAREA("wide");
    area.DBCREATEINDEX("wide.ntx", "Name");
    std::vector<uint32_t> order;
    for (area.DBGOTOP(); !area.eof(); area.DBSKIP()) order.push_back(area.RECNO());
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_TRUE(area.DBSEEK(common + "aaab"));
    EXPECT_EQ(area.RECNO(), 2u);
    area.put("NAME", common + "0");  // the entry moves in the open index
    area.DBGOTOP();
    EXPECT_EQ(area.RECNO(), 2u);
    area.DBCLOSEAREA();

    DbfBuilder().field("NAME", 'C', 255).record({"x"}).write(file("wider.dbf"));
    area.DBUSEAREA("wider");
    const table::TableError error =
        fixtures::tableErrorOf([&] { area.DBCREATEINDEX("wider.ntx", "Name"); });
    EXPECT_EQ(error.code(), ErrorCode::BadArgument);
    EXPECT_NE(error.message().find("field NAME of wider.dbf is 255 bytes wide"), std::string::npos)
        << error.message();
    EXPECT_FALSE(exists("wider.ntx"));
}

TEST_F(LegacyTables, UpperCaseNamesFromDosAreFoundAndPaired) {
    DbfBuilder().field("NAME", 'C', 10).field("MEMO", 'M', 10)
        .record({"Smith", fixtures::memoPointer(1)})
        .write(file("CUSTOMERS.DBF"));
    fixtures::writeFile(file("CUSTOMERS.DBT"), fixtures::dbtBytes({"from DOS"}));
    fixtures::writeFile(file("CUSTOMERS.NTX"), "stale index");
    WorkArea area;
    area.DBUSEAREA("customers.dbf");
    EXPECT_EQ(area.path(), file("CUSTOMERS.DBF"));
    EXPECT_EQ(area.alias(), "CUSTOMERS");
    EXPECT_EQ(area.getText("MEMO"), "from DOS");
    area.DBCREATEINDEX("customers.ntx", "Name");  // replaces the DOS index, no second file
    area.DBSETINDEX("customers");
    area.DBCLOSEAREA();
    EXPECT_NE(readFile(file("CUSTOMERS.NTX")), "stale index");
    for (const char* made : {"customers.dbf", "customers.dbt", "customers.ntx"}) {
        EXPECT_FALSE(exists(made)) << made;
    }
    // A mixed-case table pairs with its memo file in any case too.
    std::filesystem::rename(file("CUSTOMERS.DBF"), file("Customers.dbf"));
    area.DBUSEAREA("Customers");
    EXPECT_EQ(area.getText("MEMO"), "from DOS");
}

TEST_F(LegacyTables, TwoNamesDifferingOnlyInCaseAreNeverGuessed) {
    DbfBuilder().field("NAME", 'C', 10).record({"one"}).write(file("Customers.dbf"));
    DbfBuilder().field("NAME", 'C', 10).record({"two"}).write(file("CUSTOMERS.DBF"));
    const std::string first = readFile(file("Customers.dbf"));
    WorkArea area;
    const table::TableError error = fixtures::tableErrorOf([&] { area.DBUSEAREA("customers"); });
    EXPECT_EQ(error.code(), ErrorCode::Open);
    EXPECT_NE(error.message().find(file("CUSTOMERS.DBF") + " and " + file("Customers.dbf")),
              std::string::npos)
        << error.message();
    EXPECT_FALSE(area.isOpen());
    EXPECT_EQ(fixtures::tableErrorOf([] { table::createDefaultTables(); }).code(), ErrorCode::Open);
    EXPECT_FALSE(exists("customers.dbf"));
    EXPECT_EQ(readFile(file("Customers.dbf")), first);

    // The name as written wins over its case variants.
    DbfBuilder().field("NAME", 'C', 10).record({"three"}).write(file("customers.dbf"));
    area.DBUSEAREA("customers");
    EXPECT_EQ(area.getText("NAME"), padded("three", 10));
    area.DBCLOSEAREA();

    // Two memo files for one table.
    DbfBuilder().field("NOTE", 'M', 10).write(file("Notes.dbf"));
    fixtures::writeFile(file("NOTES.DBT"), fixtures::dbtBytes({}));
    fixtures::writeFile(file("notes.DBT"), fixtures::dbtBytes({}));
    const table::TableError memoError = fixtures::tableErrorOf([&] { area.DBUSEAREA("Notes"); });
    EXPECT_EQ(memoError.code(), ErrorCode::Open);
    EXPECT_NE(memoError.message().find("NOTES.DBT and "), std::string::npos) << memoError.message();
}

TEST_F(LegacyTables, DefaultTablesAreMadeOnlyWhenMissingInEveryCase) {
    DbfBuilder().field("NAME", 'C', 10).record({"KEEP"}).write(file("CUSTOMERS.DBF"));
    DbfBuilder().field("CUSTPATH", 'C', 10).write(file("Company.DBF"));
    EXPECT_EQ(table::createDefaultTables(),
              (std::vector<std::string>{"appt.dbf", "note_struc.dbf"}));
    EXPECT_FALSE(exists("customers.dbf"));
    EXPECT_FALSE(exists("company.dbf"));
    EXPECT_TRUE(exists("appt.dbf"));
}

TEST_F(LegacyTables, TablesOfOtherDialectsAreNamedAndNeverCalledDamaged) {
    const struct {
        uint8_t version;
        const char* what;
    } kCases[] = {
        {0xF5, "a FoxPro table (version byte 0xF5)"},
        {0x30, "a Visual FoxPro table (version byte 0x30)"},
        {0x31, "a Visual FoxPro table"},
        {0x32, "a Visual FoxPro table"},
        {0x02, "a FoxBASE table"},
        {0xFB, "a FoxBASE table"},
        {0x43, "a dBase IV SQL table"},
        {0x63, "a dBase IV SQL table"},
        {0x7B, "a dBase IV SQL table"},
        {0x8E, "a dBase IV SQL table"},
        {0xCB, "a dBase IV SQL table (version byte 0xCB)"},
        {0x04, "a dBase 7 table"},
        {0x8C, "a dBase 7 table"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string bytes =
            DbfBuilder().version(c.version).field("NAME", 'C', 10).record({"Ann"}).bytes();
        fixtures::writeFile(file("customers.dbf"), bytes);
        const table::TableError error =
            fixtures::tableErrorOf([&] { Dbf::open(file("customers.dbf")); });
        EXPECT_EQ(error.code(), ErrorCode::Open);
        EXPECT_NE(error.message().find(std::string("customers.dbf is ") + c.what),
                  std::string::npos)
            << error.message();
        EXPECT_NE(error.message().find("not a damaged one; save it as dBase III or IV"),
                  std::string::npos)
            << error.message();
        EXPECT_EQ(error.message().find("Corruption"), std::string::npos) << error.message();
        EXPECT_EQ(readFile(file("customers.dbf")), bytes);
    }
    // A byte no dialect uses is damage.
    DbfBuilder().version(0x47).field("NAME", 'C', 10).write(file("customers.dbf"));
    const table::TableError error = fixtures::tableErrorOf([&] { Dbf::open(file("customers.dbf")); });
    EXPECT_EQ(error.code(), ErrorCode::Corrupt);
    EXPECT_NE(error.message().find("unknown version byte 0x47"), std::string::npos)
        << error.message();
}

// A dBase IV table (0x8B) with its memo file in 64-, 512- and 1024-byte
// blocks: every memo read by its length (one fills its block to the last
// byte, with no end mark after it), the F field read as a number, a new memo
// appended in the same layout, and a copied structure made alike.
TEST_F(LegacyTables, DBase4TablesReadAndWriteInTheirOwnLayout) {
    for (const uint16_t blockSize : {64, 512, 1024}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const std::vector<std::string> memos = {
            "short",
            std::string(blockSize - 8, 'x'),
            "Line one\r\nline two " + std::string(2 * blockSize, 'y'),
        };
        std::vector<uint32_t> blocks;
        const std::string dbtBefore = fixtures::dBase4DbtBytes(memos, blockSize, &blocks);
        fixtures::writeFile(file("iv.dbt"), dbtBefore);
        DbfBuilder()
            .version(0x8B)
            .field("NAME", 'C', 10)
            .field("PRICE", 'F', 8, 2)
            .field("NOTE", 'M', 10)
            .record({"Ann", "    1.50", fixtures::memoPointer(blocks[0])})
            .record({"Bob", "", fixtures::memoPointer(blocks[1])})
            .record({"Cy", "   -2.25", fixtures::memoPointer(blocks[2])})
            .write(file("iv.dbf"));
        fixtures::saveSeed("table", "dBase IV memos in blocks of " + std::to_string(blockSize),
                           readFile(file("iv.dbf")), dbtBefore);

        auto dbf = Dbf::open(file("iv.dbf"));
        EXPECT_EQ(dbf->version(), 0x8B);
        ASSERT_NE(dbf->memoFile(), nullptr);
        EXPECT_EQ(dbf->memoFile()->format(), (table::MemoFormat{true, blockSize}));
        EXPECT_TRUE(dbf->tolerated().empty()) << dbf->tolerated()[0];
        std::string record;
        for (uint32_t r = 1; r <= 3; ++r) {
            dbf->readRecord(r, record);
            EXPECT_EQ(dbf->fieldText(record, 2), memos[r - 1]) << "record " << r;
        }
        EXPECT_EQ(dbf->fieldValue(record, 1), table::Value(-2.25));

        dbf->readRecord(2, record);
        dbf->setFieldValue(record, 2, std::string("changed"));
        dbf->writeRecord(2, record);
        dbf.reset();
        const std::string dbt = readFile(file("iv.dbt"));
        const uint32_t added = fixtures::u32At(dbtBefore, 0);
        EXPECT_EQ(fixtures::u32At(dbt, 0), added + 1);
        EXPECT_EQ(dbt.substr(4, dbtBefore.size() - 4), dbtBefore.substr(4)) << "old memos moved";
        std::string expected = std::string("\xFF\xFF\x08\x00\x0F\x00\x00\x00", 8) + "changed\x1A\x1A";
        expected.resize(blockSize, '\0');
        EXPECT_EQ(dbt.substr(dbtBefore.size()), expected);
        EXPECT_EQ(fieldBytes(file("iv.dbf"), 2, 19, 10), fixtures::memoPointer(added));

        dbf = Dbf::open(file("iv.dbf"));
        dbf->readRecord(2, record);
        EXPECT_EQ(dbf->fieldText(record, 2), "changed");
        dbf->copyStructure(file("copy.dbf"));
        dbf.reset();
        EXPECT_EQ(static_cast<uint8_t>(readFile(file("copy.dbf"))[0]), 0x8B);
        const std::string copyDbt = readFile(file("copy.dbt"));
        EXPECT_EQ(copyDbt.size(), std::max<std::size_t>(512, blockSize));
        EXPECT_EQ(fixtures::u32At(copyDbt, 0), blockSize < 512 ? 512u / blockSize : 1u);
        EXPECT_EQ(fixtures::u16At(copyDbt, 20), blockSize);
        EXPECT_EQ(copyDbt.substr(8, 5), std::string("copy\0", 5));
        auto copy = Dbf::open(file("copy.dbf"));
        EXPECT_EQ(copy->memoFile()->format(), (table::MemoFormat{true, blockSize}));
        copy.reset();
        for (const char* made : {"copy.dbf", "copy.dbt"}) std::filesystem::remove(file(made));
    }
}

// Memos of the dBase IV layout behind a dBase III table (0x83): read by their
// length, not as text beginning "ÿÿ" that runs on into the next memo; a new
// memo still goes in the table's own dBase III layout. A length the file
// cannot hold is damage.
TEST_F(LegacyTables, DBase4MemoBlocksBehindADBase3TableAreReadByTheirLength) {
    std::vector<uint32_t> blocks;
    const std::vector<std::string> memos = {std::string(504, 'a'), "next"};  // the first fills its block
    std::string dbt = fixtures::dBase4DbtBytes(memos, 512, &blocks);
    dbt[16] = 0x03;
    fixtures::writeFile(file("iii.dbt"), dbt);
    DbfBuilder()
        .field("NOTE", 'M', 10)
        .record({fixtures::memoPointer(blocks[0])})
        .record({fixtures::memoPointer(blocks[1])})
        .write(file("iii.dbf"));
    fixtures::saveSeed("table", "dBase IV memo blocks in a dBase III memo file",
                       readFile(file("iii.dbf")), dbt);
    WorkArea area;
    area.DBUSEAREA("iii");
    EXPECT_EQ(area.getText("NOTE"), memos[0]);
    area.DBGOTO(2);
    EXPECT_EQ(area.getText("NOTE"), "next");
    area.put("NOTE", std::string("new"));
    area.DBCLOSEAREA();
    EXPECT_EQ(readFile(file("iii.dbt")).substr(dbt.size(), 5), "new\x1A\x1A");

    const struct {
        const char* what;
        uint32_t length;
    } kDamaged[] = {{"a length shorter than the block header", 4},
                    {"a length past the end of the file", 2000}};
    for (const auto& c : kDamaged) {
        SCOPED_TRACE(c.what);
        std::string damaged = dbt;
        for (int i = 0; i < 4; ++i) {
            damaged[512 + 4 + i] = static_cast<char>((c.length >> (8 * i)) & 0xFF);
        }
        fixtures::writeFile(file("iii.dbt"), damaged);
        fixtures::saveSeed("table", std::string("dBase IV memo with ") + c.what,
                           readFile(file("iii.dbf")), damaged);
        area.DBUSEAREA("iii");
        const table::TableError error = fixtures::tableErrorOf([&] { area.getText("NOTE"); });
        EXPECT_EQ(error.code(), ErrorCode::Corrupt);
        EXPECT_NE(error.message().find("memo at block 1"), std::string::npos) << error.message();
        area.DBCLOSEAREA();
        EXPECT_EQ(readFile(file("iii.dbt")), damaged);
    }
}

// A header that counts more records than the file holds (a table cut short
// by a crash of the program writing it): the whole records there are the
// table, nothing is written by the open, and the first change stores their
// count.
TEST_F(LegacyTables, ATableCutShortOpensWithItsWholeRecordsAndStoresTheirCount) {
    const std::string good =
        DbfBuilder().field("NAME", 'C', 5).record({"ANN"}).record({"BOB"}).record({"CY"}).bytes();
    const std::size_t header = 65, length = 6;
    std::string huge = good;
    huge.replace(4, 4, "\xFF\xFF\xFF\xFF");
    const struct {
        const char* what;
        std::string bytes;
        uint32_t claimed, found;
        const char* note;
    } kCases[] = {
        {"the last record gone", good.substr(0, header + 2 * length), 3, 2,
         "the header counts 3 records, but the file holds 2"},
        {"the last record half gone", good.substr(0, header + 2 * length + 4), 3, 2,
         "the header counts 3 records, but the file holds 2 and 4 bytes of a record cut short"},
        {"every record gone", good.substr(0, header), 3, 0,
         "the header counts 3 records, but the file holds 0"},
        {"a count no file could hold", huge, 0xFFFFFFFF, 3,
         "the header counts 4294967295 records, but the file holds 3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fixtures::saveSeed("table", std::string("cut short: ") + c.what, c.bytes);
        for (const bool byAppend : {false, true}) {
            fixtures::writeFile(file("short.dbf"), c.bytes);
            auto dbf = Dbf::open(file("short.dbf"));
            EXPECT_EQ(dbf->recordCount(), c.found);
            EXPECT_EQ(dbf->claimedRecordCount(), c.claimed);
            ASSERT_FALSE(dbf->tolerated().empty());
            EXPECT_NE(dbf->tolerated()[0].find(c.note), std::string::npos) << dbf->tolerated()[0];
            std::string record;
            for (uint32_t r = 1; r <= c.found; ++r) {
                dbf->readRecord(r, record);
                EXPECT_EQ(record, good.substr(header + (r - 1) * length, length));
            }
            EXPECT_EQ(readFile(file("short.dbf")), c.bytes) << "the open wrote";
            uint32_t expected = c.found;
            if (byAppend) {
                dbf->append(std::string(" DAN  ", length));
                ++expected;
            } else if (c.found > 0) {
                dbf->writeRecord(1, " AL   ");
            } else {
                continue;
            }
            EXPECT_EQ(dbf->claimedRecordCount(), expected) << "the header holds it now";
            dbf.reset();
            const std::string after = readFile(file("short.dbf"));
            EXPECT_EQ(fixtures::u32At(after, 4), expected);
            if (byAppend) {
                // The bytes of a record cut short go; the new record ends the file.
                EXPECT_EQ(after.size(), header + expected * length + 1);
                EXPECT_EQ(after.substr(header + c.found * length), " DAN  \x1A");
            }
            auto reopened = Dbf::open(file("short.dbf"));
            EXPECT_EQ(reopened->recordCount(), expected);
            EXPECT_EQ(reopened->claimedRecordCount(), expected);
        }
    }
}

// Soft line breaks (0x8D 0x0A), which DOS memo editors put where they wrapped
// a line, read as nothing: the text flows on. In UTF-8 text the same bytes
// end a letter (č is C4 8D) before a line feed, and in a Windows code page
// where 0x8D is a letter no DOS editor put them; there they stay.
TEST_F(LegacyTables, SoftLineBreaksOfDosMemosReadAsNothing) {
    const struct {
        uint8_t mark;
        std::string stored;
        std::string shown;
    } kCases[] = {
        {0x02, "Needs a new fil\x8D\nter.\r\nCall first.", "Needs a new filter.\r\nCall first."},
        {0x01, "wrapped \x8D\nhere", "wrapped here"},
        {0x64, "Z\x8D\nn", "Zn"},                           // 852: 0x8D alone is Ź
        {0x64, "\x8D" "ab", "Źab"},
        {0x03, "Gr\xFC\xDF\x8D\ne", "Grüße"},                // 1252: 0x8D is no character
        {0x00, "Gr\xFC\xDF\x8D\ne", "Grüße"},                // 1252 in a table marked 0
        {0x00, "\xC4\x8D\nx", "č\nx"},                       // UTF-8: the letter č, a line feed
        {0xC9, "\x8D\nx", "Ќ\nx"},                           // 1251: Ќ, a line feed
        {0x02, "\x8D\r\n\x8D\x8D\n", "ì\r\nì"},              // ì ends a line; then ì, a soft break
    };
    WorkArea area;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.stored) + " marked " + std::to_string(c.mark));
        DbfBuilder().codePage(c.mark).field("NOTE", 'M', 10).record({fixtures::memoPointer(1)})
            .write(file("soft.dbf"));
        fixtures::writeFile(file("soft.dbt"), fixtures::dbtBytes({c.stored}));
        area.DBUSEAREA("soft");
        EXPECT_EQ(area.getText("NOTE"), c.shown);
        area.DBCLOSEAREA();
        EXPECT_EQ(readFile(file("soft.dbt")), fixtures::dbtBytes({c.stored}));
    }
    // A changed note is written as the plain text it reads as.
    DbfBuilder().codePage(0x02).field("NOTE", 'M', 10).record({fixtures::memoPointer(1)})
        .write(file("soft.dbf"));
    fixtures::writeFile(file("soft.dbt"), fixtures::dbtBytes({"one long li\x8D\nne\r\nnext"}));
    area.DBUSEAREA("soft");
    area.put("NOTE", area.getText("NOTE") + " line");
    area.DBCLOSEAREA();
    EXPECT_EQ(readFile(file("soft.dbt")).substr(1024, 26), "one long line\r\nnext line\x1A\x1A");
}

// A code-page mark no code page has (0x69, Mazovia): text reads as 1252 (or
// UTF-8), only ASCII is written, until the user agrees to have text stored
// as 1252; the agreement lasts as long as the table stays open.
TEST_F(LegacyTables, AnUnknownCodePageTakesOnlyAsciiUntilAgreedToBe1252) {
    DbfBuilder().codePage(0x69).field("NAME", 'C', 10).field("NOTE", 'M', 10)
        .record({"Zo\xEB"}).write(file("maz.dbf"));
    fixtures::writeFile(file("maz.dbt"), fixtures::dbtBytes({}));
    WorkArea area;
    area.DBUSEAREA("maz");
    EXPECT_FALSE(area.codePage()->isKnown());
    EXPECT_EQ(area.getText("NAME"), padded("Zoë", 11));
    EXPECT_EQ(area.unfitCharacter("NAME", "Zoë"), "ë");
    EXPECT_EQ(area.unfitCharacter("NOTE", "Grüße"), "ü");
    EXPECT_EQ(fixtures::tableErrorOf([&] { area.put("NAME", std::string("Zoë")); }).code(),
              ErrorCode::BadArgument);

    area.writeTextAs1252();
    EXPECT_EQ(area.codePage()->mark(), 0x69);
    EXPECT_EQ(area.codePage()->description(), "code page 1252 (for mark 0x69)");
    EXPECT_EQ(area.unfitCharacter("NAME", "Zoë"), "");
    EXPECT_EQ(area.unfitCharacter("NAME", "łza"), "ł");
    area.put("NAME", std::string("Chloë"));
    area.put("NOTE", std::string("Grüße"));
    EXPECT_EQ(area.getText("NAME"), padded("Chloë", 11));
    area.DBCLOSEAREA();
    const std::string table = readFile(file("maz.dbf"));
    EXPECT_EQ(fieldBytes(file("maz.dbf"), 1, 1, 10), padded("Chlo\xEB", 10));
    EXPECT_EQ(static_cast<uint8_t>(table[29]), 0x69);
    EXPECT_NE(readFile(file("maz.dbt")).find("Gr\xFC\xDF" "e\x1A\x1A"), std::string::npos);

    area.DBUSEAREA("maz");
    EXPECT_EQ(area.unfitCharacter("NAME", "Zoë"), "ë");
}

}  // namespace
