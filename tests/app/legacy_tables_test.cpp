// The program started on customer tables other programs wrote: each variant
// is made by an independent writer (python3-dbf, Perl XBase) or byte by byte,
// shown right on the list and the card, and saved with one other field
// changed; every other byte of the files stays, and the other programs'
// readers read the table as before apart from that field. And tables the
// start must not take as they are: two names for one table, a table cut
// short, a table of another dialect.

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/store.h"
#include "gui/browse.h"
#include "gui/gui.h"
#include "tests/app/app_fixture.h"
#include "tests/app/legacy_support.h"
#include "tests/fixtures/dbf_builder.h"
#include "tests/interop/interop_support.h"
#include "tests/tools/run_process.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using apptest::customer;
using apptest::customerList;
using apptest::fieldRange;
using apptest::kFields;
using apptest::kMemoField;
using apptest::kWidths;
using apptest::Row;
using apptest::writeByBytes;
using fixtures::readFile;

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

class LegacyTable : public AppTest, public ::testing::WithParamInterface<Variant> {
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

// ---- tables the start does not take as they are ----

TEST_F(AppTest, TwoTablesDifferingOnlyInCaseStopTheStartNamingBoth) {
    writeByBytes(file("CUSTOMERS.DBF"), 0x00, {customer("Upper")});
    writeByBytes(file("Customers.dbf"), 0x00, {customer("Mixed")});
    const std::string upper = readFile(file("CUSTOMERS.DBF"));
    const std::string mixed = readFile(file("Customers.dbf"));
    ASSERT_TRUE(startIsStopped()) << "start-up chose one of two tables";
    EXPECT_FALSE(gui::formExists("Main"));
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find(file("CUSTOMERS.DBF") + " and " + file("Customers.dbf")),
              std::string::npos)
        << stopBoxes[0];
    EXPECT_EQ(readFile(file("CUSTOMERS.DBF")), upper);
    EXPECT_EQ(readFile(file("Customers.dbf")), mixed);
    EXPECT_FALSE(exists("customers.dbf"));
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

// Tables of other dialects stop the start with the error report, saying what
// the table is and that it is not damaged; nothing is written to them.
TEST_F(AppTest, AFoxProCustomerTableIsNamedNotCalledDamaged) {
    const std::string bytes =
        fixtures::DbfBuilder().version(0xF5).field("NAME", 'C', 10).record({"Ann"}).bytes();
    fixtures::writeFile(file("customers.dbf"), bytes);
    ASSERT_TRUE(startIsStopped()) << "a FoxPro table was opened";
    ASSERT_EQ(stopBoxes.size(), 1u);
    EXPECT_NE(stopBoxes[0].find("customers.dbf is a FoxPro table (version byte 0xF5), not a "
                                "damaged one; save it as dBase III or IV"),
              std::string::npos)
        << stopBoxes[0];
    EXPECT_EQ(stopBoxes[0].find("Corruption"), std::string::npos) << stopBoxes[0];
    EXPECT_EQ(readFile(file("customers.dbf")), bytes);
}

}  // namespace
