// The program started on customer tables other programs wrote: each variant
// is made by an independent writer (python3-dbf, Perl XBase) or byte by byte,
// shown right on the list and the card, and saved with one other field
// changed; every other byte of the files stays, and the other programs'
// readers read the table as before apart from that field.

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "table/default_tables.h"
#include "tests/app/app_fixture.h"
#include "tests/app/drive_fixture.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

namespace fs = std::filesystem;
using fixtures::readFile;

// The customer fields in table order: the thirteen card fields and MEMO.
const char* const kFields[] = {"NAME",   "STREET", "CITY",   "PROVINCE", "POSTALCODE",
                               "PHONE1", "PHONE2", "EMAIL",  "MEMO",     "M_NAME",
                               "M_STREET", "M_CITY", "M_PROVINCE", "M_POSTAL"};
const int kWidths[] = {60, 60, 40, 30, 12, 30, 30, 80, 10, 60, 60, 40, 30, 12};
constexpr std::size_t kMemoField = 8;

// Each row holds the fields above, as the program should show them.
using Row = std::vector<std::string>;

// Letters every code page tried here holds (437, 850, 1252).
std::vector<Row> accentedCustomers() {
    return {
        {"Müller Bäckerei", "Hauptstraße 5", "Köln", "NRW", "50667", "555 0100", "555 0101",
         "info@mueller.example", "Kunde seit 1994: Brötchen", "Frau Müller", "Postfach 12",
         "Köln", "NRW", "50668"},
        {"Café Zoë", "Rue Étienne 3", "Montréal", "Québec", "H2X", "555 0200", "", "",
         "", "", "", "", "", ""},
        {"Åkesson & Señor", "Storgatan 1", "Malmö", "Skåne", "211", "555 0300", "", "", "",
         "", "", "", "", ""},
    };
}

// The box of the card that shows field `i` (MEMO has none).
std::string boxOf(std::size_t i) {
    std::string box = kFields[i];
    std::transform(box.begin(), box.end(), box.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return box;
}

std::string rowsJson(const std::vector<Row>& rows) {
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += r ? ",[" : "[";
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            out += (i ? "," : "") + interop::jsonString(rows[r][i]);
        }
        out += "]";
    }
    return out + "]";
}

constexpr const char* kPythonWrite = R"PY(
import sys, json, dbf
path, structure, codepage, rows_path = sys.argv[1:5]
rows = json.load(open(rows_path, encoding='utf-8'))
table = dbf.Table(path, structure, dbf_type='db3', codepage=codepage)
table.open(dbf.READ_WRITE)
for row in rows:
    table.append(tuple(row))
table.close()
)PY";

constexpr const char* kPerlWrite = R"PL(
use strict;
use XBase;
use JSON::PP;
use Encode;
my ($path, $mark, $encoding, $rows_path) = @ARGV;
open(my $in, '<:raw', $rows_path) or die $!;
my $rows = JSON::PP->new->utf8->decode(do { local $/; <$in> });
my @names = qw(NAME STREET CITY PROVINCE POSTALCODE PHONE1 PHONE2 EMAIL MEMO
               M_NAME M_STREET M_CITY M_PROVINCE M_POSTAL);
my $table = XBase->create(name => $path, field_names => \@names,
    field_types => [map { $_ eq 'MEMO' ? 'M' : 'C' } @names],
    field_lengths => [60, 60, 40, 30, 12, 30, 30, 80, 10, 60, 60, 40, 30, 12],
    field_decimals => [map { 0 } @names], codepage => $mark) or die XBase->errstr;
my $n = 0;
for my $row (@$rows) {
    my @bytes = map { Encode::encode($encoding, "$_", Encode::FB_CROAK | Encode::LEAVE_SRC) } @$row;
    $table->set_record($n++, @bytes) or die $table->errstr;
}
$table->close;
)PL";

// One line per field: record number, field name, the value as the reader gives it.
constexpr const char* kPythonRead = R"PY(
import sys, json, dbfread
path, encoding = sys.argv[1:3]
table = dbfread.DBF(path, encoding=encoding, char_decode_errors='strict')
for number, record in enumerate(table, 1):
    for name, value in record.items():
        print('%d\t%s\t%s' % (number, name, json.dumps(value)))
)PY";

constexpr const char* kPerlRead = R"PL(
use strict;
use XBase;
my $table = XBase->new($ARGV[0]) or die XBase->errstr;
my @names = $table->field_names;
for my $i (0 .. $table->last_record) {
    my (undef, @values) = $table->get_record($i);
    print $i + 1, "\t$names[$_]\t", unpack('H*', $values[$_] // ''), "\n" for 0 .. $#names;
}
)PL";

enum class Writer { Python, Perl, Bytes };

struct Variant {
    const char* name;
    Writer writer;
    // python3-dbf's codepage name, or Perl's byte-29 mark and Encode name.
    const char* codePage;
    int perlMark;
    // How the readers decode the table.
    const char* readerEncoding;
    std::string tableFile;  // as it lies in the folder
    std::string memoFile;
    int nameWidth;
    std::vector<Row> rows;
    std::string notesFile;  // made by the save of record 1
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

std::string wideName() {
    std::string name = "Müller Bäckerei";
    while (name.size() < 254) name += " Filiale";
    name.resize(254);
    return name;
}

std::vector<Variant> variants() {
    std::vector<Row> wide = accentedCustomers();
    wide[0][0] = wideName();
    return {
        {"Cp437", Writer::Python, "cp437", 0, "cp437", "customers.dbf", "customers.dbt", 60,
         accentedCustomers(), "Müll555 0100_notes.dbf"},
        {"Cp850", Writer::Perl, "cp850", 0x02, "cp850", "customers.dbf", "customers.dbt", 60,
         accentedCustomers(), "Müll555 0100_notes.dbf"},
        {"Cp1252", Writer::Python, "cp1252", 0, "cp1252", "customers.dbf", "customers.dbt", 60,
         accentedCustomers(), "Müll555 0100_notes.dbf"},
        // Written in 1252 by a program that leaves byte 29 at 0: its notes
        // files were named from four stored bytes, "Müll".
        {"Unmarked1252", Writer::Perl, "cp1252", 0, "cp1252", "customers.dbf", "customers.dbt",
         60, accentedCustomers(), "Müll555 0100_notes.dbf"},
        // A DOS copy: every name in upper case.
        {"UpperCaseNames", Writer::Perl, "utf-8", 0, "utf-8", "CUSTOMERS.DBF", "CUSTOMERS.DBT", 60,
         accentedCustomers(), "Mül555 0100_notes.dbf"},
        {"Name254", Writer::Python, "utf8", 0, "utf-8", "customers.dbf", "customers.dbt", 254,
         wide, "Mül555 0100_notes.dbf"},
        {"NulPadding", Writer::Bytes, nullptr, 0, "utf-8", "customers.dbf", "customers.dbt", 60,
         accentedCustomers(), "Mül555 0100_notes.dbf"},
    };
}

std::string pythonStructure(int nameWidth) {
    std::string out;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        if (i) out += "; ";
        out += kFields[i];
        out += i == kMemoField ? std::string(" M")
                               : " C(" + std::to_string(i == 0 ? nameWidth : kWidths[i]) + ")";
    }
    return out;
}

// A customer table written byte by byte: `rows` hold the stored bytes of each
// field, padded to the width with `pad`; the memo file lies beside it.
void writeByBytes(const std::string& path, uint8_t codePageMark, const std::vector<Row>& rows,
                  char pad = ' ') {
    fixtures::DbfBuilder builder;
    builder.codePage(codePageMark);
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        builder.field(kFields[i], i == kMemoField ? 'M' : 'C', static_cast<uint8_t>(kWidths[i]));
    }
    std::vector<std::string> memos;
    for (const Row& row : rows) {
        if (!row[kMemoField].empty()) memos.push_back(row[kMemoField]);
    }
    std::vector<uint32_t> blocks;
    fixtures::writeFile(path.substr(0, path.size() - 4) + ".dbt",
                        fixtures::dbtBytes(memos, &blocks));
    std::size_t nextMemo = 0;
    for (const Row& row : rows) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i == kMemoField) {
                values.push_back(row[i].empty() ? std::string()
                                                : fixtures::memoPointer(blocks[nextMemo++]));
            } else {
                std::string value = row[i];
                value.resize(static_cast<std::size_t>(kWidths[i]), pad);
                values.push_back(value);
            }
        }
        builder.record(values);
    }
    builder.write(path);
}

// A row of stored bytes with only the name and first phone filled.
Row customer(const std::string& name, const std::string& phone1 = "") {
    Row row(std::size(kFields));
    row[0] = name;
    row[5] = phone1;
    return row;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "record<TAB>FIELD" of every line that differs between two reader dumps.
std::vector<std::string> changedFields(const std::string& before, const std::string& after) {
    const std::vector<std::string> a = linesOf(before), b = linesOf(after);
    std::vector<std::string> changed;
    if (a.size() != b.size()) return {"line count " + std::to_string(a.size()) + " -> " +
                                      std::to_string(b.size())};
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) changed.push_back(a[i].substr(0, a[i].find('\t', a[i].find('\t') + 1)));
    }
    return changed;
}

// Offset and width of a field in a table file's records.
std::pair<std::size_t, std::size_t> fieldRange(const std::string& bytes, const std::string& name) {
    std::size_t offset = 1;
    for (std::size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\x0D'; at += 32) {
        const std::string fieldName = bytes.substr(at, bytes.find('\0', at) - at);
        const auto width = static_cast<unsigned char>(bytes[at + 16]);
        if (fieldName == name) return {offset, width};
        offset += width;
    }
    return {0, 0};
}

// Asked once: each question starts an interpreter.
const std::optional<std::string>& pythonWithDbf() {
    static const std::optional<std::string> python = interop::pythonWith({"dbf"});
    return python;
}
const std::optional<std::string>& pythonWithDbfread() {
    static const std::optional<std::string> python = interop::pythonWith({"dbfread"});
    return python;
}
bool perlWithXBase() {
    static const bool perl = interop::perlHasXBase();
    return perl;
}

gui::Browse* customerList() {
    return qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
}

class LegacyTable : public apptest::AppTest, public ::testing::WithParamInterface<Variant> {
protected:
    // Writes the variant's table; false when its writer is not installed.
    bool writeTable(std::string* why) {
        const Variant& v = GetParam();
        interop::writeFile(file("rows.json"), rowsJson(v.rows));
        tooltest::ProcessResult result;
        switch (v.writer) {
            case Writer::Python: {
                const auto& python = pythonWithDbf();
                if (!python) {
                    *why = "python3-dbf is not installed";
                    return false;
                }
                interop::writeFile(file("write.py"), kPythonWrite);
                result = tooltest::runProcess({*python, file("write.py"), file("customers.dbf"),
                                               pythonStructure(v.nameWidth), v.codePage,
                                               file("rows.json")});
                break;
            }
            case Writer::Perl:
                if (!perlWithXBase()) {
                    *why = "Perl XBase (libdbd-xbase-perl) is not installed";
                    return false;
                }
                interop::writeFile(file("write.pl"), kPerlWrite);
                result = tooltest::runProcess({"perl", file("write.pl"), file("customers.dbf"),
                                               std::to_string(v.perlMark), v.codePage,
                                               file("rows.json")});
                break;
            case Writer::Bytes:  // UTF-8, every field padded with NULs
                writeByBytes(file("customers.dbf"), 0x00, v.rows, '\0');
                result.exitCode = 0;
                break;
        }
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        fs::remove(file("rows.json"));
        if (v.tableFile != "customers.dbf") {
            fs::rename(file("customers.dbf"), file(v.tableFile));
            fs::rename(file("customers.dbt"), file(v.memoFile));
        }
        return true;
    }

    // Every field of every record, as the other programs' readers see it
    // (readers that are not installed add nothing).
    std::string readersSee() {
        const Variant& v = GetParam();
        std::string seen;
        if (const auto& python = pythonWithDbfread()) {
            interop::writeFile(file("read.py"), kPythonRead);
            auto result = tooltest::runProcess(
                {*python, file("read.py"), file(v.tableFile), v.readerEncoding});
            EXPECT_EQ(result.exitCode, 0) << result.err;
            seen += result.out;
        }
        if (perlWithXBase()) {
            interop::writeFile(file("read.pl"), kPerlRead);
            auto result = tooltest::runProcess({"perl", file("read.pl"), file(v.tableFile)});
            EXPECT_EQ(result.exitCode, 0) << result.err;
            seen += result.out;
        }
        return seen;
    }
};

TEST_P(LegacyTable, StartsShowsTheTextAndSavesOnlyTheChangedField) {
    const Variant& v = GetParam();
    std::string why;
    if (!writeTable(&why)) GTEST_SKIP() << why;
    const std::string tableBefore = readFile(file(v.tableFile));
    const std::string memoBefore = readFile(file(v.memoFile));
    const std::string readersBefore = readersSee();

    startMain();
    ASSERT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    // The list starts on record 1.
    gui::Browse* list = customerList();
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->rowCount(), 1);
    EXPECT_EQ(list->view()->item(0, 0)->text().toStdString(), v.rows[0][0]);
    EXPECT_EQ(list->view()->item(0, 2)->text().toStdString(), v.rows[0][2]);
    if (v.tableFile != "customers.dbf") {
        // Found in upper case: no second, empty table beside it.
        EXPECT_FALSE(exists("customers.dbf"));
        EXPECT_FALSE(exists("customers.dbt"));
    }

    for (uint32_t recno = 1; recno <= v.rows.size(); ++recno) {
        SCOPED_TRACE("record " + std::to_string(recno));
        app::area().DBGOTO(recno);
        click("GOTHERE");
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            if (i == kMemoField) continue;
            EXPECT_EQ(card(boxOf(i).c_str()), v.rows[recno - 1][i]) << kFields[i];
        }
    }

    // Save record 1 with only its second phone changed.
    app::area().DBGOTO(1);
    click("GOTHERE");
    type("phone2", "555 9999");
    click("EDITCLIENT");
    EXPECT_EQ(alerts.back(), "Client Added!");
    EXPECT_TRUE(exists(v.notesFile)) << v.notesFile;
    app::closeAllTables();

    // Byte for byte: the header's update date and record 1's PHONE2 alone changed.
    const std::string tableAfter = readFile(file(v.tableFile));
    ASSERT_EQ(tableAfter.size(), tableBefore.size());
    const auto [offset, width] = fieldRange(tableBefore, "PHONE2");
    const std::size_t phone2 = fixtures::u16At(tableBefore, 8) + offset;
    EXPECT_EQ(tableAfter.substr(phone2, width), std::string("555 9999").append(width - 8, ' '));
    std::string expected = tableBefore;
    expected.replace(1, 3, tableAfter.substr(1, 3));
    expected.replace(phone2, width, tableAfter.substr(phone2, width));
    EXPECT_TRUE(tableAfter == expected) << "bytes besides the date and PHONE2 changed";
    EXPECT_TRUE(readFile(file(v.memoFile)) == memoBefore) << "the memo file changed";

    // Each reader sees the one field change.
    const std::size_t readers = (pythonWithDbfread() ? 1 : 0) + (perlWithXBase() ? 1 : 0);
    EXPECT_EQ(changedFields(readersBefore, readersSee()),
              std::vector<std::string>(readers, "1\tPHONE2"));
}

INSTANTIATE_TEST_SUITE_P(Variants, LegacyTable, ::testing::ValuesIn(variants()),
                         [](const ::testing::TestParamInfo<Variant>& variant) {
                             return std::string(variant.param.name);
                         });

using apptest::AppTest;
using apptest::DriveTest;
using apptest::Rows;

// ---- card fields another program left out or typed otherwise ----

struct FieldRow {
    std::string name;
    char type;
    uint8_t width;
    uint8_t decimals;
};

// The customer table's fields with `field` given another type (0: left out).
std::vector<FieldRow> customerFields(const std::string& field = "", char type = 'C',
                                         uint8_t width = 0, uint8_t decimals = 0) {
    std::vector<FieldRow> fields;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        FieldRow row{kFields[i], i == kMemoField ? 'M' : 'C',
                         static_cast<uint8_t>(kWidths[i]), 0};
        if (row.name == field) {
            if (type == 0) continue;
            row = {field, type, width, decimals};
        }
        fields.push_back(row);
    }
    return fields;
}

// A customer table written byte by byte: each record maps field names to
// stored bytes (blank-padded to the width); a record holding "*" under the
// name "" is marked deleted. MEMO texts go to the memo file.
void writeCustomers(const std::string& path, const std::vector<FieldRow>& fields,
                    const std::vector<std::map<std::string, std::string>>& records) {
    fixtures::DbfBuilder builder;
    for (const FieldRow& f : fields) builder.field(f.name, f.type, f.width, f.decimals);
    std::vector<std::string> memos;
    for (const auto& record : records) {
        if (record.count("MEMO")) memos.push_back(record.at("MEMO"));
    }
    std::vector<uint32_t> blocks;
    fixtures::writeFile(path.substr(0, path.size() - 4) + ".dbt", fixtures::dbtBytes(memos, &blocks));
    std::size_t nextMemo = 0;
    for (const auto& record : records) {
        std::vector<std::string> values;
        for (const FieldRow& f : fields) {
            const auto it = record.find(f.name);
            if (it == record.end()) {
                values.emplace_back();
            } else if (f.type == 'M') {
                values.push_back(fixtures::memoPointer(blocks[nextMemo++]));
            } else {
                values.push_back(it->second);
            }
        }
        builder.record(values, record.count(""));
    }
    builder.write(path);
}

struct FieldCase {
    const char* name;
    const char* field;  // the card field another program changed
    char type;          // 0: left out
    uint8_t width, decimals;
    std::string stored;  // its bytes in the customer's record
    std::string shown;   // what its box shows
    std::string typed;   // typed into the box and saved
    std::string after;   // its bytes after the save
    std::string refusal; // or the alert's first line, nothing saved
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

std::vector<FieldCase> fieldCases() {
    const std::string number = "\"A1B 2C3\" cannot be stored in POSTALCODE: customers.dbf holds "
                               "it as a number (type N, 8 characters, no decimals).";
    // clang-format off
    return {
        {"EmailLeftOut",        "EMAIL",      0,   0, 0, "",         "",         "x@y.example", "",         ""},
        {"PostalCodeNumber",    "POSTALCODE", 'N', 8, 0, "   12345", "12345",    "54321",       "   54321", ""},
        {"PostalCodeNoNumber",  "POSTALCODE", 'N', 8, 0, "   12345", "12345",    "A1B 2C3",     "",         number},
        {"NumberCleared",       "POSTALCODE", 'N', 8, 0, "   12345", "12345",    "",            "        ", ""},
        {"NumberWithDecimals",  "M_POSTAL",   'N', 7, 2, "  12.50",  "12.50",    "3.5",         "   3.50",  ""},
        {"DecimalsRoundedAway", "M_POSTAL",   'N', 7, 2, "  12.50",  "12.50",    "3.125",       "",
         "\"3.125\" cannot be stored in M_POSTAL: customers.dbf holds it as a number (type N, 7 "
         "characters, 2 decimals)."},
        {"NumberTooWide",       "M_POSTAL",   'N', 7, 2, "  12.50",  "12.50",    "123456",      "",
         "\"123456\" cannot be stored in M_POSTAL: customers.dbf holds it as a number (type N, 7 "
         "characters, 2 decimals)."},
        {"DateField",           "M_POSTAL",   'D', 8, 0, "20240315", "20240315", "2024-12-01",  "20241201", ""},
        {"DateRefused",         "M_POSTAL",   'D', 8, 0, "20240315", "20240315", "31.12.2024",  "",
         "\"31.12.2024\" cannot be stored in M_POSTAL: customers.dbf holds it as a date (type D), "
         "typed as YYYYMMDD."},
        {"LogicalField",        "PHONE2",     'L', 1, 0, "T",        "T",        "n",           "F",        ""},
        {"LogicalRefused",      "PHONE2",     'L', 1, 0, "T",        "T",        "maybe",       "",
         "\"maybe\" cannot be stored in PHONE2: customers.dbf holds it as a logical (type L), "
         "typed as T or F."},
    };
    // clang-format on
}

std::string boxFor(const std::string& field) {
    std::string box = field;
    for (char& c : box) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return box == "name" ? "name" : box;
}

class CardFieldTest : public AppTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(CardFieldTest, ShowsStoresOrRefusesAndNeverEndsTheProgram) {
    const FieldCase& c = GetParam();
    std::map<std::string, std::string> ace{{"NAME", "Ace"}, {"PHONE1", "555"}};
    if (c.type != 0) ace[c.field] = c.stored;
    writeCustomers(file("customers.dbf"), customerFields(c.field, c.type, c.width, c.decimals),
                   {ace, {{"NAME", "Bo"}}});
    startMain();
    ASSERT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    const std::string box = boxFor(c.field);
    EXPECT_EQ(gui::GETPROPERTY("Main", box, "enabled"), gui::Value(c.type != 0 ? 1 : 0));

    type("findtext", "Ace");
    click("SEARCHITEM");
    ASSERT_EQ(card("name"), "Ace");
    EXPECT_EQ(card(box.c_str()), c.shown);
    const auto stored = [&] {
        const std::string bytes = readFile(file("customers.dbf"));
        const auto [offset, width] = fieldRange(bytes, c.field);
        return bytes.substr(fixtures::u16At(bytes, 8) + offset, width);
    };
    // Saved as shown: nothing written.
    alerts.clear();
    const std::string before = readFile(file("customers.dbf"));
    click("EDITCLIENT");
    EXPECT_EQ(alerts.back(), "Client Added!");
    EXPECT_TRUE(readFile(file("customers.dbf")) == before) << "an unchanged card was written";

    type(box.c_str(), c.typed);
    type("street", "1 Elm");  // a text field beside it
    alerts.clear();
    click("EDITCLIENT");
    if (!c.refusal.empty()) {
        EXPECT_EQ(alerts, std::vector<std::string>{c.refusal + "\nNothing was saved."});
        EXPECT_TRUE(readFile(file("customers.dbf")) == before) << "a refused save wrote";
    } else {
        EXPECT_EQ(alerts.back(), "Client Added!");
        if (c.type != 0) {
            EXPECT_EQ(stored(), c.after);
        }
        EXPECT_EQ(rowsOf("customers.dbf")[0][1], "1 Elm");
    }

    // A new customer saved as "Add client" leaves it: no blank record left by a fault.
    click("ADDCLIENT");
    alerts.clear();
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_EQ(rowsOf("customers.dbf").back()[0], "new customer");
    for (const char* step : {"NEXTCUSTREC", "PREVCUSTREC", "CHOOSECUSTOMER"}) click(step);
    EXPECT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    EXPECT_TRUE(exitCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Fields, CardFieldTest, ::testing::ValuesIn(fieldCases()),
                         [](const ::testing::TestParamInfo<FieldCase>& c) {
                             return std::string(c.param.name);
                         });

struct NameCase {
    const char* name;
    std::vector<FieldRow> fields;
    std::string message;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NameFieldTest : public AppTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameFieldTest, ATableWithoutItIsReportedNamingTableAndField) {
    const NameCase& c = GetParam();
    writeCustomers(file("customers.dbf"), c.fields, {{{"PHONE1", "555"}}});
    const std::string before = readFile(file("customers.dbf"));
    try {
        app::MAIN();
        ADD_FAILURE() << "the start went on";
    } catch (const std::exception& error) {
        gui::reportError(error);
    }
    EXPECT_FALSE(gui::formExists("Main"));
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find(c.message + file("customers.dbf")), std::string::npos)
        << stopBoxes[0];
    app::closeAllTables();
    EXPECT_TRUE(readFile(file("customers.dbf")) == before);
    EXPECT_FALSE(exists("customers.ntx"));
}

INSTANTIATE_TEST_SUITE_P(
    Name, NameFieldTest,
    ::testing::Values(
        NameCase{"LeftOut", customerFields("NAME", 0),
                 "Error DBF/1101  Variable does not exist (NAME: the customer table needs it "
                 "for its name index): "},
        NameCase{"ANumber", customerFields("NAME", 'N', 10),
                 "Error DBF/1103  Data type error (NAME is of type N, but the customer table "
                 "needs a character field for its name index): "}),
    [](const ::testing::TestParamInfo<NameCase>& c) { return std::string(c.param.name); });

// ---- records another program marked deleted ----

TEST_F(AppTest, RecordsAnotherProgramMarkedDeletedStayHiddenAndAreKept) {
    const std::map<std::string, std::string> marked{{"", "*"}};
    auto with = [](std::map<std::string, std::string> r, const std::map<std::string, std::string>& more) {
        r.insert(more.begin(), more.end());
        return r;
    };
    writeCustomers(file("customers.dbf"), customerFields(),
                   {with({{"NAME", "Zoe"}, {"MEMO", "kept memo"}}, marked),
                    {{"NAME", "Adams"}},
                    with({{"NAME", "Abel"}}, marked),
                    {{"NAME", "Baker"}},
                    {{"NAME", "Cole"}}});
    startMain();
    gui::Browse* list = customerList();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> rows;
    for (int r = 0; r < list->rowCount(); ++r) rows.push_back(list->view()->item(r, 0)->text().toStdString());
    EXPECT_EQ(rows, (std::vector<std::string>{"Adams", "Baker", "Cole"}));

    // Search and both steps pass over them.
    for (const char* name : {"Zo", "Ab"}) {
        alerts.clear();
        type("findtext", name);
        click("SEARCHITEM");
        EXPECT_EQ(alerts, std::vector<std::string>{"Search Failed.  Not Found!"}) << name;
    }
    type("findtext", "");
    click("SEARCHITEM");
    std::vector<std::string> steps{card("name")};
    for (int i = 0; i < 3; ++i) {
        click("NEXTCUSTREC");
        steps.push_back(card("name"));
    }
    for (int i = 0; i < 4; ++i) {
        click("PREVCUSTREC");
        steps.push_back(card("name"));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Adams", "Baker", "Cole", "Adams", "Cole", "Baker",
                                               "Adams", "Cole"}));

    // A packed.dbf that cannot take them (another table of that name) stops
    // the removal; nothing changes.
    fixtures::DbfBuilder().field("OTHER", 'C', 5).write(file("packed.dbf"));
    const std::string customersBefore = readFile(file("customers.dbf"));
    const std::string packedBefore = readFile(file("packed.dbf"));
    type("findtext", "Baker");
    click("SEARCHITEM");
    alerts.clear();
    click("REMOVECLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('\n')),
              "Nothing was removed: records another program marked deleted in customers.dbf are "
              "kept in packed.dbf before they leave it, and packed.dbf cannot take them.");
    EXPECT_TRUE(readFile(file("customers.dbf")) == customersBefore);
    EXPECT_TRUE(readFile(file("packed.dbf")) == packedBefore);
    EXPECT_EQ(card("name"), "Baker");
    fs::remove(file("packed.dbf"));

    // Removing a customer packs the table: what the other program only marked
    // goes to packed.dbf, with its memo, and the user is told.
    alerts.clear();
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!\n2 records another program had "
                                               "marked deleted were moved from customers.dbf to "
                                               "packed.dbf."});
    EXPECT_EQ(rowsOf("customers.dbf").size(), 2u);
    const Rows kept = rowsOf("packed.dbf");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0][0], "Zoe");
    EXPECT_EQ(kept[0][kMemoField], "kept memo");
    EXPECT_EQ(kept[1][0], "Abel");
    // The next removal has nothing more to keep.
    type("findtext", "Cole");
    click("SEARCHITEM");
    alerts.clear();
    click("REMOVECLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Removed!"});
    EXPECT_EQ(rowsOf("packed.dbf"), kept);
    EXPECT_EQ(rowsOf("customers.dbf").size(), 1u);
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(AppTest, AppointmentsAnotherProgramMarkedDeletedAreKeptByRemoveAppt) {
    std::vector<uint32_t> blocks;
    fixtures::writeFile(file("appt.dbt"), fixtures::dbtBytes({"first", "gone", "third"}, &blocks));
    fixtures::DbfBuilder()
        .field("APTDATE", 'D', 8)
        .field("APTTIME", 'C', 30)
        .field("APTNOTE", 'M', 10)
        .record({"20260301", "9:00", fixtures::memoPointer(blocks[0])})
        .record({"20260302", "10:00", fixtures::memoPointer(blocks[1])}, true)
        .record({"20260303", "11:00", fixtures::memoPointer(blocks[2])})
        .write(file("appt.dbf"));
    makeCustomers({{"Ace", ""}});
    startMain();
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    // Previous from the first goes to the end position, then to the last; the
    // marked one in between is passed over.
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i) {
        press("apptscr", "Button_5");
        shown.push_back(text("apptscr", "apptnote"));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"", "third", "first", ""}));
    press("apptscr", "Button_5");
    ASSERT_EQ(text("apptscr", "apptnote"), "third");
    alerts.clear();
    press("apptscr", "Button_3");
    EXPECT_EQ(alerts, std::vector<std::string>{"1 appointment another program had marked deleted "
                                               "was moved from appt.dbf to appt_packed.dbf."});
    EXPECT_EQ(rowsOf("appt.dbf"), (Rows{{"20260301", "9:00", "first"}}));
    EXPECT_EQ(rowsOf("appt_packed.dbf"), (Rows{{"20260302", "10:00", "gone"}}));
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(AppTest, TwoTablesDifferingOnlyInCaseStopTheStartNamingBoth) {
    writeByBytes(file("CUSTOMERS.DBF"), 0x00, {customer("Upper")});
    writeByBytes(file("Customers.dbf"), 0x00, {customer("Mixed")});
    const std::string upper = readFile(file("CUSTOMERS.DBF"));
    const std::string mixed = readFile(file("Customers.dbf"));
    try {
        app::MAIN();
        FAIL() << "start-up chose one of two tables";
    } catch (const std::exception& error) {
        gui::reportError(error);
    }
    EXPECT_FALSE(gui::formExists("Main"));
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find(file("CUSTOMERS.DBF") + " and " + file("Customers.dbf")),
              std::string::npos)
        << stopBoxes[0];
    EXPECT_EQ(readFile(file("CUSTOMERS.DBF")), upper);
    EXPECT_EQ(readFile(file("Customers.dbf")), mixed);
    EXPECT_FALSE(exists("customers.dbf"));
}

TEST_F(AppTest, ACharacterTheCodePageLacksIsRefusedAndNothingIsSaved) {
    writeByBytes(file("customers.dbf"), 0x03, {customer("M\xFCller", "555 0100")});  // 1252
    startMain();
    const std::string before = readFile(file("customers.dbf"));
    app::area().DBGOTO(1);
    click("GOTHERE");
    ASSERT_EQ(card("name"), "Müller");
    type("phone2", "555 0101");  // a field that would fit, before and after the one that does not
    type("name", "Łukasz Müller");
    type("m_city", "Köln");
    click("EDITCLIENT");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('\n')),
              "\"Ł\" cannot be stored in NAME: customers.dbf uses code page 1252, which has no "
              "such character.");
    app::closeAllTables();
    EXPECT_TRUE(readFile(file("customers.dbf")) == before) << "the table changed";
    EXPECT_FALSE(exists("Łuka555 0100_notes.dbf"));
}

TEST_F(AppTest, NotesAndAppointmentsRefuseWhatTheirCodePageLacks) {
    // The notes template in code page 850, the appointment book in 1252.
    fixtures::DbfBuilder().codePage(0x02).field("VDATE", 'D', 8).field("VNOTE", 'M', 10).write(
        file("note_struc.dbf"));
    fixtures::writeFile(file("note_struc.dbt"), fixtures::dbtBytes({}));
    fixtures::DbfBuilder()
        .codePage(0x03)
        .field("APTDATE", 'D', 8)
        .field("APTTIME", 'C', 30)
        .field("APTNOTE", 'M', 10)
        .write(file("appt.dbf"));
    fixtures::writeFile(file("appt.dbt"), fixtures::dbtBytes({}));
    makeCustomers({{"Ace", ""}});
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");

    press("Main", "Button_5");  // the notes window; its file takes the template's code page
    ASSERT_TRUE(gui::formExists("noteform"));
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Łódź office"));
    press("noteform", "Button_2");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "\"Ł\" cannot be stored in VNOTE: Ace_notes.dbf uses code page 850, "
                         "which has no such character.\nNothing was saved.");
    EXPECT_TRUE(rowsOf("Ace_notes.dbf").empty());
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Grüße"));
    press("noteform", "Button_2");
    ASSERT_EQ(rowsOf("Ace_notes.dbf").size(), 1u);
    EXPECT_EQ(rowsOf("Ace_notes.dbf")[0][1], "Grüße");
    EXPECT_NE(readFile(file("Ace_notes.dbt")).find("Gr\x81\xE1" "e\x1A"), std::string::npos);
    press("noteform", "Button_1");

    alerts.clear();
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    ASSERT_TRUE(gui::formExists("apptscr"));
    alerts.clear();
    gui::SETPROPERTY("apptscr", "appttime", "value", std::string("9:00"));
    gui::SETPROPERTY("apptscr", "apptnote", "value", std::string("Call Łukasz"));
    press("apptscr", "Button_1");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "\"Ł\" cannot be stored in APTNOTE: appt.dbf uses code page 1252, which "
                          "has no such character.\nNothing was saved."});
    EXPECT_TRUE(rowsOf("appt.dbf").empty());
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(DriveTest, SendingRefusesWhatTheAdministratorsCodePageLacks) {
    fs::create_directories(drive("hmg"));
    const std::string admin = drive("hmg/customers.dbf").string();
    fixtures::DbfBuilder builder;
    builder.codePage(0x02);
    for (const char* field : {"NAME", "STREET", "CITY", "PROVINCE", "POSTALCODE", "PHONE1",
                              "PHONE2"}) {
        builder.field(field, 'C', 30);
    }
    builder.write(admin);
    makeCustomers({{"Łukasz Müller", "555 0100"}});
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    const std::string before = readFile(admin);

    click("SENDKETRA2015");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "\"Ł\" cannot be stored in NAME: customers.dbf uses code page 850, "
                          "which has no such character.\nNothing was saved."});
    EXPECT_EQ(readFile(admin), before);
    EXPECT_TRUE(app::customerTableOpen());

    alerts.clear();
    type("name", "Müller");
    click("SENDKETRA2015");
    EXPECT_EQ(alerts, std::vector<std::string>{"This Record Transferred!!   Name: Müller"});
    app::closeAllTables();
    EXPECT_NE(readFile(admin).find("M\x81ller "), std::string::npos);
}

TEST_F(AppTest, ACodePageTablesNamesFollowItsBytesAndAreFoundAsTyped) {
    // Code page 850: é is 0x82, Ä 0x8E, ü 0x81.
    writeByBytes(file("customers.dbf"), 0x02,
                 {customer("M\x81ller"), customer("\x8Erger"), customer("\x82t\x82"),
                  customer("Zorn")});
    startMain();
    type("findtext", "été");
    click("SEARCHITEM");
    EXPECT_EQ(card("name"), "été");
    // Next in the table's byte order is Ärger (in UTF-8 it would sort before été).
    click("NEXTCUSTREC");
    EXPECT_EQ(card("name"), "Ärger");
    type("findtext", "Mü");
    click("SEARCHITEM");
    EXPECT_EQ(card("name"), "Müller");
    EXPECT_TRUE(alerts.empty());
}

// A notes file made for a customer of a table marked 0 that holds 1252: by
// the program that wrote the table, named from four stored bytes ("Bäck"),
// or by this program when it cut the UTF-8 form ("Bäc"). Either is found and
// its notes shown, and it goes with its customer; no empty file is made
// beside it.
class NotesNamedFrom1252 : public AppTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotesNamedFrom1252, AreFoundShownAndRemovedWithTheirCustomer) {
    const std::string named = GetParam();
    writeByBytes(file("customers.dbf"), 0x00, {customer("B\xE4" "ckerei Nord", "(514) 555-0402")});
    table::createDefaultTables();
    fixtures::DbfBuilder().field("VDATE", 'D', 8).field("VNOTE", 'M', 10)
        .record({"20240105", fixtures::memoPointer(1)})
        .write(file(named + "_notes.dbf"));
    fixtures::writeFile(file(named + "_notes.dbt"), fixtures::dbtBytes({"old note"}));
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    ASSERT_EQ(card("name"), "Bäckerei Nord");
    press("Main", "Button_5");
    ASSERT_TRUE(gui::formExists("noteform"));
    EXPECT_EQ(alerts, std::vector<std::string>{"File Found!"});
    EXPECT_EQ(text("noteform", "custnote"), "old note");
    press("noteform", "Button_1");
    std::vector<std::string> notesFiles;
    for (const auto& entry : fs::directory_iterator(file("."))) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_notes.dbf")) notesFiles.push_back(name);
    }
    EXPECT_EQ(notesFiles, std::vector<std::string>{named + "_notes.dbf"});
    click("REMOVECLIENT");
    EXPECT_FALSE(exists(named + "_notes.dbf"));
    EXPECT_TRUE(stopBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(ByEitherCut, NotesNamedFrom1252,
                         ::testing::Values("Bäck(514) 555-0402", "Bäc(514) 555-0402"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return param.index == 0 ? std::string("StoredBytes")
                                                     : std::string("Utf8Form");
                         });

// A note typed in a DOS memo editor, which put soft line breaks (0x8D 0x0A)
// where it wrapped: the text flows on, with no "ì" and no break.
TEST_F(AppTest, SoftLineBreaksOfADosNoteAreNotShown) {
    makeCustomers({{"Ace", ""}});
    const std::string stored = "Needs a new fil\x8D\nter before winter.";
    fixtures::DbfBuilder().codePage(0x02).field("VDATE", 'D', 8).field("VNOTE", 'M', 10)
        .record({"20240105", fixtures::memoPointer(1)})
        .write(file("Ace_notes.dbf"));
    fixtures::writeFile(file("Ace_notes.dbt"), fixtures::dbtBytes({stored}));
    const std::string before = readFile(file("Ace_notes.dbt"));
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    press("Main", "Button_5");
    ASSERT_TRUE(gui::formExists("noteform"));
    EXPECT_EQ(text("noteform", "custnote"), "Needs a new filter before winter.");
    press("noteform", "Button_1");
    EXPECT_EQ(readFile(file("Ace_notes.dbt")), before);
}

// A table whose header counts more records than the file holds (another
// program stopped while writing it) opens with the records there; the user
// is told once a run which count was claimed and which was found, and the
// first change stores the true count.
TEST_F(AppTest, ATableCutShortIsOpenedWithItsRecordsAndToldOfOnce) {
    makeCustomers({{"Ann", "1"}, {"Bob", "2"}, {"Cy", "3"}});
    std::string bytes = readFile(file("customers.dbf"));
    const std::size_t recordLength = fixtures::u16At(bytes, 10);
    bytes.resize(bytes.size() - 1 - recordLength / 2);  // the last record half written
    fixtures::writeFile(file("customers.dbf"), bytes);
    std::string appt = fixtures::DbfBuilder()
                           .field("APTDATE", 'D', 8)
                           .field("APTTIME", 'C', 30)
                           .field("APTNOTE", 'M', 10)
                           .record({"20250301", "9:00"})
                           .bytes();
    appt.replace(4, 1, "\x05");  // five appointments claimed, one there
    fixtures::writeFile(file("appt.dbf"), appt);
    fixtures::writeFile(file("appt.dbt"), fixtures::dbtBytes({}));

    startMain();
    ASSERT_TRUE(stopBoxes.empty()) << stopBoxes[0];
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "customers.dbf ends early: its header counts 3 records, but the file "
                          "holds 2.\nThe 2 records there are shown, and the next change stores "
                          "that count."});
    EXPECT_EQ(customerList()->rowCount(), 2);
    alerts.clear();
    for (int opened = 0; opened < 2; ++opened) {
        QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
        ASSERT_TRUE(gui::formExists("apptscr"));
        gui::DOMETHOD("apptscr", "release");
    }
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "appt.dbf ends early: its header counts 5 records, but the file holds "
                          "1.\nThe one record there is shown, and the next change stores that "
                          "count."});
    EXPECT_EQ(fixtures::u32At(readFile(file("customers.dbf")), 4), 3u);  // nothing written yet

    alerts.clear();
    app::area().DBGOTO(2);
    click("GOTHERE");
    type("phone2", "555");
    click("EDITCLIENT2");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Updated!"});
    app::closeAllTables();
    EXPECT_EQ(fixtures::u32At(readFile(file("customers.dbf")), 4), 2u);
    EXPECT_EQ(rowsOf("customers.dbf").size(), 2u);
}

// A code-page mark this program does not know (0x69, Mazovia): the start
// says which mark and how its text is shown, and asks once whether text may
// be stored as 1252; until then only ASCII is saved, refused otherwise with
// the code-page alert.
TEST_F(AppTest, AnUnknownCodePageIsNamedAtStartAndTakesOnlyAsciiUntilAgreed) {
    writeByBytes(file("customers.dbf"), 0x69, {customer("Zo\xEB", "555")});
    startMain();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "customers.dbf is marked as written in code page 0x69, which this program does "
              "not know, so its text is shown as Windows 1252.\nStore text in tables of that mark "
              "as Windows 1252 too, for as long as the program runs? Until you choose Yes, only "
              "plain ASCII text is saved in them.");
    app::area().DBGOTO(1);
    click("GOTHERE");
    EXPECT_EQ(card("name"), "Zoë");
    const std::string before = readFile(file("customers.dbf"));
    type("name", "Chloë");
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "\"ë\" cannot be stored in NAME: customers.dbf uses an unknown code "
                          "page (mark 0x69), so only plain ASCII text is saved in it.\nNothing "
                          "was saved."});
    EXPECT_EQ(readFile(file("customers.dbf")), before);
    alerts.clear();
    type("name", "Chloe");
    click("EDITCLIENT2");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Updated!"});
    // Reopened after another table: asked no more.
    QTest::keyClick(gui::controlWidget("Main", "apptdate"), Qt::Key_Return);
    gui::DOMETHOD("apptscr", "release");
    click("NEXTCUSTREC");
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(stopBoxes.empty());
}

TEST_F(AppTest, AnUnknownCodePageAgreedToTakesText1252) {
    writeByBytes(file("customers.dbf"), 0x69, {customer("Zo\xEB", "555")});
    answer = true;
    startMain();
    ASSERT_EQ(questions.size(), 1u);
    app::area().DBGOTO(1);
    click("GOTHERE");
    type("name", "Chloë");
    click("EDITCLIENT");
    EXPECT_EQ(alerts, std::vector<std::string>{"Client Added!"});
    EXPECT_TRUE(exists("Chlo555_notes.dbf"));  // four stored bytes, as the table's program counts
    type("name", "Łukasz");
    click("EDITCLIENT2");
    EXPECT_EQ(alerts.back(), "\"Ł\" cannot be stored in NAME: customers.dbf uses code page 1252 "
                             "(for mark 0x69), which has no such character.\nNothing was saved.");
    app::closeAllTables();
    EXPECT_EQ(rowsOf("customers.dbf")[0][0], "Chloë");
    EXPECT_NE(readFile(file("customers.dbf")).find("Chlo\xEB "), std::string::npos);
}

// Tables of other dialects stop the start with the error report, saying what
// the table is and that it is not damaged; nothing is written to them.
TEST_F(AppTest, AFoxProCustomerTableIsNamedNotCalledDamaged) {
    const std::string bytes =
        fixtures::DbfBuilder().version(0xF5).field("NAME", 'C', 10).record({"Ann"}).bytes();
    fixtures::writeFile(file("customers.dbf"), bytes);
    try {
        app::MAIN();
        FAIL() << "a FoxPro table was opened";
    } catch (const std::exception& error) {
        gui::reportError(error);
    }
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find("customers.dbf is a FoxPro table (version byte 0xF5), not a "
                                "damaged one; save it as dBase III or IV"),
              std::string::npos)
        << stopBoxes[0];
    EXPECT_EQ(stopBoxes[0].find("Corruption"), std::string::npos) << stopBoxes[0];
    EXPECT_EQ(readFile(file("customers.dbf")), bytes);
}

// A dBase IV notes template: the notes files it makes are dBase IV tables
// with memo files of its block size, and notes are stored in that layout.
TEST_F(AppTest, ADBase4NotesTemplateMakesDBase4NotesFiles) {
    makeCustomers({{"Ace", ""}});
    fs::remove(file("note_struc.dbf"));
    fs::remove(file("note_struc.dbt"));
    fixtures::DbfBuilder().version(0x8B).field("VDATE", 'D', 8).field("VNOTE", 'M', 10).write(
        file("note_struc.dbf"));
    fixtures::writeFile(file("note_struc.dbt"), fixtures::dBase4DbtBytes({}, 1024));
    startMain();
    app::area().DBGOTO(1);
    click("GOTHERE");
    press("Main", "Button_5");
    ASSERT_TRUE(gui::formExists("noteform"));
    gui::SETPROPERTY("noteform", "custnote", "value", std::string("Filter changed"));
    press("noteform", "Button_2");
    press("noteform", "Button_1");
    app::closeAllTables();
    EXPECT_EQ(static_cast<uint8_t>(readFile(file("Ace_notes.dbf"))[0]), 0x8B);
    const std::string dbt = readFile(file("Ace_notes.dbt"));
    EXPECT_EQ(fixtures::u16At(dbt, 20), 1024);
    ASSERT_EQ(dbt.size(), 2048u);
    EXPECT_EQ(dbt.substr(1024, 22), std::string("\xFF\xFF\x08\x00\x16\x00\x00\x00", 8) +
                                        "Filter changed");
    EXPECT_EQ(rowsOf("Ace_notes.dbf")[0][1], "Filter changed");
    EXPECT_TRUE(stopBoxes.empty());
}

}  // namespace
