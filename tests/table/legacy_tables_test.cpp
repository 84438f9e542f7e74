// Tables as other DBF programs leave them: code pages marked in byte 29 (or
// not), NUL padding, upper-case file names from DOS, 254-byte keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "system/data_dir.h"
#include "table/code_page.h"
#include "table/dbf.h"
#include "table/default_tables.h"
#include "table/table_error.h"
#include "table/work_area.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/fixtures/table_error_of.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::DbfBuilder;
using fixtures::readFile;
using table::ErrorCode;
using table::WorkArea;

std::string padded(const std::string& s, std::size_t width) {
    std::string out = s;
    out.resize(width, ' ');
    return out;
}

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

class LegacyTables : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = sys::dataDirectory();
        sys::setDefault(m_dir.path().string());
    }
    void TearDown() override { sys::setDefault(m_saved); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(m_dir.path() / name);
    }

    fixtures::TempDir m_dir;
    std::string m_saved;
};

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

}  // namespace
